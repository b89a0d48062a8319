/*
 * Exercises command dispatch through TestApp and the test host. The tests cover several rules.
 * Names must match exactly. Every command in the table answers, even when its body fails. Argument
 * errors name the first bad key and stop the call before any dialog opens or any data is stored.
 * Paths holding a NUL byte, and arguments nested past the JSON limit, are refused per key, while
 * over-deep unknown members change nothing. A separate test checks that a Reply whose value has no
 * JSON form is answered as an error.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

using testing::ScopedEnv;
using testing::TestApp;

// Checks that the call was handled, answered and failed, and returns its payload. A missing answer
// yields a placeholder so the comparison fails visibly instead of reading an empty optional.
std::string error_text(const testing::CallOutcome& outcome) {
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.has_value());
  if (!outcome.answer) return "<no answer>";
  EXPECT_FALSE(outcome.answer->ok) << outcome.answer->payload;
  return outcome.answer->payload;
}

// Same checks for a successful call, returning the payload as JSON; a missing answer becomes the
// JSON string "<no answer>".
Json success(const testing::CallOutcome& outcome) {
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.has_value());
  if (!outcome.answer) return "<no answer>";
  EXPECT_TRUE(outcome.answer->ok) << outcome.answer->payload;
  return outcome.answer->json();
}

TEST(Dispatch, NamesMatchWholeAndCaseSensitively) {
  TestApp t;
  // Near misses: a table name with a trailing space, a wrong-case name, an empty name, a
  // pipe-joined pair, and a name that differs by one letter.
  for (const char* name : {"list_video", "LOAD_MARKS", "data_dir ", "", "shell|version"}) {
    auto outcome = t.call(name);
    // An unknown name is left unhandled and gets no answer at all, rather than an error answer.
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer.has_value()) << name;
  }
  // The not-found message places the name between "Command" and "not found".
  EXPECT_EQ(command_not_found("list_video"), "Command list_video not found");
}

TEST(Dispatch, EveryNameOfTheTableIsHandled) {
  TestApp t;
  // Commands that locate the data folder resolve it under a path that does not exist.
  ScopedEnv appdata("APPDATA", "/nonexistent-kestrino-data");
  // A raw payload makes every arm with arguments fail on its first key without running a body.
  for (const char* name :
       {"data_dir", "home_directory", "initial_video", "runtime_mpv_options", "frontend_log", "file_exists",
        "path_is_dir", "list_videos", "list_folder_videos", "load_marks", "save_marks", "screenshot_path",
        "finalize_screenshot", "discard_screenshot_temp", "read_image", "save_image_data", "export_markdown",
        "export_pdf", "video_surface_id", "video_surface_rect", "pick_save_path", "pick_video_file",
        "video_frame_times"}) {
    // pick_folder, migrate_local_data and announcements_fetch are not in this list; the
    // body-failure test below calls them.
    auto outcome = testing::call_command(t.app, t.host, name, RawPayload{0});
    EXPECT_TRUE(outcome.handled) << name;
    EXPECT_TRUE(outcome.answer.has_value()) << name;
  }
}

TEST(Dispatch, FirstBadArgumentInReadingOrderFailsTheCall) {
  TestApp t;
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // The cases reveal the reading order. pick_save_path reports defaultName before kind. export_pdf
  // reports the missing marks even though target is the wrong type, so marks is read before
  // target.
  std::vector<Case> cases = {
      {"file_exists", Json::object(),
       "invalid args `path` for command `file_exists`: command file_exists missing required key path"},
      {"save_marks", Json::object(),
       "invalid args `videoPath` for command `save_marks`: command save_marks missing required key videoPath"},
      {"list_videos", {{"path", 3}},
       "invalid args `path` for command `list_videos`: invalid type: integer `3`, expected a string"},
      {"screenshot_path", {{"videoPath", "/v.mp4"}},
       "invalid args `markId` for command `screenshot_path`: command screenshot_path missing required key markId"},
      {"export_pdf", {{"videoPath", "/v.mp4"}, {"target", 1}},
       "invalid args `marks` for command `export_pdf`: command export_pdf missing required key marks"},
      {"pick_save_path", {{"defaultName", "a.pdf"}},
       "invalid args `kind` for command `pick_save_path`: command pick_save_path missing required key kind"},
      {"pick_save_path", Json::object(),
       "invalid args `defaultName` for command `pick_save_path`: command pick_save_path missing required key "
       "defaultName"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(t.call(c.name, c.args)), c.error) << c.name << c.args;
  // The chooser stays unasked, so arguments are validated before any dialog request.
  EXPECT_TRUE(t.host.chooser_requests.empty()) << "an argument error must not open a dialog";
}

TEST(Dispatch, SmallCommandsAnswer) {
  TestApp t;
  testing::TempDir dir;
  auto file = dir.write("clip.txt", "x");
  ScopedEnv appdata("APPDATA", "/data/roaming");
  ScopedEnv profile("USERPROFILE", "/home/someone");

  // data_dir reads no arguments, so even a raw payload succeeds, and the result is APPDATA
  // followed by "/Kestrino".
  EXPECT_EQ(success(t.call("data_dir", RawPayload{})), "/data/roaming/Kestrino");
  EXPECT_EQ(success(t.call("home_directory")), "/home/someone");
  // file_exists is true only for a regular file, not for a directory or an empty path; path_is_dir
  // below is the mirror image.
  EXPECT_EQ(success(t.call("file_exists", {{"path", file.string()}})), true);
  EXPECT_EQ(success(t.call("file_exists", {{"path", dir.path().string()}})), false);
  EXPECT_EQ(success(t.call("file_exists", {{"path", ""}})), false);
  EXPECT_EQ(success(t.call("path_is_dir", {{"path", dir.path().string()}})), true);
  EXPECT_EQ(success(t.call("path_is_dir", {{"path", file.string()}})), false);
  EXPECT_EQ(success(t.call("path_is_dir", {{"path", ""}})), false);
  EXPECT_EQ(success(t.call("frontend_log", {{"message", ""}})), nullptr);
  // An unknown key alone is ignored and the answer is null.
  EXPECT_EQ(success(t.call("video_surface_id", {{"anything", 1}})), nullptr);
}

TEST(Dispatch, DataDirFailsWithoutAnyHomeVariable) {
  TestApp t;
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // With APPDATA, USERPROFILE, XDG_DATA_HOME and HOME all unset, data_dir fails, and the exact
  // error text is compared.
  EXPECT_EQ(error_text(t.call("data_dir")), "无法定位 %APPDATA%");
}

TEST(Dispatch, PickVideoFileAnswersUnavailableFromItsTask) {
  TestApp t;
  // In this host the picker answers that it is unavailable, with null path and null error, rather
  // than failing.
  EXPECT_EQ(success(t.call("pick_video_file")),
            (Json{{"available", false}, {"path", nullptr}, {"error", nullptr}}));
}

// Every command, given what makes its body fail (or meet the input most likely to break it),
// answers its call, and the process lives on to answer the next one.
TEST(Dispatch, EveryCommandAnswersWhenItsBodyFails) {
  testing::TempDir dir;
  auto not_a_folder = dir.write("plain", "x");
  // A start-up argument naming an existing video whose name is not UTF-8.
  auto odd_video = dir.write("clip-\xff.mp4", "");
  TestApp t({"kestrino", odd_video.string()});
  ScopedEnv appdata("APPDATA", not_a_folder.string());  // no data directory can be made under a file
  // 100,000 nested arrays, deeper than the JSON nesting limit; the last check below expects an
  // empty object.
  ScopedEnv options("KESTRINO_MPV_OPTIONS", std::string(100000, '[') + std::string(100000, ']'));
  // Points the backend at port 1 on loopback so announcements_fetch has to meet a failing request.
  ScopedEnv backend("KESTRINO_BACKEND_API_URL", "http://127.0.0.1:1");
  // The chooser hands back a path that is not UTF-8.
  t.host.chooser_outcome = {std::string("/out/\xff"), std::nullopt};
  // The mark's screenshot names a file that does not exist.
  Json marks = Json::array({Json{{"id", "m"}, {"timestamp", 1}, {"timecode", "00:00:01:00"}, {"note", ""},
                                 {"screenshot", (dir / "missing.png").string()}}});
  // A path beneath a regular file, so nothing can create, read or delete anything there.
  std::string inside = (not_a_folder / "Kestrino" / "screenshots" / "k" / "m.png").string();
  struct Case {
    std::string name;
    Json args;
  };
  std::vector<Case> cases = {
      {"data_dir", Json::object()},
      {"home_directory", Json::object()},
      {"initial_video", Json::object()},
      {"runtime_mpv_options", Json::object()},
      {"frontend_log", {{"message", "\n"}}},
      {"file_exists", {{"path", std::string("a\0b", 3)}}},
      {"path_is_dir", {{"path", std::string("a\0b", 3)}}},
      {"list_videos", {{"path", (dir / "missing").string()}}},
      {"list_folder_videos", {{"path", not_a_folder.string()}}},
      {"pick_folder", Json::object()},
      {"pick_save_path", {{"defaultName", "n.pdf"}, {"kind", "pdf"}}},
      {"pick_video_file", Json::object()},
      {"load_marks", {{"videoPath", "/v.mp4"}}},
      {"save_marks", {{"videoPath", "/v.mp4"}, {"marks", marks}}},
      {"migrate_local_data", Json::object()},
      {"screenshot_path", {{"videoPath", "/v.mp4"}, {"markId", "m"}}},
      {"finalize_screenshot", {{"source", inside}, {"target", inside}}},
      {"discard_screenshot_temp", {{"path", inside}}},
      {"read_image", {{"path", inside}}},
      {"save_image_data", {{"path", inside}, {"dataUrl", "data:,AA=="}}},
      {"export_markdown", {{"videoPath", "/v.mp4"}, {"marks", marks}, {"target", (not_a_folder / "n.md").string()}}},
      {"export_pdf", {{"videoPath", "/v.mp4"}, {"marks", marks}, {"target", (not_a_folder / "n.pdf").string()}}},
      {"video_surface_id", Json::object()},
      {"video_surface_rect", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"visible", true}}},
      {"announcements_fetch", Json::object()},
      {"video_frame_times", {{"path", not_a_folder.string()}}},
  };
  for (const auto& c : cases) {
    // Sixty seconds allows slow failures such as a network attempt to finish.
    auto outcome = t.call(c.name, c.args, std::chrono::seconds(60));
    EXPECT_TRUE(outcome.handled) << c.name;
    // ASSERT stops the test at the first command that gives no answer at all.
    ASSERT_TRUE(outcome.answer.has_value()) << c.name;
  }
  // The start-up argument names an existing file, yet initial_video answers null because its name
  // is not UTF-8.
  EXPECT_EQ(success(t.call("initial_video")), nullptr) << "a name that is not UTF-8 is skipped";
  EXPECT_EQ(success(t.call("runtime_mpv_options")), Json::object()) << "nesting past the limit is refused";
}

// A reply whose text is not UTF-8 has no JSON form: the call is answered with an error instead.
TEST(Reply, ValueWithoutJsonFormIsAnsweredAsAnError) {
  std::optional<std::pair<bool, std::string>> answered;
  // The callback records ok and payload so the test can inspect what resolve sent.
  Reply reply([&](bool ok, std::string payload) { answered.emplace(ok, std::move(payload)); });
  reply.resolve(Json("/videos/\xff.mp4"));
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->first);
  EXPECT_TRUE(answered->second.starts_with("回复无法写成 JSON：")) << answered->second;
}

// The system ends a path at its first NUL byte, so a path holding one would name another file than
// the one checked (discard_screenshot_temp would delete outside its folder).
TEST(Dispatch, PathsHoldingANulByteAreRefused) {
  TestApp t;
  testing::TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  // Starts inside the screenshots folder under APPDATA. The explicit length keeps the bytes after
  // the NUL, so what follows the NUL walks out of that folder.
  std::string nul_path = (dir / "Kestrino" / "screenshots" / "k" / "m.png").string() + std::string("\0/../../x", 10);
  Json marks = Json::array();
  struct Case {
    std::string name;
    Json args;
    std::string key;
  };
  // key is the argument each call must refuse. finalize_screenshot is tried with the NUL in source
  // and, separately, in target.
  std::vector<Case> cases = {
      {"file_exists", {{"path", nul_path}}, "path"},
      {"path_is_dir", {{"path", nul_path}}, "path"},
      {"list_videos", {{"path", nul_path}}, "path"},
      {"list_folder_videos", {{"path", nul_path}}, "path"},
      {"load_marks", {{"videoPath", nul_path}}, "videoPath"},
      {"save_marks", {{"videoPath", nul_path}, {"marks", marks}}, "videoPath"},
      {"screenshot_path", {{"videoPath", nul_path}, {"markId", "m"}}, "videoPath"},
      {"finalize_screenshot", {{"source", nul_path}, {"target", "/t.png"}}, "source"},
      {"finalize_screenshot", {{"source", "/s.png"}, {"target", nul_path}}, "target"},
      {"discard_screenshot_temp", {{"path", nul_path}}, "path"},
      {"read_image", {{"path", nul_path}}, "path"},
      {"save_image_data", {{"path", nul_path}, {"dataUrl", "data:,"}}, "path"},
      {"export_markdown", {{"videoPath", nul_path}, {"marks", marks}, {"target", "/n.md"}}, "videoPath"},
      {"export_pdf", {{"videoPath", "/v.mp4"}, {"marks", marks}, {"target", nul_path}}, "target"},
      {"video_frame_times", {{"path", nul_path}}, "path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(t.call(c.name, c.args)),
              "invalid args `" + c.key + "` for command `" + c.name + "`: path contains a NUL byte")
        << c.name;
  }
}


// Arguments from JSON text in which DEEP stands for an array nested 100,000 levels. It is parsed
// from text (the parser does not recurse) and stands last in its object, since an object that
// grows after it copies it, and a copy recurses once per level.
Json with_deep_nesting(const std::string& text) {
  std::string expanded = text;
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Each DEEP becomes 200,000 bracket characters. The search restarts from the start, which is
  // fine because the expansion never contains "DEEP".
  for (std::size_t at; (at = expanded.find("DEEP")) != std::string::npos;) expanded.replace(at, 4, deep);
  return Json::parse(expanded);
}

// However deep the page's arguments nest, no command walks them further than the JSON limit: a
// value nested past it, in the key a command reads or inside a mark, is refused as that argument;
// in a key no command reads, it is ignored like any unknown key.
TEST(Dispatch, ArgumentsNestedPastTheLimitAreRefusedByEveryCommand) {
  TestApp t;
  testing::TempDir dir;
  // APPDATA and HOME point into dir, and the other home variables are unset, so any storage a
  // command tried would appear under dir.
  ScopedEnv appdata("APPDATA", dir.path().string());
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // A scheme no client speaks: the request fails at once, with the same words every time.
  ScopedEnv backend("KESTRINO_BACKEND_API_URL", "bogus://127.0.0.1");
  // A mark that is valid except for its "x" member. The whole marks argument is refused because of
  // it.
  const std::string mark = R"({"id":"m","timestamp":1,"timecode":"00:00:01 #25","note":"","x":DEEP})";
  const std::string target = (dir / "out").string();
  struct Case {
    std::string name;
    std::string args;
    std::string key;
  };
  const Case refused[] = {
      {"save_marks", R"({"videoPath":"/v.mp4","marks":[)" + mark + "]}", "marks"},
      {"export_markdown", R"({"videoPath":"/v.mp4","target":")" + target + R"(.md","marks":[)" + mark + "]}", "marks"},
      {"export_pdf", R"({"videoPath":"/v.mp4","target":")" + target + R"(.pdf","marks":[)" + mark + "]}", "marks"},
      {"export_pdf", R"({"marks":[],"target":"/t.pdf","videoPath":DEEP})", "videoPath"},
      {"frontend_log", R"({"message":DEEP})", "message"},
      {"file_exists", R"({"path":DEEP})", "path"},
      {"path_is_dir", R"({"path":DEEP})", "path"},
      {"list_videos", R"({"path":DEEP})", "path"},
      {"list_folder_videos", R"({"path":DEEP})", "path"},
      {"load_marks", R"({"videoPath":DEEP})", "videoPath"},
      {"screenshot_path", R"({"videoPath":"/v.mp4","markId":DEEP})", "markId"},
      {"finalize_screenshot", R"({"target":"/t.png","source":DEEP})", "source"},
      {"discard_screenshot_temp", R"({"path":DEEP})", "path"},
      {"read_image", R"({"path":DEEP})", "path"},
      {"save_image_data", R"({"path":"/p.png","dataUrl":DEEP})", "dataUrl"},
      {"video_surface_rect", R"({"x":0,"y":0,"width":1,"height":1,"visible":DEEP})", "visible"},
      {"pick_save_path", R"({"defaultName":"n.pdf","kind":DEEP})", "kind"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error_text(t.call(c.name, with_deep_nesting(c.args))),
              "invalid args `" + c.key + "` for command `" + c.name + "`: recursion limit exceeded")
        << c.name;
  }
  // No Kestrino folder under APPDATA proves that save_marks and the exports stored nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "Kestrino")) << "no refused call may store anything";
  EXPECT_TRUE(t.host.chooser_requests.empty()) << "no refused call may open a dialog";

  // Every command, with and without an unknown member nested that deep, answers the same.
  const std::string video = (dir / "clip.mp4").string();
  // Each prefix opens an object without closing it; the loop appends the unknown member and the
  // closing brace. The key field is unused here.
  const Case ignoring[] = {
      {"data_dir", "{", ""},
      {"home_directory", "{", ""},
      {"initial_video", "{", ""},
      {"runtime_mpv_options", "{", ""},
      {"frontend_log", R"({"message":"hello",)", ""},
      {"file_exists", R"({"path":")" + video + R"(",)", ""},
      {"path_is_dir", R"({"path":")" + video + R"(",)", ""},
      {"list_videos", R"({"path":")" + dir.path().string() + R"(",)", ""},
      {"list_folder_videos", R"({"path":")" + dir.path().string() + R"(",)", ""},
      {"pick_folder", "{", ""},
      {"pick_save_path", R"({"defaultName":"n.pdf","kind":"pdf",)", ""},
      {"pick_video_file", "{", ""},
      {"load_marks", R"({"videoPath":")" + video + R"(",)", ""},
      {"save_marks", R"({"videoPath":")" + video + R"(","marks":[],)", ""},
      {"migrate_local_data", "{", ""},
      {"screenshot_path", R"({"videoPath":")" + video + R"(","markId":"m",)", ""},
      {"finalize_screenshot", R"({"source":"/missing/a.png","target":"/missing/b.png",)", ""},
      {"discard_screenshot_temp", R"({"path":"/missing/a.png",)", ""},
      {"read_image", R"({"path":"/missing/a.png",)", ""},
      {"save_image_data", R"({"path":"/missing/a.png","dataUrl":"data:,",)", ""},
      {"export_markdown", R"({"videoPath":"/v.mp4","marks":[],"target":"/missing/n.md",)", ""},
      {"export_pdf", R"({"videoPath":"/v.mp4","marks":[],"target":"/missing/n.pdf",)", ""},
      {"video_surface_id", "{", ""},
      {"video_surface_rect", R"({"x":0,"y":0,"width":1,"height":1,"visible":true,)", ""},
      {"announcements_fetch", "{", ""},
  };
  for (const auto& c : ignoring) {
    // The same call is made twice, differing only in whether "other" is 1 or nested past the
    // limit; ok and payload must match exactly.
    const auto plain = t.call(c.name, with_deep_nesting(c.args + R"("other":1})"));
    const auto deep = t.call(c.name, with_deep_nesting(c.args + R"("other":DEEP})"));
    ASSERT_TRUE(plain.answer.has_value()) << c.name;
    ASSERT_TRUE(deep.answer.has_value()) << c.name;
    EXPECT_EQ(deep.answer->ok, plain.answer->ok) << c.name;
    EXPECT_EQ(deep.answer->payload, plain.answer->payload) << c.name;
  }
}

}  // namespace
}  // namespace kestrino
