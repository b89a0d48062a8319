/*
 * Lays a list of marks out as A4 pages (210 × 297 mm) and writes the result as a PDF. Heights are
 * in millimetres from the bottom edge, and the layout moves down the page. PageCursor holds the
 * page being drawn on and the current height. The header comes first; each mark then adds its
 * timecode, an optional screenshot and its wrapped note, starting a new page when the next part
 * would not fit. Screenshots come from a ScreenshotQueue built from the marks' screenshot paths in
 * mark order. The finished bytes reach the target only through a replacement file.
 */
#include "export/pdf_export.h"

#include <optional>

#include "base/replacement_file.h"
#include "export/embedded_font.h"
#include "export/export_text.h"
#include "export/pdf_font.h"
#include "export/screenshot_queue.h"
#include "export/text_lines.h"

namespace kestrino {
namespace {

constexpr float kPageWidth = 210;
constexpr float kPageHeight = 297;
constexpr const char* kLayerName = "Layer 1";
constexpr float kLeft = 15;
constexpr float kTop = 282;
constexpr float kPixelsPerInch = 120;

// The layer currently drawn on (always the newest page's) and the running height on it.
class PageCursor {
 public:
  // The document's constructor has already made page 0, so layer(0) exists here.
  explicit PageCursor(PdfDocument& document) : document_(document), target_(&document.layer(0)) {}

  PdfLayer& target() { return *target_; }
  float y = kTop;

  void new_page() {
    // add_page returns the new index, and the returned layer reference stays valid as later pages
    // are added.
    target_ = &document_.layer(document_.add_page(kPageWidth, kPageHeight, kLayerName));
    y = kTop;
  }

 private:
  PdfDocument& document_;
  PdfLayer* target_;
};

// The title sits at 282 mm and video-path lines run down from 272 mm in 5 mm steps. With two lines
// they sit at 272 and 267; the time then goes at 270 − 10 = 260 and marks begin at 248.
void place_header(PageCursor& page, PdfFont& font, const std::string& title, const std::string& video_path,
                  const std::string& timestamp) {
  place_text_line(page.target(), title, 20, kLeft, kTop, font);
  auto video_lines = wrap_by_chars("视频：" + video_path, 70);
  float y = 272;
  for (const auto& line : video_lines) {
    place_text_line(page.target(), line, 9, kLeft, y, font);
    y -= 5;
  }
  float time_y = 270 - 5 * static_cast<float>(video_lines.size());
  place_text_line(page.target(), "导出时间：" + timestamp, 9, kLeft, time_y, font);
  page.y = time_y - 12;
}

// Only marks with a screenshot contribute, in mark order, so the queue's order matches the calls
// to next() in place_mark.
std::vector<std::string> screenshot_paths(const std::vector<Mark>& marks) {
  std::vector<std::string> paths;
  for (const auto& mark : marks) {
    if (mark.screenshot) paths.push_back(*mark.screenshot);
  }
  return paths;
}

void place_mark(PdfDocument& document, PageCursor& page, PdfFont& font, const Mark& mark,
                ScreenshotQueue& screenshots) {
  std::optional<PdfImageRef> image;
  float picture_height = 0;
  if (mark.screenshot) {
    // next() is called once for each mark that has a screenshot, keeping it in step with
    // screenshot_paths. When it yields no JPEG, the mark is laid out without a picture.
    if (auto jpeg = screenshots.next()) {
      picture_height = image_height_mm(jpeg->height);
      image = document.add_image(std::move(*jpeg));
    }
  }
  // The timecode line (8 mm) and the picture stay together on one page. For example, with y = 100
  // and an 80 mm picture, 100 − 8 − 80 = 12 < 25, so a new page starts.
  if (starts_page_before_mark(page.y, picture_height)) page.new_page();
  place_text_line(page.target(), mark.timecode, 15, kLeft, page.y, font);
  page.y -= 8;
  if (image) {
    // The image is anchored at its lower-left corner, so placing it at y − height puts its top at
    // the current y.
    page.target().place_image(*image, kLeft, page.y - picture_height, kPixelsPerInch);
    page.y -= picture_height + 8;
  }
  for (const auto& line : wrap_by_chars(mark.note, 44)) {
    // Note lines can break onto a new page one at a time, so a long note may continue past a page
    // end.
    if (page.y < 20) page.new_page();
    place_text_line(page.target(), line, 11, kLeft, page.y, font);
    page.y -= 6;
  }
  page.y -= 4;
}

}  // namespace

// Matches the image size PdfLayer::place_image gives at 120 pixels per inch; for example, 600 px
// becomes 600 / 120 × 25.4 = 127 mm.
float image_height_mm(std::uint32_t pixels) { return static_cast<float>(pixels) / kPixelsPerInch * 25.4f; }

// The second test subtracts the 8 mm timecode line and the picture from y and checks that more
// than 25 mm would remain.
bool starts_page_before_mark(float y, float image_height_mm) { return y < 30 || y - 8 - image_height_mm < 25; }

Result<PdfDocument> lay_out_pdf(const std::string& video_path, const std::vector<Mark>& marks,
                                const std::string& timestamp, std::size_t threads) {
  std::string title = export_title(video_path);
  PdfDocument document(title, kPageWidth, kPageHeight, kLayerName);
  auto font = document.add_font(embedded_font_file(), kEmbeddedFontFace);
  if (!font) return Error{"加载 PDF 字体失败：" + font.error().message};
  PageCursor page(document);
  place_header(page, **font, title, video_path, timestamp);
  ScreenshotQueue screenshots(screenshot_paths(marks), threads);
  for (const auto& mark : marks) place_mark(document, page, **font, mark, screenshots);
  return document;
}

Result<void> write_pdf_export(const std::string& video_path, const std::vector<Mark>& marks, const std::string& target,
                              const std::string& timestamp, std::size_t threads) {
  // Screenshots are read and encoded during layout, so all images are held in memory before save.
  auto document = lay_out_pdf(video_path, marks, timestamp, threads);
  if (!document) return document.error();
  auto bytes = document->save();
  if (!bytes) return Error{"生成 PDF 失败：" + bytes.error().message};
  auto file = ReplacementFile::create(target);
  if (!file) return Error{"创建 PDF 失败：" + file.error().message};
  if (auto written = file->write(*bytes); !written) return Error{"写入 PDF 失败：" + written.error().message};
  // Only the finished file takes the target's place, so an earlier export survives any failure.
  if (auto moved = file->commit(); !moved) return Error{"创建 PDF 失败：" + moved.error().message};
  return {};
}

}  // namespace kestrino
