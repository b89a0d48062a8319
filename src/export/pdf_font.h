#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/pdf_objects.h"

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;

namespace kestrino {

// A TrueType face registered with one PDF document. Text is shown by glyph id (two bytes a glyph,
// Identity-H); the file receives only the glyphs that were shown, cut out by HarfBuzz's subsetter.
class PdfFont {
 public:
  // Opens face `face_index` of a TrueType file or collection. `file` must outlive the font.
  static Result<std::unique_ptr<PdfFont>> load(std::string_view file, unsigned face_index, std::string resource_name);
  ~PdfFont();
  PdfFont(const PdfFont&) = delete;
  PdfFont& operator=(const PdfFont&) = delete;

  // The name under which pages select the font.
  const std::string& resource_name() const { return resource_name_; }

  // The glyph of each character of `text` that the font maps, in text order; characters without
  // one are left out. The glyphs are remembered for the embedding.
  std::vector<std::uint16_t> glyphs_for(std::string_view text);

  // Writes the Type0 font (Identity-H) over a CIDFontType2 subset with its widths, descriptor,
  // glyph map and ToUnicode map; returns the Type0 font's object number.
  Result<int> write_objects(PdfObjects& objects) const;

 private:
  PdfFont(hb_blob_t* blob, hb_face_t* face, std::string resource_name);

  Result<std::string> subset(std::vector<std::uint16_t>& old_to_new) const;
  std::string base_font_name() const;
  std::string descriptor_entries() const;
  std::string widths() const;
  std::string to_unicode_cmap() const;
  std::string cid_to_gid_map(const std::vector<std::uint16_t>& old_to_new) const;

  hb_blob_t* blob_;
  hb_face_t* face_;
  hb_font_t* font_;
  unsigned units_per_em_;
  std::string resource_name_;
  std::map<std::uint16_t, std::string> used_;  // glyph → the first character shown with it (UTF-8)
};

}  // namespace kestrino
