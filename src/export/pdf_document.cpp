/*
 * Builds a PDF wholly in memory and turns it into the bytes of a file. Each PdfLayer gathers
 * content-stream operators for one page and records the fonts and image indices those operators
 * name. PdfDocument owns the pages, fonts and images. save() writes every font and image once,
 * then writes each page's optional content group, content stream and page dictionary, which refer
 * back to them. The catalog and page tree get their object numbers first, because pages refer to
 * them before their bodies can be written.
 */
#include "export/pdf_document.h"

#include <fmt/format.h>

#include <map>

#include "export/pdf_font.h"
#include "export/pdf_objects.h"

namespace kestrino {
namespace {

// The same "Im<index>" name is written by place_image's Do operator and by save's XObject
// resources, so the two must agree.
std::string image_name(std::size_t index) { return fmt::format("Im{}", index); }

// Every page's single layer is selected under this name in its own resources.
constexpr std::string_view kLayerProperty = "L0";

}  // namespace

void PdfLayer::show_glyphs(const PdfFont& font, float size_pt, float x_pt, float y_pt,
                           const std::vector<std::uint16_t>& glyphs) {
  // Recording the font lets save list it in this page's /Font resources.
  fonts_.insert(&font);
  content_ += fmt::format("BT\n/{} {} Tf\n{} {} Td\n<", font.resource_name(), pdf_number(size_pt), pdf_number(x_pt),
                          pdf_number(y_pt));
  // Each glyph becomes four hex digits, two bytes; for example, glyph 419 becomes "01A3".
  for (std::uint16_t glyph : glyphs) content_ += fmt::format("{:04X}", glyph);
  content_ += "> Tj\nET\n";
}

void PdfLayer::place_image(const PdfImageRef& image, float x_mm, float y_mm, float pixels_per_inch) {
  images_.insert(image.index);
  // Size comes from pixels at the given resolution. For example, 1200 px at 120 ppi is 10 in,
  // which is 254 mm or about 720 pt. The cm operator scales the image's unit square to that size.
  float width_mm = static_cast<float>(image.width) / pixels_per_inch * 25.4f;
  float height_mm = static_cast<float>(image.height) / pixels_per_inch * 25.4f;
  content_ += fmt::format("q\n{} 0 0 {} {} {} cm\n/{} Do\nQ\n", pdf_number(width_mm * kPointsPerMm),
                          pdf_number(height_mm * kPointsPerMm), pdf_number(x_mm * kPointsPerMm),
                          pdf_number(y_mm * kPointsPerMm), image_name(image.index));
}

PdfDocument::PdfDocument(std::string title, float width_mm, float height_mm, std::string layer_name)
    : title_(std::move(title)) {
  // Page 0 always exists, which lets callers take layer(0) right away.
  add_page(width_mm, height_mm, std::move(layer_name));
}

PdfDocument::~PdfDocument() = default;
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;

std::size_t PdfDocument::add_page(float width_mm, float height_mm, std::string layer_name) {
  // pages_ is a deque, so push_back leaves earlier pages in place and references to their layers
  // stay valid.
  pages_.push_back(PdfPage{width_mm, height_mm, PdfLayer(std::move(layer_name))});
  return pages_.size() - 1;
}

Result<PdfFont*> PdfDocument::add_font(std::string_view file, unsigned face_index) {
  // The resource name comes from the count before the push, so the fonts get F0, F1, … in order,
  // each one different.
  auto font = PdfFont::load(file, face_index, fmt::format("F{}", fonts_.size()));
  if (!font) return font.error();
  fonts_.push_back(std::move(*font));
  return fonts_.back().get();
}

PdfImageRef PdfDocument::add_image(ScreenshotJpeg image) {
  // The index is the image's position in images_; save uses it to find the image's object number
  // in image_objects.
  PdfImageRef ref{images_.size(), image.width, image.height};
  images_.push_back(std::move(image));
  return ref;
}

Result<std::string> PdfDocument::save() const {
  PdfObjects objects;
  // Numbers are reserved for the catalog and page tree now, and their bodies are set at the end
  // once the pages' numbers are known.
  int catalog = objects.reserve();
  int info = objects.add(fmt::format("<< /Title {} >>", pdf_literal_string(utf16be_text(title_))));
  int page_tree = objects.reserve();

  std::map<const PdfFont*, int> font_objects;
  for (const auto& font : fonts_) {
    auto number = font->write_objects(objects);
    if (!number) return number.error();
    // Keyed by pointer so each page's recorded fonts can be matched to their object numbers.
    font_objects[font.get()] = *number;
  }
  std::vector<int> image_objects;
  for (const auto& image : images_) {
    std::string body = fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /DCTDecode /Interpolate true /Length {} >>\nstream\n",
        image.width, image.height, image.data.size());
    body += image.data;
    body += "\nendstream";
    image_objects.push_back(objects.add(std::move(body)));
  }

  std::string kids, layers;
  for (const auto& page : pages_) {
    int layer = objects.add(fmt::format("<< /Type /OCG /Name {} >>", pdf_literal_string(page.layer.name())));
    // The whole content is one marked-content section under L0, which the page's /Properties ties
    // to that page's group.
    auto content = objects.add_stream("", fmt::format("/OC /{} BDC\n{}EMC\n", kLayerProperty, page.layer.content()));
    if (!content) return content.error();
    std::string resources;
    for (const PdfFont* font : page.layer.fonts()) {
      resources += fmt::format(" /{} {} 0 R", font->resource_name(), font_objects.at(font));
    }
    std::string xobjects;
    for (std::size_t image : page.layer.images())
      xobjects += fmt::format(" /{} {} 0 R", image_name(image), image_objects[image]);
    int number = objects.add(
        fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} {}] /Resources << /Font <<{} >> /XObject <<{} >> "
                    "/Properties << /{} {} 0 R >> >> /Contents {} 0 R >>",
                    page_tree, pdf_number(page.width_mm * kPointsPerMm), pdf_number(page.height_mm * kPointsPerMm),
                    resources, xobjects, kLayerProperty, layer, *content));
    kids += fmt::format(" {} 0 R", number);
    layers += fmt::format(" {} 0 R", layer);
  }
  objects.set(page_tree, fmt::format("<< /Type /Pages /Kids [{} ] /Count {} >>", kids, pages_.size()));
  // Every page's group is listed in /OCGs, /Order and /ON, so each layer starts visible.
  objects.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R /OCProperties << /OCGs [{} ] /D << /Order [{} ] "
                                   "/ON [{} ] >> >> >>",
                                   page_tree, layers, layers, layers));
  return objects.file(catalog, info);
}

}  // namespace kestrino
