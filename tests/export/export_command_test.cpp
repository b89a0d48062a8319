/*
 * Checks exports whose screenshots are stored encrypted, and the command-table entries for both
 * export kinds. write_encrypted seals a PNG with encrypt_local, and write_tampered flips one byte
 * so that decryption fails. The Markdown test expects the first failing screenshot to stop the
 * export before the document is rewritten. The PDF test expects a tampered image to be left off
 * the page. The command test sends marks both as objects and as positional arrays through TestApp,
 * and checks the error text for a missing or mistyped argument.
 */
#include <gtest/gtest.h>

#include "export/markdown_export.h"
#include "export/pdf_export.h"
#include "export_fixtures.h"
#include "storage/envelope.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::make_mark;
using testing::read_bytes;
using testing::TempDir;

// Passed as the export's timestamp so the output does not depend on the clock.
constexpr const char* kTime = "2025-03-07 09:05:02";

// Stores `plaintext` as the application stores screenshots: in the encrypted envelope.
fs::path write_encrypted(const TempDir& dir, const std::string& name, const std::string& plaintext) {
  auto sealed = encrypt_local(plaintext);
  EXPECT_TRUE(sealed) << sealed.error().message;
  // If encryption fails, the expectation above reports it and an empty file is written so the test
  // can go on.
  return dir.write(name, sealed ? *sealed : std::string());
}

// The same, with one byte of the ciphertext changed so that the tag no longer verifies.
fs::path write_tampered(const TempDir& dir, const std::string& name, const std::string& plaintext) {
  auto path = write_encrypted(dir, name, plaintext);
  std::string bytes = read_bytes(path);
  // Skips the envelope magic and the nonce, so the flipped byte is the first one after them.
  bytes[kEnvelopeMagic.size() + kNonceBytes] ^= 0x01;
  return dir.write(name, bytes);
}

TEST(MarkdownEncryptedScreenshot, CopiedDecryptedAndAFailedOneStopsTheExport) {
  TempDir dir;
  testing::write_png(dir / "frame.png", 64, 36);
  std::string png = read_bytes(dir / "frame.png");
  auto good = write_encrypted(dir, "store/good.png", png);
  auto bad = write_tampered(dir, "store/bad.png", png);
  auto target = dir / "out/notes.md";

  // A first successful export leaves images/a.png decrypted back to the original PNG bytes. The
  // resulting document is saved to compare against after the failed run.
  ASSERT_TRUE(write_markdown_export("/v.mp4", {make_mark("a", "t1", "", good.string())}, target.string(), kTime));
  EXPECT_EQ(read_bytes(dir / "out/images/a.png"), png);
  std::string earlier = read_bytes(target);

  std::vector<Mark> marks = {make_mark("first", "t1", "", good.string()), make_mark("second", "t2", "", bad.string()),
                             make_mark("third", "t3", "", good.string())};
  // Marks are handled in order: "first" is copied, "second" fails to decrypt, and "third" is never
  // reached.
  auto failed = write_markdown_export("/v.mp4", marks, target.string(), kTime);
  ASSERT_FALSE(failed);
  // The message wraps the screenshot read error around the decryption error, including the failing
  // file's path.
  EXPECT_EQ(failed.error().message, "读取截图失败：解密文件失败 " + bad.string() + ": 解密失败：文件损坏或密钥不匹配");
  EXPECT_EQ(read_bytes(dir / "out/images/first.png"), png);
  EXPECT_FALSE(fs::exists(dir / "out/images/second.png"));
  EXPECT_FALSE(fs::exists(dir / "out/images/third.png"));
  // The document still holds the earlier export, so a failed image step leaves it unwritten.
  EXPECT_EQ(read_bytes(target), earlier);
}

TEST(PdfEncryptedScreenshot, DecryptedForThePageAndATamperedOneIsLeftOut) {
  TempDir dir;
  testing::write_png(dir / "frame.png", 1280, 720);
  std::string png = read_bytes(dir / "frame.png");
  auto good = write_encrypted(dir, "store/good.png", png);
  auto bad = write_tampered(dir, "store/bad.png", png);
  // Both marks fit on one page, but only the good image is drawn, as Im0; no Im1 draw operator
  // appears.
  auto layout =
      lay_out_pdf("/v.mp4", {make_mark("a", "t1", "", good.string()), make_mark("b", "t2", "", bad.string())}, kTime);
  ASSERT_TRUE(layout) << layout.error().message;
  const std::string& content = layout->pages().at(0).layer.content();
  EXPECT_EQ(layout->pages().size(), 1u);
  EXPECT_NE(content.find("/Im0 Do"), std::string::npos);
  EXPECT_EQ(content.find("/Im1 Do"), std::string::npos);

  auto pdf = dir / "out.pdf";
  ASSERT_TRUE(write_pdf_export("/v.mp4", {make_mark("a", "t1", "", good.string())}, pdf.string(), kTime));
  auto images = testing::run_command("pdfimages -list " + testing::shell_quote(pdf.string()));
  // The 1280 by 720 frame must be listed as a 780 by 439 RGB JPEG: 720 × 780 / 1280 = 438.75,
  // which rounds to 439, so the aspect ratio is kept.
  EXPECT_NE(images.out.find(" 780   439  rgb     3   8  jpeg "), std::string::npos) << images.out;
}

TEST(MarkdownPdfCommand, ExportsRunThroughTheCommandTable) {
  TempDir dir;
  testing::write_png(dir / "frame.png", 64, 36);
  // The second mark is a positional array holding the same fields in the order of the first mark's
  // keys, with a null screenshot; the command accepts both forms.
  Json marks = Json::array({Json{{"id", "m1"},
                                 {"timestamp", 1.5},
                                 {"timecode", "00:00:01 #37"},
                                 {"note", "笔记"},
                                 {"screenshot", (dir / "frame.png").string()}},
                            Json::array({"m2", 2, "00:00:02 #50", "second", nullptr})});
  testing::TestApp app;
  auto markdown =
      app.call("export_markdown",
               Json{{"videoPath", "/v/clip.mp4"}, {"marks", marks}, {"target", (dir / "md/notes.md").string()}});
  ASSERT_TRUE(markdown.handled && markdown.answer);
  EXPECT_TRUE(markdown.answer->ok) << markdown.answer->payload;
  // A successful export answers with the JSON null payload.
  EXPECT_EQ(markdown.answer->payload, "null");
  std::string document = read_bytes(dir / "md/notes.md");
  // The first mark's section links its copy under images/, named by the mark id. The second mark
  // has no screenshot, so its section holds only the heading and the note.
  EXPECT_NE(document.find("## 00:00:01 #37\n\n![00:00:01 #37](images/m1.png)\n\n笔记\n\n## 00:00:02 #50\n\nsecond\n\n"),
            std::string::npos)
      << document;

  auto pdf = app.call("export_pdf",
                      Json{{"videoPath", "/v/clip.mp4"}, {"marks", marks}, {"target", (dir / "n.pdf").string()}});
  ASSERT_TRUE(pdf.handled && pdf.answer);
  EXPECT_TRUE(pdf.answer->ok) << pdf.answer->payload;
  EXPECT_EQ(
      testing::run_command("qpdf --check " + testing::shell_quote((dir / "n.pdf").string()) + " >/dev/null").status, 0);

  for (const char* command : {"export_markdown", "export_pdf"}) {
    // Without a "marks" key, the error names the argument and the command.
    auto missing = app.call(command, Json{{"videoPath", "/v/clip.mp4"}, {"target", (dir / "x/never").string()}});
    ASSERT_TRUE(missing.answer);
    EXPECT_FALSE(missing.answer->ok);
    EXPECT_EQ(missing.answer->payload, std::string("invalid args `marks` for command `") + command + "`: command " +
                                           command + " missing required key marks");
    // A target given as the integer 3 must be rejected with a type error instead of being
    // converted.
    auto untyped = app.call(command, Json{{"videoPath", "/v/clip.mp4"}, {"marks", marks}, {"target", 3}});
    ASSERT_TRUE(untyped.answer);
    EXPECT_FALSE(untyped.answer->ok);
    EXPECT_EQ(untyped.answer->payload, std::string("invalid args `target` for command `") + command +
                                           "`: invalid type: integer `3`, expected a string");
  }
  // Neither rejected call created the target folder, so argument errors are found before anything
  // is written.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
}  // namespace kestrino
