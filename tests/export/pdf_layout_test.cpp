/*
 * Checks the page layout computed by lay_out_pdf without writing a file. It parses each page's
 * content operators back into positioned text runs and images, measured in millimetres. placed_on
 * turns one layer's content into Placed items. lay_out runs the layout with a fixed time and
 * checks that every page is A4 with one named layer. expect_page compares the items against
 * Expected sizes and baselines. The tests pin the header, the vertical steps between headings,
 * notes and screenshots, where pages break, and how whitespace notes and unusable screenshots
 * print.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "export/pdf_document.h"
#include "export/pdf_export.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

using testing::make_mark;
using testing::TempDir;

// What one page shows, read back from its content operators, in millimetres.
struct Placed {
  bool image = false;
  float size_pt = 0;  // text only
  float x = 0;
  float y = 0;       // baseline of text; lower edge of an image
  float height = 0;  // image only
  std::size_t glyphs = 0;
};

// Relies on a fixed operator order. A text run is BT, then a line whose second token is the font
// size, a line starting with x and y, a hex glyph string, and ET. An image is q, then a matrix
// line read as width, two zeros, height, x and y, then two lines that are skipped. Any other line
// is ignored, and positions are divided by kPointsPerMm.
std::vector<Placed> placed_on(const PdfLayer& layer) {
  std::vector<Placed> items;
  std::istringstream in(layer.content());
  std::string line;
  while (std::getline(in, line)) {
    if (line == "BT") {
      Placed text;
      std::string font, op, hex;
      std::getline(in, line);
      std::istringstream(line) >> font >> text.size_pt;
      std::getline(in, line);
      std::istringstream(line) >> text.x >> text.y;
      std::getline(in, hex);
      // Counts four hex digits per glyph after the opening '<'. Example: '<00410042>' has '>' at
      // index 9, so (9 - 1) / 4 = 2 glyphs, and '<>' gives 0.
      text.glyphs = (hex.find('>') - 1) / 4;
      std::getline(in, line);
      EXPECT_EQ(line, "ET");
      text.x /= kPointsPerMm;
      text.y /= kPointsPerMm;
      items.push_back(text);
    } else if (line == "q") {
      Placed image{.image = true};
      float width, zero;
      std::getline(in, line);
      // The width goes into a throwaway variable; only the height and the lower-left corner are
      // kept.
      std::istringstream(line) >> width >> zero >> zero >> image.height >> image.x >> image.y;
      image.x /= kPointsPerMm;
      image.y /= kPointsPerMm;
      image.height /= kPointsPerMm;
      std::getline(in, line);
      std::getline(in, line);
      items.push_back(image);
    }
  }
  return items;
}

// On a layout error the failure is recorded and no pages come back, so the caller's page-count
// assertion fails next.
std::vector<std::vector<Placed>> lay_out(const std::string& video_path, const std::vector<Mark>& marks) {
  auto document = lay_out_pdf(video_path, marks, "2025-03-07 09:05:02");
  EXPECT_TRUE(document) << document.error().message;
  std::vector<std::vector<Placed>> pages;
  if (!document) return pages;
  for (const auto& page : document->pages()) {
    EXPECT_EQ(page.width_mm, 210);
    EXPECT_EQ(page.height_mm, 297);
    EXPECT_EQ(page.layer.name(), "Layer 1");
    pages.push_back(placed_on(page.layer));
  }
  return pages;
}

// Text items as (size, y) and image items as (0, lower edge, height).
struct Expected {
  float size_pt;
  float y;
  float height = 0;
};

void expect_page(const std::vector<Placed>& page, const std::vector<Expected>& expected, const std::string& what) {
  ASSERT_EQ(page.size(), expected.size()) << what;
  for (std::size_t i = 0; i < page.size(); ++i) {
    // Every item starts at the 15 mm left margin.
    EXPECT_NEAR(page[i].x, 15, 1e-3) << what << " item " << i;
    EXPECT_NEAR(page[i].y, expected[i].y, 2e-3) << what << " item " << i;
    // A zero size marks an expected image, so the image's height is compared instead of a font
    // size.
    if (expected[i].size_pt == 0) {
      EXPECT_TRUE(page[i].image) << what << " item " << i;
      EXPECT_NEAR(page[i].height, expected[i].height, 2e-3) << what << " item " << i;
    } else {
      EXPECT_FALSE(page[i].image) << what << " item " << i;
      EXPECT_EQ(page[i].size_pt, expected[i].size_pt) << what << " item " << i;
    }
  }
}

// The title is 20 pt on baseline 282, 15 mm below the 297 mm top edge. The video and time lines
// follow at 9 pt, 10 mm and then 7 mm lower.
const std::vector<Expected> kHeader = {{20, 282}, {9, 272}, {9, 265}};

std::vector<Expected> with_header(std::vector<Expected> rest) {
  rest.insert(rest.begin(), kHeader.begin(), kHeader.end());
  return rest;
}

TEST(PdfLayout, WorkedExampleWithoutScreenshot) {
  auto pages = lay_out("/videos/clip.mp4",
                       {make_mark("a", "00:00:01 #25", "第一行\n第二行"), make_mark("b", "00:00:02 #50", "")});
  ASSERT_EQ(pages.size(), 1u);
  expect_page(pages[0], with_header({{15, 253}, {11, 245}, {11, 239}, {15, 229}}), "page 1");
}

TEST(PdfLayout, WorkedExampleWithTheTallestScreenshot) {
  TempDir dir;
  auto png = dir / "tall.png";
  // 969 px high becomes 969 / 120 × 25.4 = 205.105 mm. Its top is 8 mm under the heading, at 245,
  // so its lower edge is at 39.895. Note lines follow at 31.895 and 25.895. The third would fall
  // at 19.895, below 20, so it moves to 282 on page 2.
  testing::write_png(png, 400, 969);
  auto pages = lay_out("/videos/clip.mp4", {make_mark("a", "00:00:01 #25", "one\ntwo\nthree", png.string())});
  ASSERT_EQ(pages.size(), 2u);
  expect_page(pages[0], with_header({{15, 253}, {0, 39.895f, 205.105f}, {11, 31.895f}, {11, 25.895f}}), "page 1");
  expect_page(pages[1], {{11, 282}}, "page 2");
}

TEST(PdfLayout, VideoLinesPushTheHeaderDown) {
  struct Case {
    std::size_t path_length;
    std::vector<Expected> page;
  };
  // Paths of 1 to 67 characters keep one video line, 68 to 137 take two, and 138 takes three.
  // Wrapped video lines step 5 mm and the time line stays 7 mm under the last of them, so each
  // extra line lowers the time line and the first heading by 5.
  std::vector<Case> cases = {
      {1, {{20, 282}, {9, 272}, {9, 265}, {15, 253}}},
      {67, {{20, 282}, {9, 272}, {9, 265}, {15, 253}}},
      {68, {{20, 282}, {9, 272}, {9, 267}, {9, 260}, {15, 248}}},
      {137, {{20, 282}, {9, 272}, {9, 267}, {9, 260}, {15, 248}}},
      {138, {{20, 282}, {9, 272}, {9, 267}, {9, 262}, {9, 255}, {15, 243}}},
  };
  for (const auto& c : cases) {
    auto pages = lay_out(std::string(c.path_length, 'p'), {make_mark("a", "t", "")});
    ASSERT_EQ(pages.size(), 1u);
    expect_page(pages[0], c.page, "path of " + std::to_string(c.path_length));
  }
  // A video line breaks at a line feed of the path too, while the title is never wrapped.
  auto pages = lay_out("/a\nb/" + std::string(300, 'n'), {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].size(), 8u);
  EXPECT_EQ(pages[0][0].glyphs, 300u + 3u);  // the last component, a space and 笔记
}

TEST(PdfLayout, StepsBetweenMarks) {
  TempDir dir;
  auto png = dir / "wide.png";
  testing::write_png(png, 1920, 1080);  // prepared at 780 × 439
  // The 1920×1080 picture is prepared at 780×439, so its height is 439 / 120 × 25.4 ≈ 92.92 mm.
  const float image_mm = 439.0f / 120.0f * 25.4f;
  auto pages = lay_out("/v.mp4", {make_mark("a", "t1", ""), make_mark("b", "t2", "", png.string()),
                                  make_mark("c", "t3", "n"), make_mark("d", "t4", "")});
  ASSERT_EQ(pages.size(), 1u);
  // Traced: heading a at 253 has no note or picture, so heading b is 12 mm lower, at 241. b's
  // picture top is 8 mm below that, at 233, and its lower edge is at 233 − 92.92 = 140.08. Heading
  // c comes 12 mm under the picture, its note 8 mm lower, and heading d 10 mm after that note.
  float image_top = 253 - 12 - 8;
  expect_page(pages[0],
              with_header({{15, 253},
                           {15, 241},
                           {0, image_top - image_mm, image_mm},
                           {15, 241 - 20 - image_mm},
                           {11, 241 - 20 - image_mm - 8},
                           {15, 241 - 20 - image_mm - 8 - 10}}),
              "page 1");
}

TEST(PdfLayout, PageBreakBeforeAMark) {
  struct Case {
    float y;
    float image_height_mm;
    bool breaks;
  };
  // The cases bear out one rule: a page starts when y minus the picture's height falls below 33
  // mm. With no picture, 33 stays and 32.9 breaks. 253 − 205.105 = 47.895 stays, while 238.1 −
  // 205.105 = 32.995 breaks. 120 − 87 = 33 stays, and 120 − 87.01 breaks.
  std::vector<Case> cases = {
      {33, 0, false},         {32.9f, 0, true},         {30, 0, true},    {29.9f, 0, true},    {253, 205.105f, false},
      {282, 205.105f, false}, {238.1f, 205.105f, true}, {120, 87, false}, {120, 87.01f, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_page_before_mark(c.y, c.image_height_mm), c.breaks) << c.y << " " << c.image_height_mm;
  }
  struct Size {
    std::uint32_t pixels;
    float mm;
  };
  // Heights convert at 120 px per inch: pixels / 120 × 25.4 mm. So 120 px is 25.4 mm and 1 px is
  // about 0.2117 mm.
  for (auto [pixels, mm] : std::vector<Size>{{969, 205.105f}, {439, 92.9217f}, {120, 25.4f}, {1, 0.211667f}}) {
    EXPECT_NEAR(image_height_mm(pixels), mm, 1e-4) << pixels;
  }
}

TEST(PdfLayout, MarkAtThirtyThreeStaysAndBelowStartsAPage) {
  // Three video lines leave the first mark at 243; a mark with a 33-line note ends at 33.
  std::string note;
  // With three video lines the first heading is at 243, and the 33 note lines run from 235 down to
  // 235 − 32 × 6 = 43. The next heading, 10 mm lower, lands on 33 exactly.
  for (int i = 0; i < 33; ++i) note += "x\n";
  auto pages = lay_out(std::string(140, 'p'), {make_mark("a", "t1", note), make_mark("b", "t2", "n")});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].at(pages[0].size() - 2).y, 33, 1e-3);  // heading t2
  EXPECT_NEAR(pages[0].back().y, 25, 1e-3);                   // its note line at 25 is still ≥ 20

  // A 34th line ends the note at 37, which would put heading t2 at 27, under 33, so t2 starts page
  // 2 at 282.
  auto broken = lay_out(std::string(140, 'p'), {make_mark("a", "t1", note + "x"), make_mark("b", "t2", "")});
  ASSERT_EQ(broken.size(), 2u);
  expect_page(broken[1], {{15, 282}}, "page 2");
}

TEST(PdfLayout, LongNoteContinuesOnNewPagesWithoutItsHeading) {
  std::string note;
  for (int i = 0; i < 100; ++i) note += "line\n";
  auto pages = lay_out("/v.mp4", {make_mark("a", "t1", note), make_mark("b", "t2", "")});
  ASSERT_EQ(pages.size(), 3u);
  // 245 down to 23 on the first page: 38 lines; 282 down to 20 on the second: 44 lines; 18 left.
  ASSERT_EQ(pages[0].size(), 3u + 1u + 38u);
  EXPECT_NEAR(pages[0].back().y, 23, 1e-3);
  ASSERT_EQ(pages[1].size(), 44u);
  EXPECT_NEAR(pages[1].front().y, 282, 1e-3);
  EXPECT_NEAR(pages[1].back().y, 24, 1e-3);
  for (const auto& item : pages[1]) EXPECT_EQ(item.size_pt, 11);
  ASSERT_EQ(pages[2].size(), 18u + 1u);
  // The 18th remaining line sits at 282 − 17 × 6 = 180, and heading t2 follows 10 mm lower, at
  // 170, in 15 pt.
  EXPECT_NEAR(pages[2][17].y, 282 - 17 * 6, 1e-3);
  EXPECT_NEAR(pages[2][18].y, 282 - 17 * 6 - 10, 1e-3);
  EXPECT_EQ(pages[2][18].size_pt, 15);
}

TEST(PdfLayout, NotesAreNotTrimmed) {
  // Unlike the Markdown export, notes keep their whitespace. '\n' prints as one empty line with
  // zero glyphs, three spaces print as three glyphs, and an empty note prints nothing.
  auto pages = lay_out("/v.mp4", {make_mark("a", "t1", "\n"), make_mark("b", "t2", "   "), make_mark("c", "t3", "")});
  ASSERT_EQ(pages.size(), 1u);
  expect_page(pages[0], with_header({{15, 253}, {11, 245}, {15, 235}, {11, 227}, {15, 217}}), "page 1");
  // Items 4 and 6 are the note lines of marks a and b, after the three header items and a's
  // heading.
  EXPECT_EQ(pages[0][4].glyphs, 0u);
  EXPECT_EQ(pages[0][6].glyphs, 3u);
}

TEST(PdfLayout, MissingOrBrokenScreenshotPrintsLikeNone) {
  TempDir dir;
  auto text = dir.write("not-an-image.png", "hello");
  auto folder = dir / "folder.png";
  std::filesystem::create_directory(folder);
  // A text file with a picture name, a folder and a missing path each lay out exactly like a mark
  // without a screenshot. The heading sits at 253 and the note at 245, on the same number of
  // pages.
  auto plain = lay_out("/v.mp4", {make_mark("a", "t", "n")});
  for (const auto& path : {text, folder, dir / "missing.png"}) {
    auto pages = lay_out("/v.mp4", {make_mark("a", "t", "n", path.string())});
    ASSERT_EQ(pages.size(), plain.size());
    expect_page(pages[0], with_header({{15, 253}, {11, 245}}), path.string());
  }
}

}  // namespace
}  // namespace kestrino
