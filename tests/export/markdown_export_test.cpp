/*
 * Exercises write_markdown_export and its clock-reading wrapper export_markdown from end to end in
 * temporary folders. Each test compares the written document byte for byte and reads back each
 * copied screenshot. The export writes the document beside an images folder that it creates. It
 * copies each mark's screenshot into that folder under a name built by exported_image_name and
 * made unique within one export. Failure cases put a file where a folder is needed, or a folder
 * where a file is needed, or lower the file-size limit. They then check the reported message, that
 * the earlier document survives, and that no temporary files remain.
 */
#include "export/markdown_export.h"

#include <gtest/gtest.h>

#include <regex>

#include "export/export.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::make_mark;
using testing::read_bytes;
using testing::TempDir;

// A fixed export time lets whole documents be compared exactly; ClockTimeIsWritten covers the
// entry point that reads the clock.
constexpr const char* kTime = "2025-03-07 09:05:02";

TEST(MarkdownExport, DocumentIsWrittenByteForByte) {
  TempDir dir;
  // Four screenshots cover a normal PNG, an upper-case extension, a file with no extension and a
  // dotfile. The dotfile counts as having no extension, so it is copied as .png.
  auto png = dir.write("store/a.png", "\x89PNG\r\n\x1a\nfirst");
  auto jpg = dir.write("store/b.JPG", "\xFF\xD8\xFFsecond");
  auto bare = dir.write("store/noext", "third");
  auto dotfile = dir.write("store/.hidden", "fourth");
  // Marks stay in the given order, not timecode order. The first note is trimmed at both ends. The
  // second keeps its inner blank line and its indentation. The third holds only Unicode and ASCII
  // whitespace, so it trims to nothing and prints no note paragraph. An empty id yields the name
  // .png. A deleted file or a folder as screenshot yields no image link. A mark without a
  // screenshot prints its note unescaped.
  std::vector<Mark> marks = {
      make_mark("mark-1a2b", "00:00:09 #225", "  trimmed note \n", png.string()),
      make_mark("mark 1/2", "00:00:01 #25", "line one\n\n  line two", jpg.string()),
      make_mark("视频", "00:00:02 #50", "\u3000\u00A0 \t", bare.string()),
      make_mark("", "00:00:03 #75", "", dotfile.string()),
      make_mark("gone", "00:00:04 #100", "no file", (dir / "store/deleted.png").string()),
      make_mark("none", "00:00:05 #125", "*not* `escaped` [x]"),
      make_mark("folder", "00:00:06 #150", "", (dir / "store").string()),
  };
  // The out folder does not exist yet; the export creates both it and out/images.
  auto target = dir / "out/notes.md";
  auto written = write_markdown_export("/videos/clip.mp4", marks, target.string(), kTime);
  ASSERT_TRUE(written) << written.error().message;

  // The document is a level-one title from the video's file name, the full path in backticks, and
  // the time line. Then each mark gets a level-two heading of its timecode, an image link whose
  // alt text is that timecode, and its note, each block followed by a blank line.
  EXPECT_EQ(read_bytes(target),
            "# clip.mp4 笔记\n\n"
            "- 视频：`/videos/clip.mp4`\n"
            "- 导出时间：2025-03-07 09:05:02\n\n"
            "## 00:00:09 #225\n\n![00:00:09 #225](images/mark-1a2b.png)\n\ntrimmed note\n\n"
            "## 00:00:01 #25\n\n![00:00:01 #25](images/mark_1_2.JPG)\n\nline one\n\n  line two\n\n"
            "## 00:00:02 #50\n\n![00:00:02 #50](images/__.png)\n\n"
            "## 00:00:03 #75\n\n![00:00:03 #75](images/.png)\n\n"
            "## 00:00:04 #100\n\nno file\n\n"
            "## 00:00:05 #125\n\n*not* `escaped` [x]\n\n"
            "## 00:00:06 #150\n\n");
  auto images = dir / "out/images";
  EXPECT_EQ(read_bytes(images / "mark-1a2b.png"), "\x89PNG\r\n\x1a\nfirst");
  EXPECT_EQ(read_bytes(images / "mark_1_2.JPG"), "\xFF\xD8\xFFsecond");
  EXPECT_EQ(read_bytes(images / "__.png"), "third");
  EXPECT_EQ(read_bytes(images / ".png"), "fourth");
  // Exactly four files are copied. The deleted screenshot and the folder are skipped, and nothing
  // else is left in images.
  EXPECT_EQ(std::distance(fs::directory_iterator(images), fs::directory_iterator()), 4);
}

TEST(MarkdownExport, EmptyMarksGiveTheOpeningPiecesAndAnEmptyImagesFolder) {
  TempDir dir;
  auto target = dir / "deep/er/notes.md";
  // An empty video path still gives a title, with a fallback word in place of the file name, and
  // both missing parent folders are created.
  ASSERT_TRUE(write_markdown_export("", {}, target.string(), kTime));
  EXPECT_EQ(read_bytes(target), "# 视频 笔记\n\n- 视频：``\n- 导出时间：2025-03-07 09:05:02\n\n");
  EXPECT_TRUE(fs::is_directory(dir / "deep/er/images"));
  // The images folder is created even when no mark has anything to put in it.
  EXPECT_TRUE(fs::is_empty(dir / "deep/er/images"));
}

// Calls exported_image_name on its own. ASCII letters, digits and '-' in the id stay, while space,
// slash, dot and each non-ASCII code point become one '_'. The extension is the screenshot file
// name's last one, case kept. A name with no dot, or only a leading dot, gets png, a dot in a
// folder name does not count, and a trailing dot keeps an empty extension.
TEST(MarkdownExport, ImageFileNames) {
  struct Case {
    std::string id;
    std::string screenshot;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"mark-1a2b", "/s/x.png", "mark-1a2b.png"},
      {"mark 1/2", "/s/x.png", "mark_1_2.png"},
      {"视频", "/s/x.png", "__.png"},
      {"a\xF0\x9F\x98\x80"
       "b",
       "/s/x.png", "a_b.png"},
      {"", "/s/x.png", ".png"},
      {"a.b", "/s/x.JPG", "a_b.JPG"},
      {"id", "/s/archive.tar.gz", "id.gz"},
      {"id", "/s/noext", "id.png"},
      {"id", "/s/.hidden", "id.png"},
      {"id", "/s.d/name", "id.png"},
      {"id", "/s/name.", "id."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exported_image_name(c.id, c.screenshot), c.expected) << c.id << " " << c.screenshot;
}

TEST(MarkdownExport, MarksWhoseIdsGiveTheSameNameKeepTheirOwnImages) {
  TempDir dir;
  // These are leftovers of an earlier export: a_b.png must be overwritten rather than treated as
  // taken, and keep.txt must be left alone.
  dir.write("out/images/keep.txt", "kept");
  dir.write("out/images/a_b.png", "from an earlier export");
  dir.write("out/notes.md", "earlier export");
  struct Case {
    std::string id;
    std::string extension;
    std::string image;  // the name the mark's screenshot is copied to
  };
  // Names already given in this export are taken, whichever mark's id they came from; the
  // extension is part of the name, and a file left by an earlier export does not count.
  std::vector<Case> cases = {
      {"a b", "png", "a_b.png"},     {"a_b", "png", "a_b-2.png"}, {"a/b", "png", "a_b-3.png"},
      {"a_b-2", "png", "a_b-2-2.png"}, {"a b", "jpg", "a_b.jpg"},  {"a b", "png", "a_b-4.png"},
      {"", "png", ".png"},           {"", "png", "-2.png"},
  };
  // Worked example: 'a b', 'a_b' and 'a/b' all become a_b, so as png they get a_b.png, a_b-2.png
  // and a_b-3.png. 'a_b-2' then finds a_b-2.png taken and gets a_b-2-2.png. The jpg is free as
  // a_b.jpg. The last 'a b' png takes the next free number, a_b-4.png.
  std::vector<Mark> marks;
  std::string expected_links;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string content = "shot " + std::to_string(i);
    // Each screenshot gets distinct content and the case's extension, so the test can tell which
    // mark's file landed under which name.
    auto shot = dir.write("s/" + std::to_string(i) + "." + cases[i].extension, content);
    std::string timecode = "t" + std::to_string(i);
    marks.push_back(make_mark(cases[i].id, timecode, "", shot.string()));
    expected_links += "## " + timecode + "\n\n![" + timecode + "](images/" + cases[i].image + ")\n\n";
  }
  ASSERT_TRUE(write_markdown_export("/v.mp4", marks, (dir / "out/notes.md").string(), kTime));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(read_bytes(dir / "out/images" / cases[i].image), "shot " + std::to_string(i)) << cases[i].image;
  EXPECT_EQ(read_bytes(dir / "out/images/keep.txt"), "kept");
  auto document = read_bytes(dir / "out/notes.md");
  // The links must appear in one unbroken run and in mark order.
  EXPECT_NE(document.find(expected_links), std::string::npos) << document;
  // A successful export leaves no temporary files in either the document's folder or the images
  // folder.
  EXPECT_FALSE(testing::has_temporary_files(dir / "out"));
  EXPECT_FALSE(testing::has_temporary_files(dir / "out/images"));
}

TEST(MarkdownExport, BareFileNameGoesIntoTheCurrentFolder) {
  TempDir dir;
  auto previous = fs::current_path();
  // The working folder is restored before any assertion, so a failing ASSERT cannot leave later
  // tests running inside the temporary folder.
  fs::current_path(dir.path());
  auto written = write_markdown_export("/v/x.mkv", {}, "notes.md", kTime);
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(fs::is_regular_file(dir / "notes.md"));
  // With no folder part in the target, images is created in the current folder beside the
  // document.
  EXPECT_TRUE(fs::is_directory(dir / "images"));
}

TEST(MarkdownExport, ClockTimeIsWritten) {
  TempDir dir;
  auto target = dir / "notes.md";
  // export_markdown reads the clock itself. The regex checks only the time format, and that with
  // no marks the time line and its blank line end the document.
  ASSERT_TRUE(export_markdown("/v/x.mkv", {}, target.string()));
  auto document = read_bytes(target);
  EXPECT_TRUE(std::regex_search(document, std::regex(R"(\n- 导出时间：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n\n$)")))
      << document;
}

TEST(MarkdownExport, FolderFailuresAreReported) {
  TempDir dir;
  dir.write("file", "x");
  // The target's parent path runs through a regular file, so creating the export folder fails. The
  // message joins a fixed prefix with the system error text and number.
  auto not_a_folder = write_markdown_export("/v.mp4", {}, (dir / "file/notes.md").string(), kTime);
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().message, "创建导出目录失败：Not a directory (os error 20)");

  auto below_a_file = write_markdown_export("/v.mp4", {}, (dir / "file/sub/notes.md").string(), kTime);
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().message, "创建导出目录失败：Not a directory (os error 20)");

  // A file named images blocks the images folder. The export reports that failure without writing
  // notes.md.
  dir.write("out/images", "a file where the folder goes");
  auto images = write_markdown_export("/v.mp4", {}, (dir / "out/notes.md").string(), kTime);
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().message, "创建图片目录失败：Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(dir / "out/notes.md"));
}

TEST(MarkdownExport, FailedImageCopyKeepsTheEarlierDocument) {
  TempDir dir;
  auto first = dir.write("s/first.png", "one");
  auto second = dir.write("s/second.png", "two");
  dir.write("out/notes.md", "earlier export");
  // Marks are copied in order, so a.png lands first. The copy to b.png then fails because a folder
  // already holds that name.
  fs::create_directories(dir / "out/images/b.png");  // the second image cannot take this name
  std::vector<Mark> marks = {make_mark("a", "t1", "", first.string()), make_mark("b", "t2", "", second.string())};
  auto written = write_markdown_export("/v.mp4", marks, (dir / "out/notes.md").string(), kTime);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "复制截图失败：Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(dir / "out/images/a.png"), "one");
  // The earlier document is untouched, and the copy that failed left no temporary file in images.
  EXPECT_EQ(read_bytes(dir / "out/notes.md"), "earlier export");
  EXPECT_FALSE(testing::has_temporary_files(dir / "out/images"));
}

TEST(MarkdownExport, FailedDocumentWriteKeepsTheEarlierDocument) {
  TempDir dir;
  dir.write("out/notes.md", "earlier export");
  std::vector<Mark> marks = {make_mark("a", "t", std::string(64 * 1024, 'n'))};
  Result<void> written;
  {
    // The limit lasts only for this block, so the reads and assertions below run without it. A 64
    // KiB note cannot be written under a 16 KiB limit.
    testing::FileSizeLimit limit(16 * 1024);
    written = write_markdown_export("/v.mp4", marks, (dir / "out/notes.md").string(), kTime);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "写入 Markdown 失败：File too large (os error 27)");
  EXPECT_EQ(read_bytes(dir / "out/notes.md"), "earlier export");
  EXPECT_FALSE(testing::has_temporary_files(dir / "out"));

  fs::remove(dir / "out/notes.md");
  // A folder at the target path makes the document write itself fail, with a different system
  // error.
  fs::create_directory(dir / "out/notes.md");
  auto onto_folder = write_markdown_export("/v.mp4", {}, (dir / "out/notes.md").string(), kTime);
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().message, "写入 Markdown 失败：Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrino
