/*
 * Writes real PDF files with write_pdf_export and export_pdf and checks them with external tools.
 * qpdf checks the structure, and Poppler's pdfinfo, pdffonts, pdfimages and pdftotext check the
 * metadata, the embedded font, the image sizes and the text. The PdfExportFile fixture builds PNG
 * and JPEG screenshots of several shapes, plus marks with no screenshot, a missing one and a long
 * note. Further tests compare exports made with different thread counts byte for byte, pin the
 * UTF-16 encoding of the information title, and check that failures keep an earlier file and leave
 * no temporaries. Two small tests call PdfDocument::add_font and pdf_literal_string directly.
 */
#include <gtest/gtest.h>

#include <regex>

#include "export/embedded_font.h"
#include "export/export.h"
#include "export/pdf_document.h"
#include "export/pdf_export.h"
#include "export/pdf_objects.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::make_mark;
using testing::read_bytes;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;

// A fixed export time makes the file's content reproducible across runs.
constexpr const char* kTime = "2025-03-07 09:05:02";

// Runs a tool on the quoted PDF path, with `after` appended after the path and stderr merged into
// the output. A non-zero status is recorded as a test failure, but the output is still returned
// for further checks.
std::string tool(const std::string& command, const fs::path& pdf, const std::string& after = "") {
  auto output = run_command(command + " " + shell_quote(pdf.string()) + after + " 2>&1");
  EXPECT_EQ(output.status, 0) << command << ": " << output.out;
  return output.out;
}

// The bytes of the information dictionary's literal "Title", unescaped.
// The value of one field of pdfinfo's report.
std::string info_field(const std::string& info, const std::string& field) {
  std::smatch match;
  if (!std::regex_search(info, match, std::regex("(^|\n)" + field + ":[ ]+([^\n]*)"))) return "<none>";
  return match[2].str();
}

// Starts just past the eight characters of '/Title (' in the first occurrence and stops at the
// first ')' that was not taken as an escape. A backslash consumes the next byte: 'r' and 'n'
// become CR and LF, and any other byte is kept as is, so an escaped parenthesis yields the
// parenthesis. Returns an empty string when no literal title exists.
std::string info_title_bytes(const std::string& pdf) {
  auto start = pdf.find("/Title (");
  if (start == std::string::npos) return {};
  std::string out;
  for (std::size_t i = start + 8; i < pdf.size() && pdf[i] != ')'; ++i) {
    if (pdf[i] != '\\') {
      out += pdf[i];
      continue;
    }
    char escaped = pdf[++i];
    out += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped;
  }
  return out;
}

class PdfExportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three PNGs are wider than the fitted box, smaller than it, and taller than it.
    testing::write_png(dir_ / "wide.png", 1920, 1080);
    testing::write_png(dir_ / "small.png", 320, 200);
    testing::write_png(dir_ / "tall.png", 1080, 1920);
    // ImageMagick's convert makes a JPEG from the small PNG, so one screenshot arrives already in
    // JPEG form.
    ASSERT_EQ(run_command("convert " + shell_quote((dir_ / "small.png").string()) + " " +
                          shell_quote((dir_ / "shot.jpg").string()))
                  .status,
              0);
    ASSERT_EQ(read_bytes(dir_ / "shot.jpg").substr(0, 3), "\xff\xd8\xff") << "ImageMagick did not write a JPEG";
    std::string long_note;
    // Sixty note lines are more than one page holds, so mark e's note must continue onto later
    // pages.
    for (int i = 0; i < 60; ++i) long_note += "第" + std::to_string(i) + "行笔记 line\n";
    // Marks b and c give the no-screenshot and missing-file cases; a, d, e and f each carry a
    // picture.
    marks_ = {
        make_mark("a", "00:00:01 #25", "开头的笔记\nsecond line", (dir_ / "wide.png").string()),
        make_mark("b", "00:00:02 #50", "没有截图"),
        make_mark("c", "00:00:03 #75", "missing", (dir_ / "missing.png").string()),
        make_mark("d", "00:00:04 #100", "jpeg", (dir_ / "shot.jpg").string()),
        make_mark("e", "00:00:05 #125", long_note, (dir_ / "tall.png").string()),
        make_mark("f", "00:00:06 #150", "最后", (dir_ / "small.png").string()),
    };
  }

  TempDir dir_;
  std::vector<Mark> marks_;
};

TEST_F(PdfExportFile, PopplerAndQpdfAcceptTheFile) {
  auto pdf = dir_ / "out.pdf";
  auto written = write_pdf_export("/videos/clip.mp4", marks_, pdf.string(), kTime);
  ASSERT_TRUE(written) << written.error().message;
  // A successful export leaves no temporary file in the folder.
  EXPECT_FALSE(testing::has_temporary_files(dir_.path()));

  auto check = run_command("qpdf --check " + shell_quote(pdf.string()) + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

  auto info = tool("pdfinfo", pdf);
  EXPECT_EQ(info_field(info, "Title"), "clip.mp4 笔记");
  // A4 in points, matching the 210 by 297 mm pages the layout uses.
  EXPECT_EQ(info_field(info, "Page size"), "595.276 x 841.89 pts (A4)");
  // The layout is computed again here, so the file's page count must match what lay_out_pdf
  // produces for the same input.
  auto layout = lay_out_pdf("/videos/clip.mp4", marks_, kTime);
  ASSERT_TRUE(layout);
  EXPECT_EQ(info_field(info, "Pages"), std::to_string(layout->pages().size()));
  EXPECT_GE(layout->pages().size(), 3u);

  auto fonts = tool("pdffonts", pdf);
  // The font must be embedded, subset and given a Unicode map (the three yes columns), as a CID
  // TrueType font with Identity-H encoding.
  EXPECT_TRUE(
      std::regex_search(fonts, std::regex(R"([A-Z]{6}\+WenQuanYiMicroHei\s+CID TrueType\s+Identity-H\s+yes yes yes)")))
      << fonts;
  // pdffonts prints two header lines, so three line feeds mean exactly one font row.
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 3) << "one font only: " << fonts;

  auto images = tool("pdfimages -list", pdf);
  std::vector<std::string> sizes;
  // Every image must come out as an 8-bit RGB JPEG, whatever its source format, in mark order a,
  // d, e, f. 1920×1080 scaled by 780/1920 gives 780×438.75, rounded to 439. 1080×1920 scaled by
  // 969/1920 gives 545.06×969, so 545. The 320×200 pictures are not enlarged.
  std::regex row(R"(\n\s*\d+\s+\d+\s+image\s+(\d+)\s+(\d+)\s+rgb\s+3\s+8\s+jpeg\s)");
  for (std::sregex_iterator it(images.begin(), images.end(), row), end; it != end; ++it) {
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"780x439", "320x200", "545x969", "320x200"})) << images;

  // ' -' sends the text to standard output. The expected strings include the long note's last
  // line, so continuation pages must carry their text.
  auto text = tool("pdftotext -layout -enc UTF-8", pdf, " -");
  for (const char* expected :
       {"clip.mp4 笔记", "视频：/videos/clip.mp4", "导出时间：2025-03-07 09:05:02", "00:00:01 #25", "开头的笔记",
        "second line", "没有截图", "00:00:06 #150", "第59行笔记 line", "最后"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// Screenshots are prepared on several threads, but the file must not show it: pictures of several
// formats and sizes, broken and missing ones among them, and more marks than the threads keep in
// flight, give the same bytes whatever the number of threads.
TEST_F(PdfExportFile, EveryNumberOfThreadsWritesTheSameBytes) {
  // Adds a GIF, a 16-bit PNG and a PNG with an alpha channel to the existing pictures.
  for (const char* convert : {"small.png small.gif", "small.png -depth 16 PNG64:deep.png",
                              "wide.png -alpha set -channel A -evaluate set 50% +channel PNG32:alpha.png"}) {
    ASSERT_EQ(run_command("cd " + shell_quote(dir_.path().string()) + " && convert " + convert).status, 0) << convert;
  }
  const std::string wide = read_bytes(dir_ / "wide.png");
  // cut.png is the first half of a valid PNG, and text.png is not a picture at all.
  dir_.write("cut.png", wide.substr(0, wide.size() / 2));
  dir_.write("text.png", "not a picture");
  std::vector<Mark> marks = marks_;
  // Four rounds of six marks add 24 to the fixture's six, so 30 marks in all.
  for (int round = 0; round < 4; ++round) {
    for (const char* name : {"small.gif", "cut.png", "deep.png", "text.png", "alpha.png", "wide.png"}) {
      marks.push_back(make_mark(name, name, "round " + std::to_string(round), (dir_ / name).string()));
    }
  }

  // The last argument is the thread count; the file written with one thread is the reference.
  ASSERT_TRUE(write_pdf_export("/v.mp4", marks, (dir_ / "one.pdf").string(), kTime, 1));
  const std::string one_thread = read_bytes(dir_ / "one.pdf");
  for (std::size_t threads : {2, 3, 8, 0}) {
    SCOPED_TRACE(threads);
    const auto pdf = dir_ / ("threads-" + std::to_string(threads) + ".pdf");
    ASSERT_TRUE(write_pdf_export("/v.mp4", marks, pdf.string(), kTime, threads));
    // Every other thread count must give a file byte-for-byte equal to the one-thread file.
    EXPECT_TRUE(read_bytes(pdf) == one_thread) << "the file differs from the one-thread export";
  }

  // A failure after the pictures reads the same, too.
  for (std::size_t threads : {1, 8}) {
    // The missing folder makes the output fail after the pictures are prepared, and the message is
    // the same for one thread and eight.
    auto written = write_pdf_export("/v.mp4", marks, (dir_ / "nowhere/out.pdf").string(), kTime, threads);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "创建 PDF 失败：No such file or directory (os error 2)");
  }
}

TEST_F(PdfExportFile, TitleIsUtf16WithEscapesForTheBytesALiteralCannotHold) {
  struct Case {
    std::string video;
    std::string title;
  };
  // 不 is 4E 0D (a CR byte), 兜 51 5C (a backslash), 丨 4E 28 and 嘩 56 29 (parentheses), 上 4E 0A (LF).
  std::vector<Case> cases = {
      {"/v/clip.mp4", "clip.mp4 笔记"},
      {"/v/不兜丨嘩上.mkv", "不兜丨嘩上.mkv 笔记"},
      {"/v/a(b)\\c\r.mp4", "a(b)\\c\r.mp4 笔记"},
      {"/v/\xF0\x9F\x8E\xAC.mov", "\xF0\x9F\x8E\xAC.mov 笔记"},
  };
  for (const auto& c : cases) {
    auto pdf = dir_ / "title.pdf";
    // The same path is written on each pass, so each export replaces the previous file.
    ASSERT_TRUE(write_pdf_export(c.video, {}, pdf.string(), kTime));
    // The literal's unescaped bytes must equal utf16be_text of the expected title, and pdfinfo
    // must decode them back to the UTF-8 title, so no byte is lost to escaping.
    EXPECT_EQ(info_title_bytes(read_bytes(pdf)), utf16be_text(c.title)) << c.video;
    auto info = tool("pdfinfo", pdf);
    EXPECT_EQ(info_field(info, "Title"), c.title) << c.video;
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(pdf.string()) + " >/dev/null 2>&1").status, 0) << c.video;
  }
  // Pins utf16be_text's exact output for the plain title, without going through a PDF.
  std::string expected = "\xFE\xFF";
  for (unsigned char byte : {0x00, 0x63, 0x00, 0x6C, 0x00, 0x69, 0x00, 0x70, 0x00, 0x2E, 0x00,
                             0x6D, 0x00, 0x70, 0x00, 0x34, 0x00, 0x20, 0x7B, 0x14, 0x8B, 0xB0}) {
    expected += static_cast<char>(byte);
  }
  EXPECT_EQ(utf16be_text("clip.mp4 笔记"), expected);
}

TEST_F(PdfExportFile, EmptyMarksGiveOneHeaderPage) {
  auto pdf = dir_ / "empty.pdf";
  // An empty video path gives the fallback title, and the header alone fills exactly one page.
  ASSERT_TRUE(write_pdf_export("", {}, pdf.string(), kTime));
  auto info = tool("pdfinfo", pdf);
  EXPECT_EQ(info_field(info, "Pages"), "1");
  EXPECT_EQ(info_field(info, "Title"), "视频 笔记");
  auto text = tool("pdftotext -enc UTF-8", pdf, " -");
  EXPECT_NE(text.find("视频："), std::string::npos) << text;
}

TEST_F(PdfExportFile, ExportedNowReplacesAnEarlierFile) {
  auto pdf = dir_ / "notes.pdf";
  dir_.write("notes.pdf", "earlier export");
  // export_pdf takes its time from the clock and replaces the plain-text file already at the path.
  auto written = export_pdf("/videos/clip.mp4", {marks_[1]}, pdf.string());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(read_bytes(pdf).starts_with("%PDF-1.7\n"));
  auto text = tool("pdftotext -enc UTF-8", pdf, " -");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(导出时间：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
}

TEST_F(PdfExportFile, FailuresKeepAnEarlierFile) {
  auto missing_folder = write_pdf_export("/v.mp4", marks_, (dir_ / "nowhere/out.pdf").string(), kTime);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message, "创建 PDF 失败：No such file or directory (os error 2)");
  // Unlike the Markdown export, a missing parent folder is not created: the export fails and the
  // folder stays absent.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  fs::create_directory(dir_ / "folder.pdf");
  struct Case {
    std::string target;
    std::string message;
  };
  // A folder, the same folder with a trailing slash, and an empty path each fail when the output
  // file is created.
  std::vector<Case> unusable = {
      {(dir_ / "folder.pdf").string(), "创建 PDF 失败：Is a directory (os error 21)"},
      {(dir_ / "folder.pdf").string() + "/", "创建 PDF 失败：Is a directory (os error 21)"},
      {"", "创建 PDF 失败：No such file or directory (os error 2)"},
  };
  for (const auto& c : unusable) {
    auto written = write_pdf_export("/v.mp4", {}, c.target, kTime);
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().message, c.message) << c.target;
  }
  // The folder must stay empty, so no temporary or partial file was left inside it.
  EXPECT_TRUE(fs::is_empty(dir_ / "folder.pdf"));

  auto pdf = dir_ / "notes.pdf";
  dir_.write("notes.pdf", "earlier export");
  Result<void> written;
  {
    // The full export is larger than 64 KiB, so the write fails after the file is created; the
    // limit ends with this block.
    testing::FileSizeLimit limit(64 * 1024);
    written = write_pdf_export("/v.mp4", marks_, pdf.string(), kTime);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "写入 PDF 失败：File too large (os error 27)");
  // The earlier file survives the failed write, and no temporary file remains.
  EXPECT_EQ(read_bytes(pdf), "earlier export");
  EXPECT_FALSE(testing::has_temporary_files(dir_.path()));
}

TEST(PdfWriter, FontThatCannotBeLoadedIsAnError) {
  // Uses the same millimetre page size and layer name that the layout's pages carry.
  PdfDocument document("t", 210, 297, "Layer 1");
  // Bytes that are not a font fail with some non-empty message; the exact text is not pinned.
  auto garbage = document.add_font("not a font at all", 0);
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error().message.empty());
  // The embedded font file loads, but it has no face at index 7; kEmbeddedFontFace is a face that
  // does load.
  auto no_face = document.add_font(embedded_font_file(), 7);
  ASSERT_FALSE(no_face);
  EXPECT_EQ(no_face.error().message, "the font file has no face 7");
  EXPECT_TRUE(document.add_font(embedded_font_file(), kEmbeddedFontFace));
}

TEST(PdfWriter, LiteralStringEscapes) {
  // Thirteen input bytes, including an embedded NUL, become twenty. The backslash and both
  // parentheses gain a backslash, CR and LF become backslash-r and backslash-n, and the NUL passes
  // through raw. The whole string is then wrapped in parentheses.
  EXPECT_EQ(pdf_literal_string(std::string("a\\b(c)d\re\nf\0g", 13)), std::string("(a\\\\b\\(c\\)d\\re\\nf\0g)", 20));
}

}  // namespace
}  // namespace kestrino
