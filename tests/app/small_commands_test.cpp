/*
 * Tests three helpers. initial_video picks the first argument after the program's own path that
 * names an existing folder or an existing file with a video extension. has_video_extension judges
 * a name by its last extension. runtime_mpv_options reads KESTRINO_MPV_OPTIONS as a single JSON
 * object.
 */
#include <gtest/gtest.h>

#include "app/small_commands.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(InitialVideo, FirstQualifyingArgumentIsAnsweredAsWritten) {
  TempDir dir;
  auto video = dir.write("CLIP.MKV", "x").string();
  auto text = dir.write("notes.txt", "x").string();
  auto folder_named_mp4 = (dir / "movie.mp4").string();
  std::filesystem::create_directory(folder_named_mp4);
  auto missing = (dir / "missing.mp4").string();
  auto folder = dir.path().string();
  std::filesystem::create_symlink(video, dir / "link.webm");
  auto link = (dir / "link.webm").string();

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // A missing file is passed over even with a video extension. A folder qualifies whatever its
  // name, while a text file does not. A symlink is answered by its own path, not by its target.
  std::vector<Case> cases = {
      {{"kestrino"}, std::nullopt},
      {{video}, std::nullopt},  // the program's own path is skipped
      {{"kestrino", video}, video},
      {{"kestrino", missing, folder}, folder},
      {{"kestrino", text}, std::nullopt},
      {{"kestrino", text, video}, video},
      {{"kestrino", folder_named_mp4}, folder_named_mp4},
      {{"kestrino", link}, link},
      {{"kestrino", ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_video(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(InitialVideo, RelativeArgumentIsTestedAgainstTheCurrentFolder) {
  TempDir dir;
  dir.write("a.mov", "x");
  auto previous = std::filesystem::current_path();
  // The answer must stay relative, as written, while the current folder points at the temporary
  // one; the old folder is set back afterwards.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(initial_video({"kestrino", "a.mov"}), "a.mov");
  std::filesystem::current_path(previous);
}

TEST(VideoExtension, ComparedAfterFullLowerCasing) {
  for (const char* name : {"a.mp4", "A.MP4", "b.Mkv", "c.mov", "d.avi", "e.webm", "\xE2\x84\xAA.m\xE2\x84\xAAv"}) {
    EXPECT_TRUE(has_video_extension(name)) << name;  // the last one uses KELVIN SIGN, lower-cased to 'k'
  }
  // Only the last extension counts, it needs a dot before it, and a trailing space spoils it.
  for (const char* name : {"a.mp3", "mp4", "a.mp4.txt", "a.webm "}) EXPECT_FALSE(has_video_extension(name)) << name;
}

TEST(RuntimeMpvOptions, OnlyExactlyOneObjectIsAccepted) {
  struct Case {
    std::optional<std::string> value;
    Json expected;
  };
  // An unset or empty variable gives an empty object. So does anything other than one JSON object
  // with only white space around it, including extra bytes before the brace or text that fails to
  // parse. A duplicate key keeps its last value.
  std::vector<Case> cases = {
      {std::nullopt, Json::object()},
      {"", Json::object()},
      {"  {\"hwdec\": \"auto\", \"volume\": 50}\r\n\t", Json{{"hwdec", "auto"}, {"volume", 50}}},
      {"{\"a\": 1, \"a\": 2}", Json{{"a", 2}}},
      {"{\"x\": [1, {\"y\": null}], \"z\": false}", Json{{"x", Json::array({1, Json{{"y", nullptr}}})}, {"z", false}}},
      {"[1,2]", Json::object()},
      {"null", Json::object()},
      {"{\"a\": 1},", Json::object()},
      {"{\"a\": 1} {}", Json::object()},
      {"\xEF\xBB\xBF{\"a\": 1}", Json::object()},
      {"{\"a\": \"\xFF\"}", Json::object()},
  };
  for (const auto& c : cases) {
    // The ScopedEnv lives for one loop pass, so each case's value applies only to its own call.
    ScopedEnv env("KESTRINO_MPV_OPTIONS", c.value);
    EXPECT_EQ(runtime_mpv_options(), c.expected) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace kestrino
