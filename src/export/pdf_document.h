#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/screenshot_image.h"

namespace kestrino {

class PdfFont;

inline constexpr float kPointsPerMm = 2.834646f;

// An image object of a document: its index there and its size in pixels.
struct PdfImageRef {
  std::size_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The one drawing layer of a page: the content operators drawn so far (kept uncompressed until
// the document is saved) and the fonts and images they name.
class PdfLayer {
 public:
  explicit PdfLayer(std::string name) : name_(std::move(name)) {}

  // One text object: BT, Tf, an absolute Td, the glyph ids as a two-byte string with Tj, ET.
  void show_glyphs(const PdfFont& font, float size_pt, float x_pt, float y_pt,
                   const std::vector<std::uint16_t>& glyphs);
  // Draws the image with its lower-left corner at (x_mm, y_mm), sized by its pixels at the resolution.
  void place_image(const PdfImageRef& image, float x_mm, float y_mm, float pixels_per_inch);

  const std::string& name() const { return name_; }
  const std::string& content() const { return content_; }
  const std::set<const PdfFont*>& fonts() const { return fonts_; }
  const std::set<std::size_t>& images() const { return images_; }

 private:
  std::string name_;
  std::string content_;
  std::set<const PdfFont*> fonts_;
  std::set<std::size_t> images_;
};

struct PdfPage {
  float width_mm;
  float height_mm;
  PdfLayer layer;
};

// A PDF document built in memory and written out whole: pages in the order they were added, each
// with one named layer (an optional content group), TrueType fonts embedded as subsets, JPEG images
// as DCT-compressed RGB, and a title in the information dictionary.
class PdfDocument {
 public:
  PdfDocument(std::string title, float width_mm, float height_mm, std::string layer_name);
  ~PdfDocument();
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Appends a page; returns its index.
  std::size_t add_page(float width_mm, float height_mm, std::string layer_name);
  // The drawing target of a page. It stays valid while the document lives.
  PdfLayer& layer(std::size_t page) { return pages_[page].layer; }
  const std::deque<PdfPage>& pages() const { return pages_; }

  // Registers face `face_index` of a TrueType file or collection; `file` must outlive the document.
  Result<PdfFont*> add_font(std::string_view file, unsigned face_index);
  PdfImageRef add_image(ScreenshotJpeg image);

  // The whole file.
  Result<std::string> save() const;

 private:
  std::string title_;
  std::deque<PdfPage> pages_;
  std::vector<std::unique_ptr<PdfFont>> fonts_;
  std::vector<ScreenshotJpeg> images_;
};

}  // namespace kestrino
