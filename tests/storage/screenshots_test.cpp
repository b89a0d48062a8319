/*
 * Tests the screenshot store: mapping a video path and mark id to a capture path, finalizing an
 * incoming capture into an encrypted image, discarding captures, reading images back as data URLs
 * and saving edited images from data URLs. Every operation that takes a path needs the screenshots
 * folder to exist and the resolved path to lie inside it. Refusals are checked both for their
 * exact message and for leaving files on disk unchanged. The last tests drive the same operations
 * through the command table and check that reading commands reply from another thread.
 */
#include "storage/screenshots.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/commands.h"
#include "storage/envelope.h"
#include "storage/marks.h"
#include "storage_fixture.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

using testing::fail_writes_at;
using testing::names_in;
using testing::open_envelope_file;
using testing::read_file;
using testing::TestApp;
using testing::write_file;

// The refusal for a resolved path outside the screenshots folder, shared by finalize, discard and
// read_image; save_image_data has its own wording.
const std::string kOutside = "截图路径不在 Kestrino 数据目录内";
// The text for ENOENT that the program's errors carry, appended after each operation's own prefix.
const std::string kNoFile = "No such file or directory (os error 2)";

template <class T>
std::string message_of(const Result<T>& result) {
  // Success becomes the marker <ok>, so success and failure compare in a single EXPECT_EQ.
  return result ? "<ok>" : result.error().message;
}

class StorageScreenshots : public testing::DataDirTest {
 protected:
  // The video's screenshot folder, created by asking for a path in it.
  std::filesystem::path video_folder() {
    // screenshot_path creates the video folder as a side effect, and tests that write into that
    // folder rely on it.
    return std::filesystem::path(screenshot_path("/videos/clip.mp4", "m").value()).parent_path();
  }
};

TEST_F(StorageScreenshots, PathIsTheVideoFolderAndTheSafeMarkId) {
  struct Case {
    std::string id;
    std::string name;
  };
  // Characters outside the kept set become underscores one per character, not per byte: the
  // two-character id gives two underscores and the four trailing bytes give one. Dots are replaced
  // too, so ".." cannot climb out, and an empty id leaves just the extension.
  std::vector<Case> cases = {
      {"mark-lx3k9a-1b", "mark-lx3k9a-1b.png"}, {"a/b c", "a_b_c.png"}, {"笔记", "__.png"},
      {"", ".png"},                             {"..", "__.png"},         {"x\xF0\x9F\x8E\xAC", "x_.png"},
  };
  auto folder = screenshots() / video_key("/videos/clip.mp4");
  for (const auto& c : cases) {
    EXPECT_EQ(screenshot_path("/videos/clip.mp4", c.id).value(), (folder / c.name).string()) << c.id;
  }
  // Computing paths creates the folder but no file in it.
  EXPECT_EQ(names_in(folder), std::set<std::string>{}) << "no file is created";
  // An empty video path is accepted and gets a folder of its own.
  ASSERT_TRUE(screenshot_path("", "m"));
  EXPECT_TRUE(std::filesystem::is_directory(screenshots() / video_key(""))) << "an empty video path has a folder too";
}

// Videos whose paths differ only in letter case capture into folders of their own, and neither into
// the folder that earlier versions shared between them, where the marks of both still point.
TEST_F(StorageScreenshots, CaseTwinsCaptureIntoTheirOwnFolders) {
  // Real files are written so that the two spellings name distinct existing videos.
  auto upper = temp.write("v/Clip.mp4", "x").string();
  auto lower = temp.write("v/clip.mp4", "y").string();
  auto upper_folder = std::filesystem::path(screenshot_path(upper, "m").value()).parent_path();
  auto lower_folder = std::filesystem::path(screenshot_path(lower, "m").value()).parent_path();
  // The case-folded key names the shared folder. An image placed there remains readable and
  // writable, so marks that still point at it keep working.
  auto shared = screenshots() / case_folded_video_key(upper);
  EXPECT_NE(upper_folder, lower_folder);
  EXPECT_NE(upper_folder, shared);
  EXPECT_NE(lower_folder, shared);
  EXPECT_EQ(upper_folder, screenshots() / video_key(upper));

  auto older = shared / "old.png";
  write_file(older, encrypt_local("older shot").value());
  // read_image decrypts the stored envelope and base64-encodes the plaintext; save_image_data then
  // re-encrypts the replacement in place.
  EXPECT_EQ(read_image(older.string()).value(), "data:image/png;base64,b2xkZXIgc2hvdA==");
  ASSERT_TRUE(save_image_data(older.string(), "data:,YW5ub3RhdGVk"));
  EXPECT_EQ(open_envelope_file(older), "annotated");
}

TEST_F(StorageScreenshots, FolderThatCannotBeCreatedIsReported) {
  // A regular file sitting where the screenshots folder belongs makes folder creation fail with
  // EEXIST.
  write_file(screenshots(), "a file");
  EXPECT_EQ(message_of(screenshot_path("/v.mp4", "m")), "创建截图目录失败：File exists (os error 17)");
}

// None of these four creates the screenshots folder: each refuses before it looks at its own path.
TEST_F(StorageScreenshots, EveryPathCommandNeedsTheScreenshotsFolder) {
  std::string expected = "截图目录不存在：" + kNoFile;
  std::string path = (screenshots() / "k" / "m.png").string();
  EXPECT_EQ(message_of(finalize_screenshot(path + ".incoming.png", path)), expected);
  EXPECT_EQ(message_of(discard_screenshot_temp(path)), expected);
  EXPECT_EQ(message_of(read_image(path)), expected);
  EXPECT_EQ(message_of(save_image_data(path, "AAAA")), expected);
}

TEST_F(StorageScreenshots, FinalizeStoresTheCaptureEncryptedAndRemovesIt) {
  auto target = video_folder() / "m.png";
  auto source = target.string() + ".incoming.png";
  write_file(source, "png bytes");
  ASSERT_TRUE(finalize_screenshot(source, target.string()));
  EXPECT_EQ(open_envelope_file(target), "png bytes");
  // After finalize the capture is gone and only the encrypted target remains in the folder.
  EXPECT_EQ(names_in(video_folder()), std::set<std::string>{"m.png"});
}

TEST_F(StorageScreenshots, FinalizeRefusesWithoutTouchingAnything) {
  auto folder = video_folder();
  auto target = (folder / "m.png").string();
  write_file(target, encrypt_local("old").value());
  auto outside = temp.write("capture.png", "outside");
  struct Case {
    std::string source;
    std::string target;
    std::string message;
  };
  // These cases cover a source or target outside the store, an empty target, a target with no file
  // name, a missing target folder and a missing capture. The last case goes through the marks
  // folder, which does not exist, so it fails on resolving the folder before containment is
  // judged.
  std::vector<Case> cases = {
      {outside.string(), target, kOutside},
      {target + ".incoming.png", outside.string(), kOutside},
      {target + ".incoming.png", "", "截图路径无效"},
      {target + ".incoming.png", "/", "截图路径无效"},
      {target + ".incoming.png", (folder / "missing" / "m.png").string(), "截图目录无效：" + kNoFile},
      {target + ".incoming.png", target, "读取临时截图失败：" + kNoFile},
      {(folder / ".." / ".." / "marks" / "x.png").string(), target, "截图目录无效：" + kNoFile},
  };
  // Both files are checked after every case, so a refusal that touched either one shows up at that
  // case.
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(finalize_screenshot(c.source, c.target)), c.message) << c.source << " → " << c.target;
    EXPECT_EQ(open_envelope_file(target), "old");
    EXPECT_EQ(read_file(outside), "outside");
  }
}

TEST_F(StorageScreenshots, FinalizeOfAScreenshotOntoItselfKeepsIt) {
  auto folder = video_folder();
  auto target = folder / "m.png";
  write_file(target, "plain capture");
  // Source and target are the same file here, so removing the source after the write must not
  // delete the result.
  ASSERT_TRUE(finalize_screenshot(target.string(), target.string()));
  EXPECT_EQ(open_envelope_file(target), "plain capture");

  // The same file reached by another spelling survives too.
  auto other_spelling = folder / ".." / folder.filename() / "m.png";
  ASSERT_TRUE(finalize_screenshot(other_spelling.string(), target.string()));
  EXPECT_TRUE(std::filesystem::exists(target));
  // The second finalize encrypts the already encrypted file once more, so two layers are removed
  // to reach the capture.
  EXPECT_EQ(decrypt_local(open_envelope_file(target).value()).value(), "plain capture");
}

TEST_F(StorageScreenshots, FinalizeDoesNotFollowACaptureLinkOutOfTheFolder) {
  auto folder = video_folder();
  auto secret = temp.write("secret.txt", "not a picture");
  auto source = folder / "m.png.incoming.png";
  std::filesystem::create_symlink(secret, source);
  // The capture is opened without following a link as its last component, which fails with ELOOP,
  // so a planted link cannot pull an outside file into the store.
  EXPECT_EQ(message_of(finalize_screenshot(source.string(), (folder / "m.png").string())),
            "读取临时截图失败：Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(std::filesystem::exists(folder / "m.png"));
  EXPECT_EQ(read_file(secret), "not a picture");
}

TEST_F(StorageScreenshots, FailedFinalizeStillRemovesTheCapture) {
  auto target = video_folder() / "m.png";
  auto source = target.string() + ".incoming.png";
  write_file(source, "png");
  // Fails the rename step of every write; here the only write is the encrypted target.
  fail_writes_at(WriteStep::Rename, EIO);
  auto message = message_of(finalize_screenshot(source, target.string()));
  EXPECT_EQ(message, "加密截图失败：原子替换失败 " + target.string() + ": Input/output error (os error 5)");
  // Even with the write failed, the capture is removed and no temporary file is left, so the
  // folder ends empty.
  EXPECT_TRUE(names_in(video_folder()).empty());
}

TEST_F(StorageScreenshots, ContainmentComparesWholeResolvedComponents) {
  auto folder = video_folder();
  // screenshots2 shares the string prefix of screenshots but is a different path component, so
  // only a component-wise comparison rejects it.
  std::filesystem::create_directories(temp / "Kestrino" / "screenshots2");
  // Created so that the marks path resolves and is refused as lying outside, not as a missing
  // folder.
  std::filesystem::create_directories(marks_folder());
  // The escape link sits inside the folder but resolves outside the store.
  std::filesystem::create_directory_symlink(temp.path(), folder / "escape");
  struct Case {
    std::filesystem::path path;
    bool inside;
  };
  std::vector<Case> cases = {
      {folder / "a.png", true},
      {screenshots() / "a.png", true},
      {folder / ".." / folder.filename() / "a.png", true},
      {folder / ".." / ".." / "marks" / "a.png", false},
      {temp / "Kestrino" / "screenshots2" / "a.png", false},
      {folder / "escape" / "a.png", false},
  };
  for (const auto& c : cases) {
    // Discarding a file that does not exist succeeds for inside paths, so this answer depends only
    // on containment.
    std::string message = message_of(discard_screenshot_temp(c.path.string()));
    EXPECT_EQ(message, c.inside ? "<ok>" : kOutside) << c.path;
    std::string image_message = message_of(save_image_data(c.path.string(), "data:,AAAA"));
    EXPECT_EQ(image_message, c.inside ? "<ok>" : "图片路径不在 Kestrino 数据目录内") << c.path;
  }
}

TEST_F(StorageScreenshots, DiscardRemovesTheCaptureAndIgnoresWhatIsGone) {
  auto capture = video_folder() / "m.png.incoming.png";
  write_file(capture, "png");
  EXPECT_TRUE(discard_screenshot_temp(capture.string()));
  EXPECT_FALSE(std::filesystem::exists(capture));
  // A second discard of the same path also succeeds: a file that is already gone is not an error.
  EXPECT_TRUE(discard_screenshot_temp(capture.string()));
  // An empty path is refused as invalid before any resolution.
  EXPECT_EQ(message_of(discard_screenshot_temp("")), "截图路径无效");
}

TEST_F(StorageScreenshots, ReadImageAnswersADataUrlOfThePlaintext) {
  auto folder = video_folder();
  // The length of 5 keeps the embedded NUL byte in the plaintext.
  write_file(folder / "a.png", encrypt_local(std::string("\x89PNG\0", 5)).value());
  EXPECT_EQ(read_image((folder / "a.png").string()).value(), "data:image/png;base64,iVBORwA=");

  struct Case {
    std::string name;
    std::string mime;
  };
  // The MIME type follows the extension regardless of case: jpg and jpeg give image/jpeg, while
  // any other extension, or none, falls back to image/png.
  std::vector<Case> cases = {{"b.JPEG", "image/jpeg"}, {"c.jpg", "image/jpeg"}, {"d.gif", "image/png"},
                             {"e", "image/png"},       {"f.Jpg", "image/jpeg"}};
  for (const auto& c : cases) {
    write_file(folder / c.name, encrypt_local("abc").value());
    EXPECT_EQ(read_image((folder / c.name).string()).value(), "data:" + c.mime + ";base64,YWJj") << c.name;
  }
}

TEST_F(StorageScreenshots, ReadImageOfAPlainFileStoresItEncrypted) {
  auto path = video_folder() / "plain.png";
  write_file(path, "abc");
  // Reading a plaintext image returns its bytes and also rewrites the file as an envelope.
  EXPECT_EQ(read_image(path.string()).value(), "data:image/png;base64,YWJj");
  EXPECT_EQ(open_envelope_file(path), "abc");
}

TEST_F(StorageScreenshots, ReadImageFailures) {
  auto folder = video_folder();
  write_file(marks_folder() / "x.json", "{}");
  // Only the envelope marker, with nothing after it, so decryption reports an incomplete file.
  write_file(folder / "bad.png", "KNENC1");
  EXPECT_EQ(message_of(read_image((folder / "missing.png").string())), "截图文件不存在：" + kNoFile);
  // A real file under the marks folder still lies outside the screenshots store.
  EXPECT_EQ(message_of(read_image((marks_folder() / "x.json").string())), kOutside);
  EXPECT_EQ(message_of(read_image((folder / "bad.png").string())),
            "读取图片失败：解密文件失败 " + std::filesystem::canonical(folder / "bad.png").string() + ": 加密文件不完整");
}

TEST_F(StorageScreenshots, SaveImageDataDecodesStrictBase64AfterTheFirstComma) {
  auto path = video_folder() / "m.png";
  struct Case {
    std::string url;
    std::string stored;
  };
  // Everything up to the first comma is ignored, and a string with no comma is decoded whole;
  // "data:," stores an empty image.
  std::vector<Case> cases = {
      {"data:image/png;base64,AAAA", std::string(3, '\0')},
      {"AAAA", std::string(3, '\0')},
      {"not a data url,YWJj", "abc"},
      {"data:,YQ==", "a"},
      {"data:,YWI=", "ab"},
      {"data:,", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_image_data(path.string(), c.url)) << c.url;
    EXPECT_EQ(open_envelope_file(path), c.stored) << c.url;
  }
}

TEST_F(StorageScreenshots, SaveImageDataRefusesLooseBase64AndKeepsTheOldImage) {
  auto path = video_folder() / "m.png";
  write_file(path, encrypt_local("old").value());
  // Strict decoding refuses a second comma, missing or short padding, a last symbol with unused
  // bits set, whitespace, the URL-safe alphabet, excess padding, a length that is not a multiple
  // of four, data after padding and non-ASCII bytes.
  std::vector<std::string> refused = {"data:,YWJj,",  "data:,YQ",   "data:,YQ=",  "data:,YR==",      "data:,YW I=",
                                      "data:,YWJ\n",  "data:,Y===", "data:,====", "data:,YW-_",      "data:,YWJjZ",
                                      "data:,YWJ=YWJj", "data:,YQ==YQ==", "data:,\x9e\xa8\xb5\xc2", "data:,YWJ\xc3\xa9"};
  for (const auto& url : refused) {
    std::string message = message_of(save_image_data(path.string(), url));
    // rfind at position 0 is a starts-with test, so only the prefix of each message is fixed.
    EXPECT_EQ(message.rfind("图片数据无效：", 0), 0u) << url << " → " << message;
    EXPECT_EQ(open_envelope_file(path), "old");
  }
  // The offending byte is given in decimal with its offset in the text after the comma: '!' is
  // byte 33 at offset 4.
  EXPECT_EQ(message_of(save_image_data(path.string(), "data:,YWJj!")), "图片数据无效：invalid byte 33, offset 4");
  EXPECT_EQ(message_of(save_image_data(path.string(), "data:,YR==")), "图片数据无效：invalid last symbol 82, offset 1");
  EXPECT_EQ(message_of(save_image_data(path.string(), "data:,YQ")), "图片数据无效：invalid length 2");
  EXPECT_EQ(message_of(save_image_data(path.string(), "data:,\x9e\xa8\xb5\xc2")),
            "图片数据无效：invalid byte 158, offset 0");
}

TEST_F(StorageScreenshots, SaveImageDataFolderAndWriteFailures) {
  auto folder = video_folder();
  EXPECT_EQ(message_of(save_image_data((folder / "missing" / "m.png").string(), "AAAA")), "图片目录无效：" + kNoFile);
  EXPECT_EQ(message_of(save_image_data("/", "AAAA")), "图片路径无效");
  fail_writes_at(WriteStep::CreateTemporary, ENOSPC);
  std::string message = message_of(save_image_data((folder / "m.png").string(), "AAAA"));
  // The temporary name is a leading dot, the target's name, a dot and a varying suffix, so only
  // the prefix up to the suffix is checked.
  EXPECT_EQ(message.rfind("保存图片失败：创建临时文件失败 " + (folder / ".m.png.").string(), 0), 0u) << message;
}

TEST_F(StorageScreenshots, CaptureRoadThroughTheCommandTable) {
  TestApp app;
  auto target = app.call("screenshot_path", Json{{"videoPath", "/videos/clip.mp4"}, {"markId", "m 1"}});
  ASSERT_TRUE(target.answer && target.answer->ok);
  // json() parses the payload, which for a path is a JSON string.
  std::string path = target.answer->json().get<std::string>();
  // "m 1" is sanitized to m_1 on the way through the command.
  EXPECT_EQ(std::filesystem::path(path).filename(), "m_1.png");
  write_file(path + ".incoming.png", "frame");

  auto finalized = app.call("finalize_screenshot", Json{{"source", path + ".incoming.png"}, {"target", path}});
  ASSERT_TRUE(finalized.answer);
  // A successful finalize carries no value, so its payload is JSON null.
  EXPECT_EQ(finalized.answer->payload, "null");

  auto image = app.call("read_image", Json{{"path", path}});
  ASSERT_TRUE(image.answer && image.answer->ok);
  EXPECT_EQ(image.answer->json(), "data:image/png;base64,ZnJhbWU=");

  auto saved = app.call("save_image_data", Json{{"path", path}, {"dataUrl", "data:image/png;base64,!"}});
  ASSERT_TRUE(saved.answer);
  EXPECT_FALSE(saved.answer->ok);
  // The '!' is the first byte after the comma, hence offset 0.
  EXPECT_EQ(saved.answer->payload, "图片数据无效：invalid byte 33, offset 0");
}

// Reading a stored file can take a while (a screenshot may be hundreds of megabytes): the
// reading commands answer from the blocking pool, never from the thread that called them.
TEST_F(StorageScreenshots, StoredFilesAreReadOffTheCallingThread) {
  TestApp app;
  auto path = screenshot_path("/videos/clip.mp4", "m").value();
  write_file(path, "frame");
  // An empty marks list is saved so that load_marks has a document to read.
  ASSERT_TRUE(save_marks("/videos/clip.mp4", {}));
  struct Case {
    std::string command;
    Json args;
  };
  std::vector<Case> cases = {{"read_image", {{"path", path}}}, {"load_marks", {{"videoPath", "/videos/clip.mp4"}}}};
  for (const auto& c : cases) {
    std::mutex mutex;
    std::optional<std::thread::id> answered_on;
    // The reply may run on a pool thread while the test thread polls, so the recorded thread id is
    // guarded by the mutex.
    Reply reply([&](bool ok, std::string payload) {
      EXPECT_TRUE(ok) << payload;
      std::lock_guard lock(mutex);
      answered_on = std::this_thread::get_id();
    });
    ASSERT_TRUE(invoke_handler(CommandCall{c.command, c.args, &app.app, reply}));
    // The answer is not required on return: the host is pumped until the reply has run, for at
    // most 30 seconds.
    ASSERT_TRUE(app.host.pump_until(
        [&] {
          std::lock_guard lock(mutex);
          return answered_on.has_value();
        },
        std::chrono::seconds(30)))
        << c.command;
    // The test thread both invoked the handler and pumped the host, so a reply on any other thread
    // came from off the calling thread.
    EXPECT_NE(*answered_on, std::this_thread::get_id()) << c.command;
  }
}

}  // namespace
}  // namespace kestrino
