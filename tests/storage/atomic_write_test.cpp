/*
 * Checks write_encrypted_atomic, which writes an encrypted envelope to a temporary file beside the
 * target and renames it into place. A fault hook installed through set_write_fault_hook is called
 * at each WriteStep; it lets the tests list the folder just before the rename, or make one step
 * fail with a chosen errno. The cases cover missing folders and their permissions, how the
 * temporary name is formed and shortened, links and folders in the target's place, and the error
 * text for each failing step. The fixture clears the hook after every test, so a fault set by one
 * test never reaches the next.
 */
#include "storage/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "storage_fixture.h"

namespace kestrino {
namespace {

using testing::fail_writes_at;
using testing::names_in;
using testing::open_envelope_file;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class StorageAtomicWrite : public ::testing::Test {
 protected:
  // Clearing the hook here means a failure injected by fail_writes_at cannot leak into tests that
  // expect every write to succeed.
  ~StorageAtomicWrite() override { set_write_fault_hook(nullptr); }
  TempDir dir;
};

mode_t mode_of(const std::filesystem::path& path) {
  // If stat fails the zeroed struct yields mode 0, so a missing path fails the comparison instead
  // of crashing.
  struct stat info {};
  stat(path.c_str(), &info);
  // Keeps only the permission bits, including setuid, setgid and sticky, and drops the file-type
  // bits so results compare with values such as 0700.
  return info.st_mode & 07777;
}

// Runs `body` with the current folder set to `folder`.
template <class Body>
void in_folder(const std::filesystem::path& folder, Body body) {
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  // An ASSERT inside body returns only from body, so the previous folder is still restored; an
  // exception thrown by body would skip the restore.
  body();
  std::filesystem::current_path(previous);
}

TEST_F(StorageAtomicWrite, CreatesMissingFoldersOwnerOnlyAndLeavesOnlyTheTarget) {
  auto target = dir / "a" / "b" / "clip.json";
  ASSERT_TRUE(write_encrypted_atomic(target, "first"));
  EXPECT_EQ(open_envelope_file(target), "first");
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(target), 0600u);

  // An empty plaintext still yields 34 bytes, the fixed envelope overhead, and the rewrite leaves
  // no temporary file beside the target.
  ASSERT_TRUE(write_encrypted_atomic(target, ""));
  EXPECT_EQ(read_file(target).size(), 34u);
  EXPECT_EQ(open_envelope_file(target), "");
  EXPECT_EQ(names_in(dir / "a" / "b"), std::set<std::string>{"clip.json"});
}

TEST_F(StorageAtomicWrite, TemporaryFileIsNamedAfterTheTargetBesideIt) {
  std::vector<std::string> seen;
  // Returning 0 lets each step go on; at the rename the temporary file exists and the target does
  // not yet, so the folder holds exactly one name.
  set_write_fault_hook([&](WriteStep step, const std::filesystem::path& target) {
    if (step == WriteStep::Rename) {
      for (const auto& name : names_in(target.parent_path())) seen.push_back(name);
    }
    return 0;
  });
  ASSERT_TRUE(write_encrypted_atomic(dir / "clip.json", "x"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(\.clip\.json\.[0-9a-f]{16}\.tmp)"))) << seen[0];
}

// A target name near the 255-byte limit would give a temporary name past it: the name part is
// shortened by whole characters, so the temporary name stays text and keeps its form.
TEST_F(StorageAtomicWrite, LongTargetNamesGetAShortenedTemporaryName) {
  std::string cjk;
  for (int i = 0; i < 83; ++i) cjk += "视";
  struct Case {
    std::string name;
    std::string kept;  // the part of the name the temporary file carries
  };
  // The temporary name adds 22 bytes to the kept part (a leading dot, then a dot, 16 hex digits
  // and ".tmp"), so at most 233 bytes of the name fit in 255. A 233-byte name is kept whole and a
  // 255-byte name is cut to 233. The CJK name has 83 three-byte characters plus "ab.png", 255
  // bytes in all. Byte 233 falls inside the 78th character, so only 77 characters (231 bytes) are
  // kept. In the last case 0xFF becomes the three-byte U+FFFD, which leaves room for only 230 of
  // the b's.
  std::vector<Case> cases = {
      {std::string(233, 'a'), std::string(233, 'a')},
      {std::string(255, 'a'), std::string(233, 'a')},
      {cjk + "ab.png", cjk.substr(0, 231)},  // 255 bytes; byte 233 lies inside a character
      {"\xFF" + std::string(240, 'b'), "\xEF\xBF\xBD" + std::string(230, 'b')},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    set_write_fault_hook([&](WriteStep step, const std::filesystem::path& target) {
      if (step == WriteStep::Rename) {
        for (const auto& name : names_in(target.parent_path())) {
          // Only the name ending in ".tmp" is taken, so any other entry in the folder cannot be
          // miscounted as the temporary file.
          if (name.ends_with(".tmp")) seen.push_back(name);
        }
      }
      return 0;
    });
    auto target = dir / c.name;
    auto written = write_encrypted_atomic(target, "data");
    ASSERT_TRUE(written) << c.name.size() << ": " << written.error().message;
    EXPECT_EQ(open_envelope_file(target), "data");
    ASSERT_EQ(seen.size(), 1u) << c.name.size();
    EXPECT_LE(seen[0].size(), 255u);
    EXPECT_TRUE(seen[0].starts_with("." + c.kept + ".")) << seen[0];
    // Skipping the leading dot and the kept part leaves the dot, the 16 hex digits and the ".tmp"
    // suffix.
    EXPECT_TRUE(std::regex_match(seen[0].substr(c.kept.size() + 1), std::regex(R"(\.[0-9a-f]{16}\.tmp)"))) << seen[0];
    // Removing the target keeps each case's folder free of the previous case's file.
    std::filesystem::remove(target);
  }
}

// A stored file is replaced by name: a link in its place is replaced, never written through.
TEST_F(StorageAtomicWrite, LinkInThePlaceOfAStoredFileIsReplaced) {
  auto elsewhere = dir.write("elsewhere/file.png", "not ours");
  auto target = dir / "store" / "m.png";
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::create_symlink(elsewhere, target);
  ASSERT_TRUE(write_encrypted_atomic(target, "shot"));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(open_envelope_file(target), "shot");
  // The file the link pointed at keeps its old bytes, which shows the rename replaced the link
  // itself and nothing was written through it.
  EXPECT_EQ(read_file(elsewhere), "not ours");
}

TEST_F(StorageAtomicWrite, EveryFailedStepLeavesTheTargetAndNoTemporaryFile) {
  auto target = dir / "doc.json";
  struct Case {
    WriteStep step;
    int error;
    std::string pattern;
  };
  // Every regex metacharacter in the folder path is escaped so the path matches literally; only
  // the random 16 hex digits are left as a pattern.
  std::string temporary = std::regex_replace((dir / ".doc.json.").string(), std::regex(R"([.\\^$|()\[\]{}*+?])"),
                                             R"(\$&)") + "[0-9a-f]{16}\\.tmp";
  std::vector<Case> cases = {
      {WriteStep::CreateTemporary, EACCES, "创建临时文件失败 " + temporary + ": Permission denied \\(os error 13\\)"},
      {WriteStep::Write, ENOSPC, "写入临时文件失败 " + temporary + ": No space left on device \\(os error 28\\)"},
      {WriteStep::Flush, EIO, "写入临时文件失败 " + temporary + ": Input/output error \\(os error 5\\)"},
      {WriteStep::Rename, EXDEV, "原子替换失败 " + target.string() + ": Invalid cross-device link \\(os error 18\\)"},
  };
  ASSERT_TRUE(write_encrypted_atomic(target, "old"));
  std::string before = read_file(target);
  for (const auto& c : cases) {
    // Each case arms a single failing step with its errno; the message must name the temporary
    // file for the first three steps and the target for the rename.
    fail_writes_at(c.step, c.error);
    auto result = write_encrypted_atomic(target, "new");
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::regex_match(result.error().message, std::regex(c.pattern))) << result.error().message;
    // After any failure the target is byte for byte the old envelope and the temporary file is
    // gone.
    EXPECT_EQ(read_file(target), before);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"doc.json"});
  }
}

TEST_F(StorageAtomicWrite, FolderThatIsAFileFailsBeforeAnythingIsWritten) {
  write_file(dir / "taken", "plain");
  auto result = write_encrypted_atomic(dir / "taken" / "x.json", "data");
  ASSERT_FALSE(result);
  // The folder cannot be created over a plain file (errno 17), and the failure comes before
  // anything is written, so that file still holds its text.
  EXPECT_EQ(result.error().message, "创建数据目录失败 " + (dir / "taken").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "taken"), "plain");
}

TEST_F(StorageAtomicWrite, TargetOverAFolderFailsAtTheRename) {
  std::filesystem::create_directories(dir / "busy" / "inside");
  auto result = write_encrypted_atomic(dir / "busy", "data");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("原子替换失败 " + (dir / "busy").string() + ": ", 0), 0u)
      << result.error().message;
  // Renaming a file over a non-empty folder fails, and the temporary file created beside it is
  // removed.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"busy"});
}

TEST_F(StorageAtomicWrite, RootTargetUsesTheCurrentFolderAndTheFallbackName) {
  std::vector<std::string> seen;
  set_write_fault_hook([&](WriteStep step, const std::filesystem::path&) {
    if (step == WriteStep::Rename) {
      for (const auto& name : names_in(".")) seen.push_back(name);
    }
    return 0;
  });
  in_folder(dir.path(), [&] {
    // "/" has no file name, so the temporary file is made in the current folder under the fallback
    // name kestrino.tmp and the rename onto "/" then fails.
    auto result = write_encrypted_atomic("/", "data");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("原子替换失败 /: ", 0), 0u) << result.error().message;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(\.kestrino\.tmp\.[0-9a-f]{16}\.tmp)"))) << seen[0];
  // Even on the failed rename the temporary file is cleaned up, leaving the current folder empty.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(StorageAtomicWrite, BareFileNameIsWrittenInTheCurrentFolder) {
  // A bare name has an empty parent path, so it is written in the current folder with no folder
  // created.
  in_folder(dir.path(), [&] { ASSERT_TRUE(write_encrypted_atomic("bare.json", "data")); });
  EXPECT_EQ(open_envelope_file(dir / "bare.json"), "data");
}

}  // namespace
}  // namespace kestrino
