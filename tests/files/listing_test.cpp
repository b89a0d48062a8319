/*
 * Tests list_videos and list_folder_videos, both directly and as the list_videos and
 * list_folder_videos commands called through TestApp. Each case builds a temporary folder from
 * short texts with populate, lists it, and compares the entries rendered by shown, where folders
 * end in a slash. The tests check which names are kept, the two sort orders, the resolved real
 * path and parent, the home-folder fallback, the refusal messages and the cap of 500 entries.
 * ScopedDirectoryCalls swaps the global opendir/readdir pair returned by directory_calls() for one
 * test, so tests can inject open failures, read errors and untyped entries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/log.h"
#include "files/listing.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::CaptureStderr;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

// A folder's contents as short texts: "name/" a folder, "name -> target" a symbolic link,
// anything else an empty file.
void populate(const TempDir& dir, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    // The link separator is checked before the trailing slash. The 4 skips the four characters of
    // " -> ", so "linked -> real" makes a link named "linked" whose target is "real".
    if (auto arrow = item.find(" -> "); arrow != std::string::npos) {
      // The target is stored exactly as written, relative to the link's own folder, so "gone.mkv
      // -> nowhere" makes a dangling link.
      fs::create_symlink(item.substr(arrow + 4), dir / item.substr(0, arrow));
    } else if (item.ends_with('/')) {
      // Drops the trailing slash, so "B/" creates the folder "B".
      fs::create_directory(dir / item.substr(0, item.size() - 1));
    } else {
      // A nested name such as "inner/clip.webm" needs its folder to appear earlier in `items`.
      dir.write(item, "");
    }
  }
}

// Entries as "name/" for folders and "name" for files.
std::vector<std::string> shown(const FolderListing& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing.entries) names.push_back(e.is_dir ? e.name + "/" : e.name);
  return names;
}

// Resolves links, "." and ".." so that expectations match the real paths the listing reports.
// fs::canonical throws if the path does not exist.
std::string real(const fs::path& path) { return fs::canonical(path).string(); }

// A folder made of `items` and the entries a listing of it must show.
struct FolderCase {
  std::string what;
  // Items use populate's notation.
  std::vector<std::string> items;
  // Names use shown's notation, in exactly the order the listing must return them.
  std::vector<std::string> expected;
};

// `List` is any callable from a path string to Result<FolderListing>. This lets one helper serve
// both a lambda around list_videos and list_folder_videos passed directly.
template <class List>
void check_listings(const std::vector<FolderCase>& cases, List list) {
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so no case sees another case's files.
    TempDir dir;
    populate(dir, c.items);
    Result<FolderListing> listing = list(dir.path().string());
    // This is an ASSERT because the lines after it dereference `listing`, which would be invalid
    // on failure.
    ASSERT_TRUE(listing.ok()) << c.what << ": " << listing.error().message;
    EXPECT_EQ(shown(*listing), c.expected) << c.what;
    EXPECT_EQ(listing->path, real(dir.path()));
    EXPECT_EQ(listing->parent, real(dir.path().parent_path()));
  }
}

TEST(Listing, KeepsFoldersAndVideosInListingOrder) {
  // In the first case the dot names are dropped and "z.mov/" is kept because it is a folder.
  // Folders come first, with "a/" before "B/" because case is ignored. In the links case, "linked"
  // points at a folder yet is dropped. "clips.mp4" is shown without a slash and the dangling
  // "gone.mkv" is still kept, so a link is judged by its own name and never shown as a folder.
  std::vector<FolderCase> cases = {
      {"hidden names, extensions, folders first",
       {".git/", "B/", "a/", "z.mov/", ".hidden.mp4", "x.MP4", "y.mkv.part", "notes.txt"},
       {"a/", "B/", "z.mov/", "x.MP4"}},
      {"every video extension in any case; no other file",
       {"1.mp4", "2.MKV", "3.Mov", "4.avi", "5.webm", "6.mp3", "mp4", "7.mp4.txt", "8.webm ", "9.", "10"},
       {"1.mp4", "2.MKV", "3.Mov", "4.avi", "5.webm"}},
      {"names compared as lower-cased text, numbers not read",
       {"ep2.mp4", "ep10.mp4", "Ep1.mp4", "a b.mp4", "ab.mp4"},
       {"a b.mp4", "ab.mp4", "Ep1.mp4", "ep10.mp4", "ep2.mp4"}},
      {"full Unicode lower-casing, not ASCII only", {"\xCE\xA9" "b.mp4", "\xCF\x89" "a.mp4"},
       {"\xCF\x89" "a.mp4", "\xCE\xA9" "b.mp4"}},
      {"names equal after lower-casing are ordered by their bytes", {"a.mp4", "A.mp4", "b/", "B/"},
       {"B/", "b/", "A.mp4", "a.mp4"}},
      {"a final capital sigma lower-cases to the final form",
       {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82/", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/"},
       {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82/"}},
      {"links are judged by their own names",
       {"real/", "linked -> real", "clips.mp4 -> real", "gone.mkv -> nowhere", ".dot.mp4 -> real"},
       {"real/", "clips.mp4", "gone.mkv"}},
      {"an empty folder", {}, {}},
  };
  // A lambda adapts list_videos to the one-argument callable that check_listings invokes.
  check_listings(cases, [](const std::string& path) { return list_videos(path); });
}

TEST(Listing, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  TempDir dir;
  // The 0xFF byte is not valid UTF-8. The expected name and path both carry the replacement
  // character in its place.
  dir.write("bad\xFF.mp4", "");
  auto listing = list_videos(dir.path().string());
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].name, "bad\xEF\xBF\xBD.mp4");
  EXPECT_EQ(listing->entries[0].path, real(dir.path()) + "/bad\xEF\xBF\xBD.mp4");
}

TEST(Listing, PathsAreRealPathsAndTheRootHasNoParent) {
  TempDir dir;
  populate(dir, {"inner/", "inner/clip.webm", "via -> inner"});
  struct Case {
    std::string requested;
    std::string path;
    std::optional<std::string> parent;
    std::string first_entry_path;
  };
  std::string top = real(dir.path());
  // The first case lists a link that resolves to `inner`. The second normalises ".." and a
  // trailing empty component. The root has no parent, and its entries vary between systems, so its
  // empty first_entry_path skips the entry check.
  std::vector<Case> cases = {
      {(dir / "via").string(), top + "/inner", top, top + "/inner/clip.webm"},
      {(dir / "inner" / ".." / "inner" / "").string(), top + "/inner", top, top + "/inner/clip.webm"},
      {"/", "/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto listing = list_videos(c.requested);
    ASSERT_TRUE(listing.ok()) << c.requested << ": " << listing.error().message;
    EXPECT_EQ(listing->path, c.path) << c.requested;
    EXPECT_EQ(listing->parent, c.parent) << c.requested;
    if (!c.first_entry_path.empty()) {
      ASSERT_FALSE(listing->entries.empty());
      EXPECT_EQ(listing->entries[0].path, c.first_entry_path);
    }
  }
  auto root = list_videos("/");
  ASSERT_TRUE(root.ok());
  // At the root, each entry path is "/" followed by the name, with no doubled slash.
  for (const auto& e : root->entries) EXPECT_EQ(e.path, "/" + e.name);
}

TEST(Listing, RelativePathsResolveAgainstTheCurrentFolder) {
  TempDir dir;
  populate(dir, {"sub/", "sub/a.avi"});
  auto previous = fs::current_path();
  // This changes the working directory of the whole process. It is restored before any ASSERT so
  // that a failure cannot leave it changed for later tests.
  fs::current_path(dir.path());
  auto listing = list_videos("sub");
  fs::current_path(previous);
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->path, real(dir / "sub"));
  EXPECT_EQ(shown(*listing), std::vector<std::string>{"a.avi"});
}

TEST(Listing, NoPathOrOnlyWhiteSpaceListsTheHomeFolder) {
  TempDir home;
  populate(home, {"Videos/", "home.mp4"});
  // HOME will name this link, and the expected path is real(home), so the home folder is reported
  // resolved.
  fs::create_symlink(home.path(), home / "alias");
  // For the rest of the test, USERPROFILE is unset and HOME names the alias.
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home_env("HOME", (home / "alias").string());
  TestApp t;
  // Covers a missing key, null, an empty string, ASCII white space and a string of non-ASCII white
  // space; each one lists the home folder.
  for (Json args : {Json::object(), Json{{"path", nullptr}}, Json{{"path", ""}}, Json{{"path", " \t\r\n"}},
                    Json{{"path", "\xE3\x80\x80\xC2\xA0"}}}) {
    auto outcome = t.call("list_videos", args);
    ASSERT_TRUE(outcome.answer && outcome.answer->ok) << args;
    Json reply = outcome.answer->json();
    EXPECT_EQ(reply["path"], real(home.path())) << args;
    EXPECT_EQ(reply["entries"].size(), 2u) << args;  // the link to home is no folder
  }
  // An empty path falls back to home here too. This command returns only the video, not the Videos
  // folder, as objects with the keys name, path and isDir.
  auto videos = t.call("list_folder_videos", {{"path", ""}});
  ASSERT_TRUE(videos.answer && videos.answer->ok);
  EXPECT_EQ(videos.answer->json()["entries"],
            Json::array({Json{{"name", "home.mp4"}, {"path", real(home.path()) + "/home.mp4"}, {"isDir", false}}}));
}

TEST(Listing, ReplyCarriesThePathTheParentAndTheEntries) {
  TempDir dir;
  populate(dir, {"one/", "two.mkv"});
  TestApp t;
  auto outcome = t.call("list_videos", {{"path", dir.path().string()}});
  ASSERT_TRUE(outcome.answer && outcome.answer->ok);
  std::string top = real(dir.path());
  // The reply holds canonical path and parent strings, and entries with camelCase isDir in sorted
  // order.
  EXPECT_EQ(outcome.answer->json(),
            (Json{{"path", top},
                  {"parent", real(dir.path().parent_path())},
                  {"entries", Json::array({Json{{"name", "one"}, {"path", top + "/one"}, {"isDir", true}},
                                           Json{{"name", "two.mkv"}, {"path", top + "/two.mkv"}, {"isDir", false}}})}}));
}

TEST(Listing, WhatIsNotAFolderIsRefused) {
  TempDir dir;
  populate(dir, {"file.mp4", "to-file -> file.mp4"});
  std::string file = real(dir / "file.mp4");
  struct Case {
    std::string requested;
    std::string error;
  };
  // A file and a link to that file are both refused with the resolved file path. A missing path
  // cannot be resolved, so its message carries the path as given. A leading space is not trimmed
  // when other text follows, so the message keeps the space after its prefix.
  std::vector<Case> cases = {
      {(dir / "file.mp4").string(), "不是目录：" + file},
      {(dir / "to-file").string(), "不是目录：" + file},
      {(dir / "missing").string(), "不是目录：" + (dir / "missing").string()},
      {" " + dir.path().string(), "不是目录： " + dir.path().string()},
  };
  TestApp t;
  for (const auto& c : cases) {
    // Both commands give the same refusal text for each case.
    for (const char* command : {"list_videos", "list_folder_videos"}) {
      auto outcome = t.call(command, {{"path", c.requested}});
      ASSERT_TRUE(outcome.answer) << command;
      EXPECT_FALSE(outcome.answer->ok) << command << " " << c.requested;
      EXPECT_EQ(outcome.answer->payload, c.error) << command;
    }
  }
}

// Replaces the folder calls for one test.
class ScopedDirectoryCalls {
 public:
  // The constructor saves the current calls before installing the replacements. The destructor
  // puts them back, so they are restored even when an ASSERT returns from the test early.
  explicit ScopedDirectoryCalls(DirectoryCalls calls) : saved_(directory_calls()) { directory_calls() = calls; }
  ~ScopedDirectoryCalls() { directory_calls() = saved_; }

 private:
  DirectoryCalls saved_;
};

TEST(Listing, AFolderTheSystemWillNotOpenIsAnError) {
  TempDir dir;
  // The opener fails with EACCES. The expected message appends the system's text for that code and
  // "(os error 13)".
  ScopedDirectoryCalls refuse({[](const char*) -> DIR* {
                                 errno = EACCES;
                                 return nullptr;
                               },
                               ::readdir});
  // Both listing functions must fail with the same message.
  for (auto listing : {list_videos(dir.path().string()), list_folder_videos(dir.path().string())}) {
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().message, "读取目录失败：Permission denied (os error 13)");
  }
}

// Yields the folder's real entries until `kept` have been read, then fails the way readdir does.
int g_reads_left = 0;
// Reads entries until the count runs out, then fails. Every name starting with '.' is skipped, so
// "." and ".." do not use up the count.
dirent* read_then_fail(DIR* folder) {
  for (;;) {
    dirent* entry = ::readdir(folder);
    if (entry == nullptr) return nullptr;
    if (entry->d_name[0] == '.') continue;
    // Uses a post-decrement: with 2 it returns two entries and then fails with EIO. If the folder
    // runs out first, readdir's null ends the listing normally.
    if (g_reads_left-- > 0) return entry;
    errno = EIO;
    return nullptr;
  }
}

TEST(Listing, AReadErrorEndsTheListingWithWhatWasRead) {
  TempDir dir;
  populate(dir, {"a.mp4", "b.mp4", "c.mp4", "d/"});
  ScopedDirectoryCalls failing({::opendir, read_then_fail});
  // The folder holds four entries, all of which list_videos shows, so the listing size equals
  // whatever number of entries were read before the failure.
  for (int kept : {0, 2}) {
    g_reads_left = kept;
    auto listing = list_videos(dir.path().string());
    // A read error after opening is not an error: the listing succeeds with what was read so far.
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    EXPECT_EQ(listing->entries.size(), static_cast<std::size_t>(kept));
  }
}

// The folder's entries without their types, as some file systems report them, followed by one
// entry that is gone by the time it is examined.
dirent* untyped_entries(DIR* folder) {
  // The static copy keeps the returned pointer valid after the call, the way readdir's own buffer
  // does.
  static dirent copy;
  static bool vanished_given = false;
  // Each real entry is returned with its type cleared to DT_UNKNOWN, which forces the listing to
  // examine the entry itself.
  if (dirent* entry = ::readdir(folder)) {
    copy = *entry;
    copy.d_type = DT_UNKNOWN;
    return &copy;
  }
  // The flag resets once the extra entry has been given, so each new listing sees "vanished.mp4"
  // exactly once.
  if (vanished_given) {
    vanished_given = false;
    return nullptr;
  }
  vanished_given = true;
  // A made-up "vanished.mp4" that does not exist on disk is returned after the real entries.
  copy = dirent{};
  copy.d_type = DT_UNKNOWN;
  std::strcpy(copy.d_name, "vanished.mp4");
  return &copy;
}

TEST(Listing, EntriesOfUnknownTypeAreExaminedAndVanishedOnesSkipped) {
  TempDir dir;
  populate(dir, {"folder/", "clip.mp4", "folder-link -> folder", "folder.mkv -> folder"});
  ScopedDirectoryCalls untyped({::opendir, untyped_entries});
  auto listing = list_videos(dir.path().string());
  ASSERT_TRUE(listing.ok());
  // The folder is shown as a folder, and the link to the folder is dropped. "folder.mkv" appears
  // as a file, and "vanished.mp4" is skipped.
  EXPECT_EQ(shown(*listing), (std::vector<std::string>{"folder/", "clip.mp4", "folder.mkv"}));
}

TEST(Listing, AtMostFiveHundredEntriesAfterSorting) {
  TempDir dir;
  std::vector<std::string> expected;
  // Creates v000 to V619 with alternating case, in descending order. Case is ignored when sorting,
  // so the first 500 in sorted order are 000 to 499, whatever order the folder is read in.
  for (int i = 619; i >= 0; --i) {
    std::string name = fmt::format("{}{:03}.mp4", i % 2 ? "V" : "v", i);
    dir.write(name, "");
  }
  for (int i = 0; i < 500; ++i) expected.push_back(fmt::format("{}{:03}.mp4", i % 2 ? "V" : "v", i));
  // Logging at info level without colour makes the captured lines exactly matchable.
  log::install(log::parse_filter("info"), log::ColorChoice::Never);
  CaptureStderr capture;
  auto listing = list_videos(dir.path().string());
  std::string logged = capture.finish();
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(shown(*listing), expected);
  EXPECT_NE(logged.find("INFO  kestrino_lib::files] files::list_videos: " + real(dir.path()) + "\n"),
            std::string::npos)
      << logged;
  // The count logged is the number kept after the cap, not the number read.
  EXPECT_NE(logged.find("kestrino_lib::files] files::list_videos: 500 entries\n"), std::string::npos) << logged;
}

TEST(ListingFolderVideos, VideosOnlyInNaturalOrder) {
  std::vector<FolderCase> cases = {
      {"numbers read as numbers", {"Ep2.mp4", "ep10.mp4", "EP1.mp4", "season/"}, {"EP1.mp4", "Ep2.mp4", "ep10.mp4"}},
      {"natural ties keep the listing order", {"a1.mp4", "A01.mp4", "a 1.mp4"}, {"a 1.mp4", "A01.mp4", "a1.mp4"}},
      {"the full stop sorts before digits", {"x1.mp4", "x.mp4"}, {"x.mp4", "x1.mp4"}},
      {"an overflowing run counts as zero", {"1.mp4", std::string(40, '9') + ".mp4"},
       {std::string(40, '9') + ".mp4", "1.mp4"}},
  };
  check_listings(cases, list_folder_videos);
}

TEST(ListingFolderVideos, SubFoldersLeaveRoomForFiveHundredVideos) {
  struct Case {
    int folders;
    int videos;
    std::size_t kept;
  };
  // Folders take none of the 500 places and never appear in the result. 500 folders with 1 video
  // keep 1, and 501 videos keep 500 with or without folders.
  for (const Case& c : std::vector<Case>{{500, 1, 1}, {600, 501, 500}, {0, 501, 500}}) {
    TempDir dir;
    for (int i = 0; i < c.folders; ++i) fs::create_directory(dir / fmt::format("d{}", i));
    for (int i = 0; i < c.videos; ++i) dir.write(fmt::format("clip{}.mp4", i), "");
    log::install(log::parse_filter("info"), log::ColorChoice::Never);
    CaptureStderr capture;
    auto listing = list_folder_videos(dir.path().string());
    std::string logged = capture.finish();
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(listing->entries.size(), c.kept) << c.folders << " folders";
    for (const auto& entry : listing->entries) EXPECT_FALSE(entry.is_dir);
    // The first 500 in listing order, then in natural order.
    EXPECT_EQ(listing->entries.front().name, "clip0.mp4");
    EXPECT_NE(logged.find(fmt::format("kestrino_lib::files] files::list_folder_videos: {} videos\n", c.kept)),
              std::string::npos)
        << logged;
  }
}

}  // namespace
}  // namespace kestrino
