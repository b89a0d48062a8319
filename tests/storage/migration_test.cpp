/*
 * Tests migrate_local_data, which walks the marks and screenshots folders of the data directory,
 * encrypts plaintext documents and images in place, deletes stale temporary files and returns
 * counts with one error line per failed file. Each test lays out files under the fixture's
 * temporary APPDATA folder, runs the migration and checks the bytes on disk with helpers that
 * decrypt envelopes independently of the program. Write fault hooks either fail one write step or
 * start a concurrent save at the moment the migration creates its temporary file. This exposes the
 * order of read, temporary write and rename. Reports are compared as JSON text, so key order
 * matters.
 */
#include "storage/migration.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <atomic>
#include <future>
#include <thread>

#include "storage/envelope.h"
#include "storage/marks.h"
#include "storage/screenshots.h"
#include "storage_fixture.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

using testing::names_in;
using testing::open_envelope_file;
using testing::read_file;
using testing::TestApp;
using testing::write_file;

// Adds nothing to DataDirTest: each test gets its own temporary data directory, and the write
// fault hook is cleared when the fixture is destroyed.
class StorageMigration : public testing::DataDirTest {};

// Folds success and failure into one string, so one EXPECT_EQ covers both: a failed migration
// yields its error message in place of report JSON.
std::string report_text(const Result<MigrationReport>& report) {
  return report ? write_migration_report(*report) : report.error().message;
}

// Sets the file's last-write time `age` before now (negative: in the future).
void set_age(const std::filesystem::path& path, std::chrono::seconds age) {
  // A negative age moves the time forward, since subtracting a negative duration adds it.
  auto when = std::chrono::system_clock::now() - age;
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Index 0 is the access time and index 1 the modification time; both get the same value, and
  // flag 0 follows a link to its target.
  timespec times[2];
  // Splits the nanosecond count into seconds and remainder; for example 5000000007 ns gives tv_sec
  // 5 and tv_nsec 7.
  times[0].tv_sec = times[1].tv_sec = since_epoch / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = since_epoch % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Without any data directory the migration succeeds with zero counts and no errors.
TEST_F(StorageMigration, NothingToDoWithoutADataDirectory) {
  EXPECT_EQ(report_text(migrate_local_data()), R"({"marks":0,"screenshots":0,"errors":[]})");
}

TEST_F(StorageMigration, PlaintextNotesDocumentsWithTheExactExtensionAreEncrypted) {
  // B.json already holds an envelope, so it is neither counted nor rewritten.
  std::string envelope = encrypt_local("B").value();
  write_file(marks_folder() / "A.json", "A");
  write_file(marks_folder() / "B.json", envelope);
  write_file(marks_folder() / "C.txt", "C");
  write_file(marks_folder() / "D.JSON", "D");
  write_file(marks_folder() / ".json", "E");
  write_file(marks_folder() / "k.corrupt-17.json", "F");
  write_file(marks_folder() / ".k.json.0123456789abcdef.tmp", "G");
  // Only this leftover is aged five hours; the one written next keeps the current time and counts
  // as a save that may still be in progress.
  set_age(marks_folder() / ".k.json.0123456789abcdef.tmp", std::chrono::hours(5));
  write_file(marks_folder() / ".k.json.fedcba9876543210.tmp", "H");

  // The count of two is A.json and k.corrupt-17.json. The match is on the exact lowercase .json
  // suffix after a non-empty name, so C.txt, D.JSON and the bare .json are left as they are.
  EXPECT_EQ(report_text(migrate_local_data()), R"({"marks":2,"screenshots":0,"errors":[]})");
  EXPECT_EQ(open_envelope_file(marks_folder() / "A.json"), "A");
  EXPECT_EQ(open_envelope_file(marks_folder() / "k.corrupt-17.json"), "F");
  EXPECT_EQ(read_file(marks_folder() / "B.json"), envelope);
  EXPECT_EQ(read_file(marks_folder() / "C.txt"), "C");
  EXPECT_EQ(read_file(marks_folder() / "D.JSON"), "D");
  EXPECT_EQ(read_file(marks_folder() / ".json"), "E");
  EXPECT_FALSE(std::filesystem::exists(marks_folder() / ".k.json.0123456789abcdef.tmp")) << "a stale save leftover";
  EXPECT_EQ(read_file(marks_folder() / ".k.json.fedcba9876543210.tmp"), "H") << "a save may still be writing it";

  // A second run finds nothing in plaintext and reports zeros, so running the migration again
  // changes nothing.
  EXPECT_EQ(report_text(migrate_local_data()), R"({"marks":0,"screenshots":0,"errors":[]})");
}

TEST_F(StorageMigration, ScreenshotTreeIsWalkedAndStaleTemporaryFilesGo) {
  auto key = screenshots() / "key";
  write_file(key / "m1.png", "one");
  write_file(key / "sub" / "m2.png", "two");
  write_file(key / "shot.PNG", "upper");
  write_file(key / "notes.txt", "text");
  struct Stale {
    std::string name;
    std::chrono::seconds age;
    bool deleted;
  };
  // The ages bracket the staleness cutoff: one hour or more is deleted, ten minutes or thirty
  // seconds is kept, and a time three hours in the future is kept as well. Any name ending in .tmp
  // qualifies, even the bare .tmp.
  std::vector<Stale> temporaries = {
      {"m3.png.incoming.png", std::chrono::hours(2), true},
      {"m4.png.incoming.png", std::chrono::minutes(10), false},
      {"m5.png.incoming.png", std::chrono::hours(1), true},
      {"m6.png.incoming.png", -std::chrono::hours(3), false},
      {".m1.png.0123456789abcdef.tmp", std::chrono::hours(2), true},
      {".tmp", std::chrono::hours(2), true},
      {"young.tmp", std::chrono::seconds(30), false},
  };
  for (const auto& t : temporaries) {
    write_file(key / t.name, "plain");
    set_age(key / t.name, t.age);
  }

  // The count of two is m1.png and sub/m2.png: the walk descends into subfolders, skips the
  // uppercase .PNG, and never counts .incoming.png captures even though they end in .png.
  EXPECT_EQ(report_text(migrate_local_data()), R"({"marks":0,"screenshots":2,"errors":[]})");
  EXPECT_EQ(open_envelope_file(key / "m1.png"), "one");
  EXPECT_EQ(open_envelope_file(key / "sub" / "m2.png"), "two");
  EXPECT_EQ(read_file(key / "shot.PNG"), "upper");
  EXPECT_EQ(read_file(key / "notes.txt"), "text");
  for (const auto& t : temporaries) {
    EXPECT_EQ(std::filesystem::exists(key / t.name), !t.deleted) << t.name;
    if (!t.deleted) {
      EXPECT_EQ(read_file(key / t.name), "plain") << t.name << " is never encrypted";
    }
  }
}

// Links that stay inside the store are followed, and a folder reached twice is walked once; a link
// that leads out of it, to a folder or a file, is left alone, and nothing behind it is encrypted or
// deleted.
TEST_F(StorageMigration, LinksAreFollowedOnlyWhileTheyStayInside) {
  auto key = screenshots() / "key";
  write_file(key / "m1.png", "one");
  write_file(screenshots() / "other" / "m3.png", "three");
  // This link points back at the screenshots root and forms a cycle, which the walk must still
  // finish.
  std::filesystem::create_directory_symlink(screenshots(), key / "up");
  // This link reaches the other folder a second time, yet m3.png adds only one to the count.
  std::filesystem::create_directory_symlink(screenshots() / "other", key / "inner");

  auto outside = temp / "elsewhere";
  write_file(outside / "m2.png", "two");
  write_file(outside / "old.png.incoming.png", "capture");
  write_file(outside / ".x.png.0123456789abcdef.tmp", "leftover");
  write_file(temp / "picture.png", "picture");
  write_file(temp / "old.tmp", "someone's file");
  write_file(temp / "notes.json", "{}");
  // Aged five hours, these files would be deleted if the walk reached them, so their survival
  // shows that it did not.
  for (const auto& stale : {outside / "old.png.incoming.png", outside / ".x.png.0123456789abcdef.tmp", temp / "old.tmp"}) {
    set_age(stale, std::chrono::hours(5));
  }
  std::filesystem::create_directory_symlink(outside, key / "linked");
  // This link leads to the temporary folder that holds the data directory itself, so it reaches
  // the store again by a path from outside.
  std::filesystem::create_directory_symlink(temp.path(), screenshots() / "temp");
  std::filesystem::create_symlink(temp / "picture.png", key / "picture.png");
  std::filesystem::create_symlink(temp / "old.tmp", key / "old.tmp");
  std::filesystem::create_directories(marks_folder());
  std::filesystem::create_symlink(temp / "notes.json", marks_folder() / "notes.json");
  // A dangling link is passed over without an error, as the empty errors list requires.
  std::filesystem::create_symlink(temp / "gone.png", key / "dangling.png");

  // Two images count, m1.png and other/m3.png; nothing reached through an outward link is counted.
  EXPECT_EQ(report_text(migrate_local_data()), R"({"marks":0,"screenshots":2,"errors":[]})");
  EXPECT_EQ(open_envelope_file(key / "m1.png"), "one");
  EXPECT_EQ(open_envelope_file(screenshots() / "other" / "m3.png"), "three");
  EXPECT_EQ(read_file(outside / "m2.png"), "two");
  EXPECT_EQ(read_file(outside / "old.png.incoming.png"), "capture");
  EXPECT_EQ(read_file(outside / ".x.png.0123456789abcdef.tmp"), "leftover");
  EXPECT_EQ(read_file(temp / "picture.png"), "picture");
  EXPECT_EQ(read_file(temp / "old.tmp"), "someone's file");
  EXPECT_EQ(read_file(temp / "notes.json"), "{}");
  // Each link is still a link afterward, so the migration neither replaced nor deleted it.
  for (const auto& link : {key / "picture.png", key / "old.tmp", marks_folder() / "notes.json", key / "dangling.png"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
  }
}

// The marks and screenshots folders themselves may be links to folders elsewhere: they are the
// store, and what lies in them is migrated.
TEST_F(StorageMigration, LinkedStoreFoldersAreMigrated) {
  write_file(temp / "notes-store" / "a.json", "{}");
  write_file(temp / "shot-store" / "key" / "m.png", "shot");
  // Only the data directory is created, so the two store folders can be created as links instead
  // of real folders.
  std::filesystem::create_directories(data());
  std::filesystem::create_directory_symlink(temp / "notes-store", marks_folder());
  std::filesystem::create_directory_symlink(temp / "shot-store", screenshots());
  EXPECT_EQ(report_text(migrate_local_data()), R"({"marks":1,"screenshots":1,"errors":[]})");
  EXPECT_EQ(open_envelope_file(temp / "notes-store" / "a.json"), "{}");
  EXPECT_EQ(open_envelope_file(temp / "shot-store" / "key" / "m.png"), "shot");
}

TEST_F(StorageMigration, FailuresOfSingleFilesAreReportedAndTheRestIsHandled) {
  // A folder with a document's name cannot be read as a file: it produces an error line, and the
  // walk continues past it.
  std::filesystem::create_directories(marks_folder() / "folder.json");
  write_file(marks_folder() / "ok.json", "ok");
  auto stuck = screenshots() / "key" / "stuck.png";
  write_file(stuck, "stuck");
  write_file(screenshots() / "key" / "fine.png", "fine");
  // Fails only the rename for stuck.png, after its read and temporary write have succeeded, so its
  // plaintext must survive untouched.
  testing::fail_writes_at(WriteStep::Rename, EROFS, stuck);

  auto report = migrate_local_data();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->marks, 1u);
  EXPECT_EQ(report->screenshots, 1u);
  // Errors come marks first, each as the path, a colon and the failure text; the rename failure
  // carries the path a second time inside its message.
  EXPECT_EQ(report->errors,
            (std::vector<std::string>{
                (marks_folder() / "folder.json").string() + ": Is a directory (os error 21)",
                stuck.string() + ": 原子替换失败 " + stuck.string() + ": Read-only file system (os error 30)"}));
  EXPECT_EQ(read_file(stuck), "stuck");
  EXPECT_EQ(open_envelope_file(screenshots() / "key" / "fine.png"), "fine");
}

// A command that stores a file while the migration is replacing the same file must not have its
// newer content overwritten by the migration's older copy.
TEST_F(StorageMigration, ACommandWriteDuringTheMigrationIsNotLost) {
  auto shot = std::filesystem::path(screenshot_path("/v.mp4", "m").value());
  write_file(shot, "old plaintext");
  // Assigned by the hook while the migration is running, and read only after migrate_local_data
  // returns.
  std::future<Result<void>> command;
  // The command's own write passes through this hook too, possibly before `command` is assigned:
  // only the first caller (the migration) may start it.
  std::atomic<bool> started{false};
  set_write_fault_hook([&](WriteStep step, const std::filesystem::path& target) {
    // exchange sets the flag and returns its old value, so only the first call at CreateTemporary
    // for this file starts the save.
    if (step == WriteStep::CreateTemporary && target == shot && !started.exchange(true)) {
      // The migration has read the old content and is writing it back: the page saves an
      // annotation now, from another thread, and gets a chance to finish first.
      command = std::async(std::launch::async, [&] { return save_image_data(shot.string(), "data:,bmV3"); });
      // The bounded wait keeps a save that blocks on the migration from deadlocking the test;
      // either way the final check requires the saved content to win.
      command.wait_for(std::chrono::milliseconds(300));
    }
    return 0;
  });
  auto report = migrate_local_data();
  // valid() shows that the hook fired for this file, and get() then waits for the save if it is
  // still running.
  ASSERT_TRUE(command.valid());
  EXPECT_TRUE(command.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->screenshots, 1u);
  // The newer save survives instead of the old plaintext that the migration had read.
  EXPECT_EQ(open_envelope_file(shot), "new");
}

// The migration reads without the store lock: a save of the very document it is migrating goes
// through while the migration is between its read and its rename, and the newer save stays.
TEST_F(StorageMigration, ASaveIsNotHeldWhileTheMigrationReads) {
  auto document = marks_file_path("/v.mp4").value();
  write_file(document, R"({"version":1,"videoPath":"/v.mp4","marks":[]})");
  std::atomic<bool> started{false};
  bool saved_meanwhile = false;
  set_write_fault_hook([&](WriteStep step, const std::filesystem::path& target) {
    if (step == WriteStep::CreateTemporary && target == document && !started.exchange(true)) {
      auto save = std::async(std::launch::async, [] {
        return save_marks("/v.mp4", {Mark{"new", 1.0, "00:00:01:00", "", std::nullopt}});
      });
      // A save waiting on a lock held across this step would never finish.
      saved_meanwhile = save.wait_for(std::chrono::seconds(60)) == std::future_status::ready && save.get();
    }
    return 0;
  });
  auto report = migrate_local_data();
  ASSERT_TRUE(report);
  EXPECT_TRUE(saved_meanwhile);
  // Read back through the program's own loader, which must see the saved single mark and not the
  // empty list that the migration read.
  auto marks = load_marks("/v.mp4");
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 1u);
  EXPECT_EQ(marks->front().id, "new");
}

TEST_F(StorageMigration, CommandRepliesTheReportInItsOrder) {
  write_file(marks_folder() / "a.json", "{}");
  TestApp app;
  auto outcome = app.call("migrate_local_data");
  ASSERT_TRUE(outcome.answer);
  EXPECT_TRUE(outcome.answer->ok);
  // The reply payload is the report JSON with its keys in the order marks, screenshots, errors.
  EXPECT_EQ(outcome.answer->payload, R"({"marks":1,"screenshots":0,"errors":[]})");

  // With APPDATA, XDG_DATA_HOME and HOME cleared, and USERPROFILE already cleared by the fixture,
  // no data directory can be located, so the reply has ok false and the error text as payload.
  testing::ScopedEnv no_appdata("APPDATA", std::nullopt), no_xdg("XDG_DATA_HOME", std::nullopt),
      no_home("HOME", std::nullopt);
  auto failed = app.call("migrate_local_data");
  ASSERT_TRUE(failed.answer);
  EXPECT_FALSE(failed.answer->ok);
  EXPECT_EQ(failed.answer->payload, "无法定位 %APPDATA%");
}

}  // namespace
}  // namespace kestrino
