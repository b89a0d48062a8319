/*
 * Tests marks storage. It covers video_key and case_folded_video_key, which name a video's
 * document file, and load_marks and save_marks, which read and write encrypted documents under
 * marks_folder(). Documents under the case-folded key are shown only for the video their stored
 * videoPath refers to. Plain documents are encrypted on load, unreadable ones are renamed aside
 * with a line on stderr, and failed saves keep the previous file. Further tests drive
 * read_marks_arg and the command table, checking error wording and that nesting past
 * kJsonDepthLimit is refused for every command taking marks.
 */
#include "storage/marks.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/json_text.h"
#include "base/text.h"
#include "storage/envelope.h"
#include "storage_fixture.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

using testing::CaptureStderr;
using testing::fail_writes_at;
using testing::names_in;
using testing::open_envelope_file;
using testing::read_file;
using testing::ScopedEnv;
using testing::TestApp;
using testing::write_file;

class StorageMarks : public testing::DataDirTest {
 protected:
  // The file save_marks writes for a video: its key plus ".json" in marks_folder(). Tests use it
  // to plant or inspect documents.
  std::filesystem::path document_of(const std::string& video) { return marks_folder() / (video_key(video) + ".json"); }
};

// Computes SHA-256 with libsodium as 64 lower-case hex characters, so expected keys do not come
// from the code under test.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// One mark has no screenshot and one has it, so both written forms are covered.
const std::vector<Mark> kMarks = {Mark{"m1", 1.25, "00:00:01 #31", "note", std::nullopt},
                                  Mark{"m2", 3, "00:00:03 #75", "", std::string("/shots/m2.png")}};

// The key hashes the resolved path's bytes as they are: paths that differ in letter case (or in
// bytes that are not text) are other files here. A 0xFF byte, which no text holds, goes first, so
// that no key can be the older key of another path.
TEST_F(StorageMarks, VideoKeyHashesTheResolvedPathAsItIs) {
  EXPECT_EQ(video_key("/Clips/ΟΔΟΣ.MP4"), sha256_hex("\xFF/Clips/ΟΔΟΣ.MP4"));
  EXPECT_EQ(video_key(""), sha256_hex("\xFF"));
  EXPECT_NE(video_key("/v/Clip.mp4"), video_key("/v/clip.mp4"));
  EXPECT_NE(video_key("/v/\xFE.mp4"), video_key("/v/\xFD.mp4"));
  EXPECT_NE(video_key(" a.mp4"), video_key("a.mp4"));
  for (const std::string path : {"/v/clip.mp4", "/v/Clip.mp4", "", "/v/\xFE.mp4"}) {
    EXPECT_NE(video_key(path), case_folded_video_key(path)) << path;
    EXPECT_NE(video_key(path), case_folded_video_key(unicode_lower(path))) << path;
  }

  // Two files differing only in letter case sit side by side. The link and the ".." spelling
  // resolve to the same canonical path and key, and the twin does not.
  auto video = temp.write("Videos/Clip.mp4", "x");
  auto twin = temp.write("Videos/clip.mp4", "y");
  std::filesystem::create_symlink(video, temp / "link.mp4");
  std::string expected = sha256_hex("\xFF" + std::filesystem::canonical(video).string());
  EXPECT_EQ(video_key(video.string()), expected);
  EXPECT_EQ(video_key((temp / "link.mp4").string()), expected);
  EXPECT_EQ(video_key((temp / "Videos" / ".." / "Videos" / "Clip.mp4").string()), expected);
  EXPECT_NE(video_key(twin.string()), expected);
}

// The key under which earlier versions stored notes: the lower-cased resolved path.
TEST_F(StorageMarks, CaseFoldedKeyHashesTheLowerCasedResolvedPath) {
  // Missing files are hashed as given, lower-cased by the full Unicode mapping with final sigma.
  EXPECT_EQ(case_folded_video_key("/Clips/ΟΔΟΣ 2.MP4"), sha256_hex("/clips/οδος 2.mp4"));
  EXPECT_EQ(case_folded_video_key("/Clips/ΟΔΟΣ.MP4"), sha256_hex("/clips/οδοσ.mp4"))
      << "'.' is case-ignorable: not a word end";
  // Under the full Unicode mapping, 'İ' lower-cases to 'i' followed by a combining dot above.
  EXPECT_EQ(case_folded_video_key("/clips/İ.mkv"), sha256_hex("/clips/i\xCC\x87.mkv"));
  EXPECT_EQ(case_folded_video_key("D:\\Clips\\A.MP4"), case_folded_video_key("d:\\clips\\a.mp4"));
  // Paths are not trimmed: a leading space stays in the hashed text and changes the key.
  EXPECT_EQ(case_folded_video_key(""), sha256_hex(""));
  EXPECT_EQ(case_folded_video_key(" a.mp4"), sha256_hex(" a.mp4"));
  EXPECT_NE(case_folded_video_key(" a.mp4"), case_folded_video_key("a.mp4"));

  // Existing files are hashed by their resolved path, however they are reached.
  auto video = temp.write("Videos/Clip.mp4", "x");
  std::filesystem::create_symlink(video, temp / "link.mp4");
  std::string canonical = std::filesystem::canonical(video).string();
  std::string expected = sha256_hex(unicode_lower(canonical));
  EXPECT_EQ(case_folded_video_key(video.string()), expected);
  EXPECT_EQ(case_folded_video_key((temp / "link.mp4").string()), expected);
  EXPECT_EQ(case_folded_video_key((temp / "Videos" / ".." / "Videos" / "Clip.mp4").string()), expected);
  // Keys are always 64 hex characters, fit for a file name.
  EXPECT_EQ(case_folded_video_key(video.string()).size(), 64u);
}

TEST_F(StorageMarks, VideosWhosePathsDifferOnlyInLetterCaseKeepTheirOwnNotes) {
  auto upper = temp.write("v/Clip.mp4", "x").string();
  auto lower = temp.write("v/clip.mp4", "y").string();
  std::vector<Mark> upper_marks = {Mark{"u", 1, "t", "upper", std::nullopt}};
  std::vector<Mark> lower_marks = {Mark{"l", 2, "t", "lower", std::nullopt}};
  ASSERT_TRUE(save_marks(upper, upper_marks));
  ASSERT_TRUE(save_marks(lower, lower_marks));
  EXPECT_EQ(load_marks(upper).value(), upper_marks);
  EXPECT_EQ(load_marks(lower).value(), lower_marks);
  // CLIP.mp4 lower-cases like both files, yet names no file, so it finds no document.
  EXPECT_EQ(load_marks(temp.path().string() + "/v/CLIP.mp4").value(), std::vector<Mark>{}) << "no such file";
}

// Documents that earlier versions stored under the case-folded key hold the path they were saved
// for: they are shown for that video, however it is reached, and for no other.
TEST_F(StorageMarks, OlderDocumentIsReadOnlyForTheVideoItWasSavedFor) {
  auto upper = temp.write("v/Clip.mp4", "x").string();
  auto lower = temp.write("v/clip.mp4", "y").string();
  std::filesystem::create_symlink(upper, temp / "v" / "link.mp4");
  std::string link = (temp / "v" / "link.mp4").string();
  std::string missing_upper = "/nowhere/Clip.mp4", missing_lower = "/nowhere/clip.mp4";
  struct Case {
    std::string saved_for;   // the document's videoPath
    std::string key_of;      // the video whose case-folded key names the document
    std::string owner;       // a path of the video it belongs to
    std::string stranger;    // its case twin
  };
  // A document saved for the link but keyed by the real file still belongs to that file. Missing
  // files are compared as given, without resolving.
  std::vector<Case> cases = {
      {upper, upper, upper, lower},
      {link, upper, upper, lower},
      {upper, upper, link, lower},
      {lower, lower, lower, upper},
      {missing_upper, missing_upper, missing_upper, missing_lower},
      {missing_lower, missing_lower, missing_lower, missing_upper},
  };
  const std::vector<Mark> older = {Mark{"old", 1, "t", "older note", std::string("/shots/old.png")}};
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so documents from the previous case cannot be read.
    std::filesystem::remove_all(marks_folder());
    auto document = marks_folder() / (case_folded_video_key(c.key_of) + ".json");
    // The older document is planted as an envelope under the case-folded name, and its bytes are
    // kept for the final comparison.
    write_file(document, encrypt_local(write_mark_document(MarkDocument{1, c.saved_for, older})).value());
    std::string bytes = read_file(document);
    EXPECT_EQ(load_marks(c.owner).value(), older) << c.saved_for << " as " << c.owner;
    EXPECT_EQ(load_marks(c.stranger).value(), std::vector<Mark>{}) << c.saved_for << " as " << c.stranger;

    // The stranger's save writes a file under its own video_key and does not touch or claim the
    // older document.
    ASSERT_TRUE(save_marks(c.stranger, {}));
    EXPECT_EQ(load_marks(c.owner).value(), older) << "the stranger's save leaves it";
    // The owner's save goes to its own video_key file. From then on loads read that file instead
    // of the older one.
    ASSERT_TRUE(save_marks(c.owner, kMarks));
    EXPECT_EQ(load_marks(c.owner).value(), kMarks);
    EXPECT_EQ(load_marks(c.stranger).value(), std::vector<Mark>{});
    EXPECT_EQ(read_file(document), bytes) << "the older document stays as it was";
  }
}

TEST_F(StorageMarks, OlderPlaintextDocumentIsEncryptedOnlyByItsOwnVideo) {
  std::string plain = R"({"version":1,"videoPath":"/nowhere/Clip.mp4","marks":[]})";
  auto document = marks_folder() / (case_folded_video_key("/nowhere/Clip.mp4") + ".json");
  write_file(document, plain);
  // The stranger lower-cases to the same file name but is refused by videoPath, and its load
  // leaves the plain bytes as they were.
  EXPECT_EQ(load_marks("/nowhere/clip.mp4").value(), std::vector<Mark>{});
  EXPECT_EQ(read_file(document), plain);
  EXPECT_EQ(load_marks("/nowhere/Clip.mp4").value(), std::vector<Mark>{});
  // Only the owner's load wraps the plain document in an envelope.
  EXPECT_EQ(open_envelope_file(document), plain);
}

TEST_F(StorageMarks, LoadingANeverSavedVideoCreatesNothing) {
  EXPECT_EQ(load_marks("/videos/new.mp4").value(), std::vector<Mark>{});
  // A load that finds nothing creates no data directory.
  EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(StorageMarks, BlankVideoPathsAreRefused) {
  // The full-width and no-break spaces show that blankness is judged by Unicode whitespace. The
  // refusal comes before the data directory is touched.
  for (std::string blank : {"", "   ", "\t\n", "\u3000\u00a0"}) {
    EXPECT_EQ(load_marks(blank).error().message, "视频路径为空") << blank;
    EXPECT_EQ(save_marks(blank, kMarks).error().message, "视频路径为空") << blank;
  }
  EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(StorageMarks, SavedDocumentIsThePrettyTextInAnEnvelope) {
  ASSERT_TRUE(save_marks(" /videos/a.mp4", kMarks));
  auto path = document_of(" /videos/a.mp4");
  EXPECT_EQ(open_envelope_file(path),
            write_mark_document(MarkDocument{1, " /videos/a.mp4", kMarks}));
  EXPECT_EQ(load_marks(" /videos/a.mp4").value(), kMarks);

  // Saving an empty list writes a document with empty marks instead of removing the file. A single
  // name in the folder shows no temporary file is left behind.
  ASSERT_TRUE(save_marks(" /videos/a.mp4", {}));
  EXPECT_EQ(open_envelope_file(path), "{\n  \"version\": 1,\n  \"videoPath\": \" /videos/a.mp4\",\n  \"marks\": []\n}");
  EXPECT_EQ(names_in(marks_folder()), std::set<std::string>{path.filename().string()});
}

TEST_F(StorageMarks, PlaintextDocumentIsEncryptedWithItsBytesUnchanged) {
  // A positional document with an unknown member and a trailing newline is read as it is.
  std::string plain = "[ 7 , \"v\" , [ {\"id\":\"a\",\"timestamp\":1,\"timecode\":\"t\",\"note\":\"n\",\"x\":{\"y\":[1]}} ] ]\n";
  auto path = document_of("/v.mp4");
  write_file(path, plain);
  EXPECT_EQ(load_marks("/v.mp4").value(), (std::vector<Mark>{Mark{"a", 1, "t", "n", std::nullopt}}));
  // Encryption on load wraps the exact bytes. Only a later save rewrites the document in the
  // pretty form, dropping unknown members.
  EXPECT_EQ(open_envelope_file(path), plain);

  ASSERT_TRUE(save_marks("/v.mp4", load_marks("/v.mp4").value()));
  EXPECT_EQ(open_envelope_file(path).value().find("\"x\""), std::string::npos) << "unknown members are not kept";
}

TEST_F(StorageMarks, FailedReStoreOfAPlaintextDocumentOnlyWarns) {
  std::string plain = R"({"version":1,"videoPath":"/v.mp4","marks":[]})";
  auto path = document_of("/v.mp4");
  write_file(path, plain);
  fail_writes_at(WriteStep::Rename, EROFS);
  testing::log_warnings();
  CaptureStderr capture;
  EXPECT_EQ(load_marks("/v.mp4").value(), std::vector<Mark>{});
  std::string logged = capture.finish();
  // Unlike the local-file warning, this one names the document path as built, which is not
  // resolved.
  EXPECT_NE(logged.find("迁移笔记加密失败 " + path.string() + ": 原子替换失败 " + path.string() +
                        ": Read-only file system (os error 30)"),
            std::string::npos)
      << logged;
  EXPECT_EQ(read_file(path), plain);
}

TEST_F(StorageMarks, UnreadableDocumentsAreSetAsideAndReportedOnStandardError) {
  struct Case {
    std::string content;
    std::string failure;  // "decrypt" or "parse"
    std::string reason;
  };
  // Empty and non-JSON files fail parsing. Envelopes too short for their body fail decryption, and
  // a valid envelope holding a duplicate field fails parsing after decryption.
  std::vector<Case> cases = {
      {"", "parse", "EOF while parsing a value at line 1 column 0"},
      {"abc", "parse", "expected value at line 1 column 1"},
      {"KNENC1" + std::string(10, 'x'), "decrypt", "加密文件不完整"},
      {"KNENC1" + std::string(20, 'x'), "decrypt", "解密失败：文件损坏或密钥不匹配"},
      {R"({"version":-1,"videoPath":"v","marks":[]})", "parse", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {encrypt_local(R"({"version":1,"videoPath":"v","marks":[{"id":"a","id":"b"}]})").value(), "parse",
       "duplicate field `id` at line 1 column 54"},
  };
  auto path = document_of("/v.mp4");
  std::string key = video_key("/v.mp4");
  for (const auto& c : cases) {
    std::filesystem::remove_all(marks_folder());
    write_file(path, c.content);
    CaptureStderr capture;
    EXPECT_EQ(load_marks("/v.mp4").value(), std::vector<Mark>{});
    std::string line = capture.finish();

    auto names = names_in(marks_folder());
    ASSERT_EQ(names.size(), 1u) << c.reason;
    std::string moved = *names.begin();
    // The moved file is named by the key, ".corrupt-", a positive number with no leading zero, and
    // ".json". Its content is kept byte for byte.
    EXPECT_TRUE(std::regex_match(moved, std::regex(key + R"(\.corrupt-[1-9][0-9]*\.json)"))) << moved;
    EXPECT_EQ(read_file(marks_folder() / moved), c.content);
    // One exact line is written per failure, naming the failure kind, the document, the reason and
    // where it went.
    EXPECT_EQ(line, "Kestrino: failed to " + c.failure + " " + path.string() + " (" + c.reason + "); moved to " +
                        (marks_folder() / moved).string() + "\n");
  }
}

TEST_F(StorageMarks, FailedSaveKeepsThePreviousDocument) {
  ASSERT_TRUE(save_marks("/v.mp4", kMarks));
  auto path = document_of("/v.mp4");
  // Flushing the temporary file fails with EIO. The error message starts with the temporary-file
  // write failure in marks_folder() / "." (checked as a prefix with rfind at 0).
  fail_writes_at(WriteStep::Flush, EIO);
  auto result = save_marks("/v.mp4", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("写入临时文件失败 " + (marks_folder() / ".").string(), 0), 0u)
      << result.error().message;
  EXPECT_EQ(load_marks("/v.mp4").value(), kMarks);
  // One file in the folder shows the temporary file is removed and the previous document kept.
  EXPECT_EQ(names_in(marks_folder()).size(), 1u);
}

TEST_F(StorageMarks, MarksFolderThatCannotBeCreatedIsReported) {
  // A regular file where the data directory belongs makes folder creation fail with EEXIST (17).
  // Loading still answers an empty list.
  write_file(data(), "a file where the data directory belongs");
  EXPECT_EQ(save_marks("/v.mp4", kMarks).error().message,
            "创建数据目录失败 " + marks_folder().string() + ": File exists (os error 17)");
  EXPECT_EQ(load_marks("/v.mp4").value(), std::vector<Mark>{});
}

TEST_F(StorageMarks, DocumentThatCannotBeReadIsAnError) {
  auto path = document_of("/v.mp4");
  // A directory in the document's place gives a read error with EISDIR. It is not moved aside like
  // unreadable content.
  std::filesystem::create_directories(path);
  EXPECT_EQ(load_marks("/v.mp4").error().message,
            "读取笔记失败 " + path.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(StorageMarks, DataDirectoryThatCannotBeLocatedIsReported) {
  ScopedEnv no_appdata("APPDATA", std::nullopt), no_xdg("XDG_DATA_HOME", std::nullopt), no_home("HOME", std::nullopt);
  // The message names %APPDATA% even though HOME and XDG_DATA_HOME are also unset.
  EXPECT_EQ(load_marks("/v.mp4").error().message, "无法定位 %APPDATA%");
  EXPECT_EQ(save_marks("/v.mp4", kMarks).error().message, "无法定位 %APPDATA%");
}

// ---- The marks argument ----

std::string read_arg(const std::variant<Json, RawPayload>& arguments) {
  // Builds a call with a reply that does nothing, and returns either the compact reply text or the
  // error message, so both outcomes compare as strings.
  CommandCall call{"save_marks", arguments, nullptr, Reply([](bool, std::string) {})};
  auto marks = read_marks_arg(call, "save_marks", "marks");
  return marks ? write_marks_reply(*marks) : marks.error().message;
}

TEST(StorageMarksArgument, AcceptsObjectsAndPositionalArrays) {
  // Object and array marks mix in one list. Unknown members and null screenshots are dropped, and
  // 18446744073709551615 becomes the double 1.8446744073709552e+19.
  EXPECT_EQ(read_arg(Json::parse(R"({"marks":[]})")), "[]");
  EXPECT_EQ(read_arg(Json::parse(R"({"marks":[{"id":"a","timestamp":2,"timecode":"t","note":"n","x":1},)"
                                 R"(["b",0.1,"t","n"],["c",1e300,"t","n",null],["d",-1,"t","n","s"],)"
                                 R"({"id":"e","timestamp":18446744073709551615,"timecode":"t","note":"n","screenshot":null}]})")),
            R"([{"id":"a","timestamp":2.0,"timecode":"t","note":"n"},{"id":"b","timestamp":0.1,"timecode":"t","note":"n"},)"
            R"({"id":"c","timestamp":1e+300,"timecode":"t","note":"n"},)"
            R"({"id":"d","timestamp":-1.0,"timecode":"t","note":"n","screenshot":"s"},)"
            R"({"id":"e","timestamp":1.8446744073709552e+19,"timecode":"t","note":"n"}])");
}

TEST(StorageMarksArgument, RefusalsAreArgumentErrors) {
  const std::string prefix = "invalid args `marks` for command `save_marks`: ";
  struct Case {
    std::string args;
    std::string inner;
  };
  // Every refusal carries the prefix naming the argument and command. A top-level array has no
  // key, and a bytes payload is refused outright.
  std::vector<Case> cases = {
      {R"({})", "command save_marks missing required key marks"},
      {R"([])", "command save_marks missing required key marks"},
      {R"({"marks":null})", "invalid type: null, expected a sequence"},
      {R"({"marks":{"id":"a"}})", "invalid type: map, expected a sequence"},
      {R"({"marks":["a"]})", "invalid type: string \"a\", expected struct Mark"},
      {R"({"marks":[{"id":"a","timestamp":1,"timecode":"t"}]})", "missing field `note`"},
      {R"({"marks":[{"id":1,"timestamp":1,"timecode":"t","note":"n"}]})", "invalid type: integer `1`, expected a string"},
      {R"({"marks":[{"id":"a","timestamp":null,"timecode":"t","note":"n"}]})", "invalid type: null, expected f64"},
      {R"({"marks":[{"id":"a","timestamp":"1","timecode":"t","note":"n"}]})", "invalid type: string \"1\", expected f64"},
      {R"({"marks":[{"id":"a","timestamp":1,"timecode":"t","note":"n","screenshot":2.5}]})",
       "invalid type: floating point `2.5`, expected a string"},
      {R"({"marks":[["a",1,"t"]]})", "invalid length 3, expected struct Mark with 4 or 5 elements"},
      {R"({"marks":[["a",1,"t","n",null,null]]})", "invalid length 6, expected struct Mark with 4 or 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_arg(Json::parse(c.args)), prefix + c.inner) << c.args;
  EXPECT_EQ(read_arg(RawPayload{1}),
            prefix + "command save_marks expected a value for key marks but the IPC call used a bytes payload");
}

// Nesting is refused at the reader's depth limit before the argument is written out again, however
// deep it goes, for every command that takes marks.
TEST(StorageMarksArgument, NestingPastTheDepthLimitIsRefusedBeforeAnyWalk) {
  TestApp t;
  auto nested = [](std::size_t depth) {
    // Parsed from text, which takes no recursion, so the test itself survives any depth.
    return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  struct Case {
    std::size_t depth;
    std::string inner;
  };
  // At exactly kJsonDepthLimit, reading reaches the mark and fails on its type. One level deeper,
  // and at 100000, reading stops at the depth limit.
  std::vector<Case> cases = {
      {kJsonDepthLimit, "invalid type: sequence, expected a string"},
      {kJsonDepthLimit + 1, "recursion limit exceeded"},
      {100000, "recursion limit exceeded"},
  };
  for (const std::string command : {"save_marks", "export_markdown", "export_pdf"}) {
    for (const auto& c : cases) {
      // Marks go in last: a member added after them would copy them, recursively, as the
      // object's members move (the page channel's own depth check keeps the page from that).
      Json args = Json::object();
      args["videoPath"] = "/v.mp4";
      args["target"] = "/nowhere/n.md";
      args["marks"] = nested(c.depth);
      // Each command must answer with the marks error, whatever its other arguments would need.
      auto outcome = t.call(command, std::move(args));
      ASSERT_TRUE(outcome.answer) << command << " " << c.depth;
      EXPECT_EQ(outcome.answer->payload, "invalid args `marks` for command `" + command + "`: " + c.inner)
          << command << " " << c.depth;
    }
  }
}

// ---- Through the command table ----

TEST_F(StorageMarks, CommandsSaveAndLoadThroughTheTable) {
  TestApp app;
  // The save mixes array and object marks through the table. The answer payload is JSON null.
  auto saved = app.call("save_marks", Json::parse(R"({"videoPath":"/v.mp4","marks":[["a",12,"t","n"],)"
                                                  R"({"id":"b","timestamp":1e-6,"timecode":"u","note":"q\"","screenshot":"/s.png"}]})"));
  ASSERT_TRUE(saved.answer && saved.answer->ok) << (saved.answer ? saved.answer->payload : "no answer");
  EXPECT_EQ(saved.answer->payload, "null");

  auto loaded = app.call("load_marks", Json{{"videoPath", "/v.mp4"}});
  ASSERT_TRUE(loaded.answer && loaded.answer->ok);
  // The loaded marks come back in the compact reply form, normalised: 12 as "12.0", 1e-6
  // unchanged.
  EXPECT_EQ(loaded.answer->payload,
            R"([{"id":"a","timestamp":12.0,"timecode":"t","note":"n"},)"
            R"({"id":"b","timestamp":1e-6,"timecode":"u","note":"q\"","screenshot":"/s.png"}])");
}

TEST_F(StorageMarks, CommandArgumentErrorsWriteNothing) {
  TestApp app;
  // With both arguments missing, the error names videoPath.
  auto neither = app.call("save_marks", Json::object());
  ASSERT_TRUE(neither.answer);
  EXPECT_EQ(neither.answer->payload,
            "invalid args `videoPath` for command `save_marks`: command save_marks missing required key videoPath");

  auto no_note = app.call("save_marks", Json::parse(R"({"videoPath":"/v.mp4","marks":[{"id":"a","timestamp":1,"timecode":"t"}]})"));
  ASSERT_TRUE(no_note.answer);
  EXPECT_FALSE(no_note.answer->ok);
  EXPECT_EQ(no_note.answer->payload, "invalid args `marks` for command `save_marks`: missing field `note`");
  // A marks error answers not-ok and creates no data directory.
  EXPECT_FALSE(std::filesystem::exists(data()));

  // A blank path reaches load_marks and gives the blank-path message through the table too.
  auto blank = app.call("load_marks", Json{{"videoPath", " "}});
  ASSERT_TRUE(blank.answer);
  EXPECT_EQ(blank.answer->payload, "视频路径为空");
}

}  // namespace
}  // namespace kestrino
