/*
 * Tests read_local_file, which answers a file's plaintext whether the file holds an encrypted
 * envelope or plain bytes. Envelope files are decrypted and left untouched. Plain files under the
 * data directory are rewritten as envelopes on their first read. Files elsewhere, or read when no
 * data directory can be located, stay plain. A failed rewrite only logs a warning, and read or
 * decrypt failures give messages naming the path exactly as passed.
 */
#include "storage/local_file.h"

#include <gtest/gtest.h>

#include "storage/envelope.h"
#include "storage_fixture.h"

namespace kestrino {
namespace {

using testing::CaptureStderr;
using testing::fail_writes_at;
using testing::open_envelope_file;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Adds nothing to DataDirTest: every test builds on its temp, data() and screenshots() paths.
class StorageLocalFile : public testing::DataDirTest {};

// Gives "<ok>" for a success, so an unexpected success shows as a readable mismatch instead of
// reading error() from a value.
std::string message_of(const Result<std::string>& result) { return result ? "<ok>" : result.error().message; }

TEST_F(StorageLocalFile, EnvelopeIsDecryptedAndLeftAsItIs) {
  auto path = screenshots() / "k" / "a.png";
  write_file(path, encrypt_local("picture").value());
  std::string before = read_file(path);
  EXPECT_EQ(read_local_file(path.string()).value(), "picture");
  // Matching bytes before and after show that reading an envelope neither re-encrypts nor rewrites
  // it.
  EXPECT_EQ(read_file(path), before);
}

TEST_F(StorageLocalFile, PlaintextInsideTheDataDirectoryIsStoredEncryptedOnFirstRead) {
  auto path = screenshots() / "k" / "a.png";
  write_file(path, "plain picture");
  // Reached through a link and "..", the file is still recognised as stored.
  std::filesystem::create_directory_symlink(screenshots() / "k", temp / "link");
  EXPECT_EQ(read_local_file((temp / "link" / ".." / "k" / "a.png").string()).value(), "plain picture");
  // After the read through the link, the stored file opens as an envelope holding the same
  // plaintext.
  EXPECT_EQ(open_envelope_file(path), "plain picture");
  // This second read goes through decryption and still answers the original text.
  EXPECT_EQ(read_local_file(path.string()).value(), "plain picture");
}

TEST_F(StorageLocalFile, PlaintextOutsideTheDataDirectoryStaysPlain) {
  write_file(data() / "inside.txt", "x");  // the data directory exists
  auto path = temp / "Kestrino2" / "a.png";  // a sibling whose name merely begins the same
  write_file(path, "outside");
  // The file stays plain, so the inside test cannot be a bare string-prefix match on the directory
  // name.
  EXPECT_EQ(read_local_file(path.string()).value(), "outside");
  EXPECT_EQ(read_file(path), "outside");
}

TEST_F(StorageLocalFile, PlaintextIsReturnedWhenTheDataDirectoryCannotBeLocated) {
  auto path = temp / "a.png";
  write_file(path, "plain");
  ScopedEnv no_appdata("APPDATA", std::nullopt), no_xdg("XDG_DATA_HOME", std::nullopt), no_home("HOME", std::nullopt);
  // With all three variables unset, the read still answers the plaintext instead of failing.
  EXPECT_EQ(read_local_file(path.string()).value(), "plain");
  EXPECT_EQ(read_file(path), "plain");
}

TEST_F(StorageLocalFile, FailedReStoreWarnsAndStillAnswersThePlaintext) {
  auto path = screenshots() / "k" / "a.png";
  write_file(path, "plain");
  // The rename step of the atomic write fails with EROFS, so the re-store fails after its
  // temporary file is written.
  fail_writes_at(WriteStep::Rename, EROFS);
  testing::log_warnings();
  CaptureStderr capture;
  EXPECT_EQ(read_local_file(path.string()).value(), "plain");
  std::string logged = capture.finish();
  // Both halves of the warning name the canonical path, not the path as given.
  std::string canonical = std::filesystem::canonical(path).string();
  EXPECT_NE(logged.find("迁移本地文件加密失败 " + canonical + ": 原子替换失败 " + canonical +
                        ": Read-only file system (os error 30)"),
            std::string::npos)
      << logged;
  // The failed re-store leaves the original plaintext in place.
  EXPECT_EQ(read_file(path), "plain");
}

TEST_F(StorageLocalFile, ReadAndDecryptFailuresNameThePathAsGiven) {
  auto magic_only = temp.write("magic", "KNENC1").string();
  auto short_body = temp.write("short", "KNENC1" + std::string(14, 'x')).string();
  auto missing = (temp / "missing.png").string();
  EXPECT_EQ(message_of(read_local_file(magic_only)), "解密文件失败 " + magic_only + ": 加密文件不完整");
  EXPECT_EQ(message_of(read_local_file(short_body)), "解密文件失败 " + short_body + ": 解密失败：文件损坏或密钥不匹配");
  EXPECT_EQ(message_of(read_local_file(missing)),
            "读取文件失败 " + missing + ": No such file or directory (os error 2)");
  // Four bytes are shorter than the six-byte envelope prefix, so they are returned as plain data.
  // The three cases above show that a bare prefix, a short body and a missing file each give their
  // own message.
  EXPECT_EQ(read_local_file(temp.write("tiny", "KNEN").string()).value(), "KNEN");
}

}  // namespace
}  // namespace kestrino
