// Where an export lands: any name the file system takes, and through a link to the file it names,
// for both kinds of export.

#include <gtest/gtest.h>

#include <functional>

#include "export/markdown_export.h"
#include "export/pdf_export.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::has_temporary_files;
using testing::make_mark;
using testing::read_bytes;
using testing::TempDir;

constexpr const char* kTime = "2025-03-07 09:05:02";

struct Export {
  std::string kind;
  std::function<Result<void>(const fs::path& target)> write;
  std::string head;  // how the written file begins
};

std::vector<Export> exports() {
  std::vector<Mark> marks = {make_mark("a", "00:00:01 #25", "note")};
  return {
      {"markdown", [=](const fs::path& t) { return write_markdown_export("/v/clip.mp4", marks, t.string(), kTime); },
       "# clip.mp4 笔记\n"},
      {"pdf", [=](const fs::path& t) { return write_pdf_export("/v/clip.mp4", marks, t.string(), kTime); },
       "%PDF-"},
  };
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Names up to the 255-byte limit are legal, however close to it they come and wherever a character
// straddles the point where a longer temporary name would have to be cut.
TEST(ExportTarget, NamesUpToTheFileSystemLimitAreWritten) {
  std::vector<std::string> names = {
      std::string(230, 'n') + ".pdf",                                  // 234 bytes
      std::string(251, 'n') + ".pdf",                                  // 255 bytes
      repeat("视", 81) + "-notes.pdf",                                  // 253 bytes: the page's default name
      repeat("视", 75) + "-notes.pdf",                                  // 235 bytes
      "x" + repeat("\xF0\x9F\x8E\xAC", 62) + ".md",                    // 252 bytes of four-byte characters
      repeat("é", 126) + ".pdf",                                       // 256 bytes: one too many
  };
  for (const auto& e : exports()) {
    for (const auto& name : names) {
      TempDir dir;
      auto written = e.write(dir / name);
      if (name.size() > 255) {
        ASSERT_FALSE(written) << e.kind;
        EXPECT_NE(written.error().message.find("File name too long"), std::string::npos) << written.error().message;
        continue;
      }
      ASSERT_TRUE(written) << e.kind << " " << name.size() << ": " << written.error().message;
      EXPECT_TRUE(read_bytes(dir / name).starts_with(e.head)) << e.kind << " " << name.size();
      EXPECT_FALSE(has_temporary_files(dir.path())) << e.kind << " " << name.size();
    }
  }
}

// A target that is a link is written as a direct write would: the file the link names gets the
// export, and the link stays.
TEST(ExportTarget, LinkedTargetsAreWrittenThrough) {
  struct Case {
    std::string name;
    // Makes the link(s) in `dir`; answers the path to export to and the file that must get the export.
    std::function<std::pair<fs::path, fs::path>(const TempDir& dir)> make;
  };
  std::vector<Case> cases = {
      {"absolute link",
       [](const TempDir& dir) {
         auto real = dir.write("real/notes.out", "earlier export");
         fs::create_symlink(real, dir / "notes.out");
         return std::pair{dir / "notes.out", real};
       }},
      {"relative link into another folder",
       [](const TempDir& dir) {
         auto real = dir.write("real/notes.out", "earlier export");
         fs::create_directories(dir / "links");
         fs::create_symlink("../real/notes.out", dir / "links/notes.out");
         return std::pair{dir / "links/notes.out", real};
       }},
      {"chain of links",
       [](const TempDir& dir) {
         auto real = dir.write("real/notes.out", "earlier export");
         fs::create_symlink("real/notes.out", dir / "second");
         fs::create_symlink(dir / "second", dir / "notes.out");
         return std::pair{dir / "notes.out", real};
       }},
      {"link to a file not yet written",
       [](const TempDir& dir) {
         fs::create_directories(dir / "real");
         fs::create_symlink("real/new.out", dir / "notes.out");
         return std::pair{dir / "notes.out", dir / "real/new.out"};
       }},
      {"link in a linked folder, relative to where it really lies",
       [](const TempDir& dir) {
         auto real = dir.write("deep/notes.out", "earlier export");
         fs::create_directories(dir / "deep/real");
         fs::create_directory_symlink(dir / "deep/real", dir / "alias");
         fs::create_symlink("../notes.out", dir / "deep/real/self.out");
         fs::create_symlink("alias/self.out", dir / "notes.out");
         return std::pair{dir / "notes.out", real};
       }},
  };
  for (const auto& e : exports()) {
    for (const auto& c : cases) {
      TempDir dir;
      auto [target, real] = c.make(dir);
      auto written = e.write(target);
      ASSERT_TRUE(written) << e.kind << ", " << c.name << ": " << written.error().message;
      EXPECT_TRUE(fs::is_symlink(target)) << e.kind << ", " << c.name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << e.kind << ", " << c.name;
      EXPECT_TRUE(read_bytes(real).starts_with(e.head)) << e.kind << ", " << c.name;
      EXPECT_FALSE(has_temporary_files(target.parent_path())) << e.kind << ", " << c.name;
      EXPECT_FALSE(has_temporary_files(real.parent_path())) << e.kind << ", " << c.name;
    }
  }
}

// A link that leads to itself cannot be written, and a failure leaves the linked file as it was.
TEST(ExportTarget, LinkFailuresLeaveTheLinkedFile) {
  for (const auto& e : exports()) {
    TempDir dir;
    fs::create_symlink("loop", dir / "loop");
    auto looped = e.write(dir / "loop");
    ASSERT_FALSE(looped) << e.kind;
    EXPECT_NE(looped.error().message.find("Too many levels of symbolic links (os error 40)"), std::string::npos)
        << looped.error().message;

    auto real = dir.write("real/notes.out", "earlier export");
    fs::create_symlink(real, dir / "notes.out");
    Result<void> written;
    {
      testing::FileSizeLimit limit(64);
      written = e.write(dir / "notes.out");
    }
    ASSERT_FALSE(written) << e.kind;
    EXPECT_EQ(read_bytes(real), "earlier export") << e.kind;
    EXPECT_TRUE(fs::is_symlink(dir / "notes.out")) << e.kind;
    EXPECT_FALSE(has_temporary_files(dir / "real")) << e.kind;
  }
}

}  // namespace
}  // namespace kestrino
