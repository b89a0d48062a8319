#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

using testing::ScopedEnv;
using testing::TestApp;

std::string error_text(const testing::CallOutcome& outcome) {
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.has_value());
  if (!outcome.answer) return "<no answer>";
  EXPECT_FALSE(outcome.answer->ok) << outcome.answer->payload;
  return outcome.answer->payload;
}

Json success(const testing::CallOutcome& outcome) {
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.has_value());
  if (!outcome.answer) return "<no answer>";
  EXPECT_TRUE(outcome.answer->ok) << outcome.answer->payload;
  return outcome.answer->json();
}

TEST(Dispatch, NamesMatchWholeAndCaseSensitively) {
  TestApp t;
  for (const char* name : {"list_video", "LOAD_MARKS", "data_dir ", "", "shell|version"}) {
    auto outcome = t.call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer.has_value()) << name;
  }
  EXPECT_EQ(command_not_found("list_video"), "Command list_video not found");
}

TEST(Dispatch, EveryNameOfTheTableIsHandled) {
  TestApp t;
  ScopedEnv appdata("APPDATA", "/nonexistent-kestrino-data");
  // A raw payload makes every arm with arguments fail on its first key without running a body.
  for (const char* name :
       {"data_dir", "home_directory", "initial_video", "runtime_mpv_options", "frontend_log", "file_exists",
        "path_is_dir", "list_videos", "list_folder_videos", "load_marks", "save_marks", "screenshot_path",
        "finalize_screenshot", "discard_screenshot_temp", "read_image", "save_image_data", "export_markdown",
        "export_pdf", "video_surface_id", "video_surface_rect", "pick_save_path", "pick_video_file"}) {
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
  EXPECT_TRUE(t.host.chooser_requests.empty()) << "an argument error must not open a dialog";
}

TEST(Dispatch, SmallCommandsAnswer) {
  TestApp t;
  testing::TempDir dir;
  auto file = dir.write("clip.txt", "x");
  ScopedEnv appdata("APPDATA", "/data/roaming");
  ScopedEnv profile("USERPROFILE", "/home/someone");

  EXPECT_EQ(success(t.call("data_dir", RawPayload{})), "/data/roaming/Kestrino");
  EXPECT_EQ(success(t.call("home_directory")), "/home/someone");
  EXPECT_EQ(success(t.call("file_exists", {{"path", file.string()}})), true);
  EXPECT_EQ(success(t.call("file_exists", {{"path", dir.path().string()}})), false);
  EXPECT_EQ(success(t.call("file_exists", {{"path", ""}})), false);
  EXPECT_EQ(success(t.call("path_is_dir", {{"path", dir.path().string()}})), true);
  EXPECT_EQ(success(t.call("path_is_dir", {{"path", file.string()}})), false);
  EXPECT_EQ(success(t.call("path_is_dir", {{"path", ""}})), false);
  EXPECT_EQ(success(t.call("frontend_log", {{"message", ""}})), nullptr);
  EXPECT_EQ(success(t.call("video_surface_id", {{"anything", 1}})), nullptr);
}

TEST(Dispatch, DataDirFailsWithoutAnyHomeVariable) {
  TestApp t;
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(error_text(t.call("data_dir")), "无法定位 %APPDATA%");
}

TEST(Dispatch, PickVideoFileAnswersUnavailableFromItsTask) {
  TestApp t;
  EXPECT_EQ(success(t.call("pick_video_file")),
            (Json{{"available", false}, {"path", nullptr}, {"error", nullptr}}));
}

}  // namespace
}  // namespace kestrino
