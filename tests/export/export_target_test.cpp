// Where an export lands: any name the file system takes, and through a link to the file it names,
// for both kinds of export; and what it never replaces: anything but a regular file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>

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
  std::string head;     // how the written file begins
  std::string refused;  // how the error for a target that cannot be replaced begins
};

std::vector<Export> exports() {
  std::vector<Mark> marks = {make_mark("a", "00:00:01 #25", "note")};
  return {
      {"markdown", [=](const fs::path& t) { return write_markdown_export("/v/clip.mp4", marks, t.string(), kTime); },
       "# clip.mp4 笔记\n", "写入 Markdown 失败："},
      {"pdf", [=](const fs::path& t) { return write_pdf_export("/v/clip.mp4", marks, t.string(), kTime); },
       "%PDF-", "创建 PDF 失败："},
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

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// A character device in `folder` to export onto: a null device of our own where the system lets us
// make one; else the system's, but only where we could not replace it even if the export tried.
std::optional<fs::path> character_device(const fs::path& folder) {
  auto own = folder / "null-device";
  if (::mknod(own.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) return own;
  if (::access("/dev", W_OK) != 0) return fs::path("/dev/null");
  return std::nullopt;
}

// Every entry below `folder`, links not followed: its type, and a link's content.
std::map<fs::path, std::string> tree(const fs::path& folder) {
  std::map<fs::path, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    auto type = entry.symlink_status().type();
    entries[entry.path()] = type == fs::file_type::symlink ? "link to " + fs::read_symlink(entry.path()).string()
                                                           : std::to_string(static_cast<int>(type));
  }
  return entries;
}

// Something that is no regular file where an export writes `name`, directly or through links.
struct NodeCase {
  std::string case_name;
  // Makes the node (and the links to it) in `folder`; answers it, or nothing where it cannot be
  // made here.
  std::function<std::optional<fs::path>(const fs::path& folder, const std::string& name)> make;
  std::string refusal;  // what the error says about it
};

std::vector<NodeCase> node_cases() {
  using Made = std::optional<fs::path>;
  return {
      {"FIFO",
       [](const fs::path& folder, const std::string& name) -> Made {
         make_fifo(folder / name);
         return folder / name;
       },
       "不是普通文件"},
      {"link to a FIFO",
       [](const fs::path& folder, const std::string& name) -> Made {
         make_fifo(folder / "pipe");
         fs::create_symlink(folder / "pipe", folder / name);
         return folder / "pipe";
       },
       "不是普通文件"},
      {"chain of links to a FIFO",
       [](const fs::path& folder, const std::string& name) -> Made {
         make_fifo(folder / "pipe");
         fs::create_symlink("pipe", folder / "second");
         fs::create_symlink(folder / "second", folder / name);
         return folder / "pipe";
       },
       "不是普通文件"},
      {"link to a character device",
       [](const fs::path& folder, const std::string& name) -> Made {
         auto device = character_device(folder);
         if (device) fs::create_symlink(*device, folder / name);
         return device;
       },
       "不是普通文件"},
      {"folder",
       [](const fs::path& folder, const std::string& name) -> Made {
         fs::create_directory(folder / name);
         return folder / name;
       },
       "Is a directory (os error 21)"},
      {"link to a folder",
       [](const fs::path& folder, const std::string& name) -> Made {
         fs::create_directory(folder / "real");
         fs::create_symlink(folder / "real", folder / name);
         return folder / "real";
       },
       "Is a directory (os error 21)"},
  };
}

// Makes the case's node for `name` in `folder`, runs `write` and checks that it is refused with
// `refused` and the case's refusal, and that nothing below `tree_top` has changed: not the node,
// not the links, and no file has been added.
void expect_refused(const NodeCase& c, const fs::path& folder, const std::string& name, const fs::path& tree_top,
                    const std::function<Result<void>()>& write, const std::string& refused) {
  auto node = c.make(folder, name);
  if (!node) {
    std::cout << "no character device can be made here; left out: " << c.case_name << "\n";
    return;
  }
  auto before = tree(tree_top);
  auto node_type = fs::symlink_status(*node).type();
  auto written = write();
  ASSERT_FALSE(written) << c.case_name;
  EXPECT_EQ(written.error().message, refused + c.refusal) << c.case_name;
  EXPECT_EQ(fs::symlink_status(*node).type(), node_type) << c.case_name;
  EXPECT_EQ(tree(tree_top), before) << c.case_name;
}

// A target that is, or leads to, anything but a regular file is refused at once, without waiting
// for a reader of a pipe, and the pipe, device or folder stays what it was, as do the links.
TEST(ExportTarget, TargetsThatAreNoRegularFileAreRefused) {
  for (const auto& e : exports()) {
    for (const auto& c : node_cases()) {
      SCOPED_TRACE(e.kind);
      TempDir dir;
      fs::create_directory(dir / "images");  // the Markdown export's, made before the tree is taken
      expect_refused(c, dir.path(), "notes.out", dir.path(), [&] { return e.write(dir / "notes.out"); }, e.refused);
    }
  }
}

// The screenshot copies of a Markdown export are held to the same rule, and the document is not
// written when one of them is refused.
TEST(ExportTarget, ImagesThatAreNoRegularFileAreRefused) {
  for (const auto& c : node_cases()) {
    TempDir dir;
    auto shot = dir.write("store/a.png", "shot");
    dir.write("out/notes.md", "earlier export");
    fs::create_directory(dir / "out/images");
    std::vector<Mark> marks = {make_mark("a", "00:00:01 #25", "note", shot.string())};
    expect_refused(
        c, dir / "out/images", "a.png", dir / "out",
        [&] { return write_markdown_export("/v/clip.mp4", marks, (dir / "out/notes.md").string(), kTime); },
        "复制截图失败：");
    EXPECT_EQ(read_bytes(dir / "out/notes.md"), "earlier export") << c.case_name;
  }
}

}  // namespace
}  // namespace kestrino
