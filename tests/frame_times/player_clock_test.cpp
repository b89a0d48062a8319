// The frame times against real libmpv, opened with the page's own built-in options: every frame
// the player shows, stepping through the whole file, must be at the time the index gives it.

#include <gtest/gtest.h>
#include <mpv/client.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "frame_times/frame_times.h"
#include "support/temp_dir.h"
#include "video_fixtures.h"

namespace kestrino {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kTolerance = 1e-6;

// The libmpv options the page starts its player with, read from its source, less those that only
// concern a window: the test's player draws nothing and plays no sound.
std::map<std::string, std::string> page_player_options() {
  std::ifstream source(KESTRINO_SOURCE_DIR "/web/src/player/MpvAdapter.ts");
  std::stringstream text;
  text << source.rdbuf();
  std::string all = text.str();
  auto begin = all.find("const BUILT_IN_OPTIONS");
  auto end = all.find("};", begin);
  EXPECT_NE(begin, std::string::npos) << "the page's built-in options were not found";
  std::string block = all.substr(begin, end - begin);
  std::map<std::string, std::string> options;
  std::regex entry(R"('?([a-z-]+)'?\s*:\s*'([^']*)')");
  for (std::sregex_iterator it(block.begin(), block.end(), entry), last; it != last; ++it) {
    options[(*it)[1]] = (*it)[2];
  }
  EXPECT_TRUE(options.count("pause")) << block;
  options.erase("force-window");
  options["vo"] = "null";
  options["ao"] = "null";
  return options;
}

// One headless libmpv player, driven one request at a time as the page drives it.
class Player {
 public:
  Player() : handle_(mpv_create()) {
    for (const auto& [name, value] : page_player_options()) {
      // As the bridge gives them: each value a string node.
      mpv_node node{};
      node.format = MPV_FORMAT_STRING;
      node.u.string = const_cast<char*>(value.c_str());
      EXPECT_GE(mpv_set_option(handle_, name.c_str(), MPV_FORMAT_NODE, &node), 0) << name << "=" << value;
    }
    EXPECT_GE(mpv_initialize(handle_), 0);
    mpv_observe_property(handle_, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, 0, "eof-reached", MPV_FORMAT_FLAG);
  }
  ~Player() { mpv_terminate_destroy(handle_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Loads the file and answers the time of the first frame shown.
  double load(const std::string& path) {
    command({"loadfile", path.c_str(), "replace"});
    return settled_time();
  }

  struct Shown {
    double time;
    // The step reached the end of the file: time-pos then shows where the longest stream ends
    // (the audio's end, when the audio outlasts the video), not the last frame's time.
    bool at_end;
  };

  // One frame forwards; none once the file has ended.
  std::optional<Shown> step() {
    double before = time();
    command({"frame-step"});
    std::optional<double> moved;
    bool at_end = false;
    auto deadline = Clock::now() + 3s;
    // The time and the end come in one batch of events: read the batch to its end.
    while (Clock::now() < deadline) {
      mpv_event* event = mpv_wait_event(handle_, moved || at_end ? 0.05 : 0.1);
      if (event->event_id == MPV_EVENT_NONE) {
        if (moved || at_end) break;
        continue;
      }
      if (event->event_id != MPV_EVENT_PROPERTY_CHANGE) continue;
      auto* property = static_cast<mpv_event_property*>(event->data);
      if (std::strcmp(property->name, "eof-reached") == 0 && property->format == MPV_FORMAT_FLAG) {
        at_end = at_end || *static_cast<int*>(property->data);
      } else if (std::strcmp(property->name, "time-pos") == 0 && property->format == MPV_FORMAT_DOUBLE &&
                 *static_cast<double*>(property->data) != before) {
        moved = *static_cast<double*>(property->data);
      }
    }
    if (!moved) return std::nullopt;
    return Shown{*moved, at_end};
  }

  double seek_exact(double seconds) {
    std::string target = std::to_string(seconds);
    command({"seek", target.c_str(), "absolute+exact"});
    return settled_time();
  }

  // As the page sets a property: a number, as a double.
  void set_number(const char* name, double value) {
    ASSERT_GE(mpv_set_property(handle_, name, MPV_FORMAT_DOUBLE, &value), 0) << name;
  }

  double back_step() {
    command({"frame-back-step"});
    return settled_time();
  }

 private:
  void command(std::vector<const char*> arguments) {
    arguments.push_back(nullptr);
    ASSERT_GE(mpv_command(handle_, arguments.data()), 0) << arguments[0];
  }

  double time() {
    double seconds = -1e9;
    mpv_get_property(handle_, "time-pos", MPV_FORMAT_DOUBLE, &seconds);
    return seconds;
  }

  // The time of the frame on show once the player has restarted and has nothing more to say.
  double settled_time() {
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && mpv_wait_event(handle_, 0.1)->event_id != MPV_EVENT_PLAYBACK_RESTART) {
    }
    while (mpv_wait_event(handle_, 0.3)->event_id != MPV_EVENT_NONE) {
    }
    return time();
  }

  mpv_handle* handle_;
};

std::vector<double> expanded(const std::vector<FrameSegment>& segments) {
  std::vector<double> times;
  for (const auto& segment : segments) {
    for (std::uint64_t i = 0; i < segment.count; ++i) times.push_back(segment.start + static_cast<double>(i) * segment.step);
  }
  return times;
}

std::vector<double> index_of(const std::filesystem::path& video) {
  auto times = read_frame_times(video.string());
  EXPECT_TRUE(times.ok()) << (times.ok() ? "" : times.error().message);
  return times.ok() ? expanded(times->segments) : std::vector<double>{};
}

// What the reader answers for a file: the frames libmpv shows, or, where the container's timestamps
// cannot tell them, an error (the page then counts by the rate).
struct Video {
  const char* name;
  std::filesystem::path (testing::VideoFixtures::*make)();
  // Where the container cannot tell which frames libmpv shows when: the reason the reader gives.
  const char* refusal = nullptr;
};

void PrintTo(const Video& video, std::ostream* out) { *out << video.name; }

class PlayerClock : public ::testing::TestWithParam<Video> {
 protected:
  std::filesystem::path video() {
    testing::VideoFixtures videos(folder_.path());
    return (videos.*GetParam().make)();
  }
  testing::TempDir folder_;
};

TEST_P(PlayerClock, EveryFrameShownIsAtItsIndexTime) {
  auto path = video();
  if (GetParam().refusal != nullptr) {
    auto times = read_frame_times(path.string());
    ASSERT_FALSE(times.ok()) << "answered " << expanded(times->segments).size() << " frames";
    EXPECT_EQ(times.error().message, "读取帧时间失败 " + path.string() + ": " + GetParam().refusal);
    return;
  }
  auto index = index_of(path);
  ASSERT_FALSE(index.empty());
  Player player;
  std::vector<Player::Shown> shown = {{player.load(path.string()), false}};
  while (!shown.back().at_end) {
    auto next = player.step();
    if (!next) break;
    shown.push_back(*next);
  }
  EXPECT_EQ(shown.size(), index.size());
  for (std::size_t i = 0; i < std::min(shown.size(), index.size()); ++i) {
    if (shown[i].at_end) {
      EXPECT_EQ(i + 1, index.size()) << "the end came at frame " << i;
      EXPECT_GE(shown[i].time, index[i] - kTolerance) << "the last frame";
    } else {
      ASSERT_NEAR(shown[i].time, index[i], kTolerance) << "frame " << i;
    }
  }
}

using testing::VideoFixtures;
// Chapters that set the playing order, from this file or from others beside it.
constexpr const char* kOrderedEdition = "Matroska 文件的有序章节另定了播放顺序";
// Frames stored in decoding order alone, reordered by B-frames.
constexpr const char* kAviWithoutTimes = "AVI 文件只存有帧的解码顺序，含 B 帧的视频帧没有各自的显示时间";

INSTANTIATE_TEST_SUITE_P(Files, PlayerClock,
                         ::testing::Values(Video{"constant_rate", &VideoFixtures::constant_rate},
                                           Video{"variable_rate", &VideoFixtures::variable_rate},
                                           Video{"transport_stream", &VideoFixtures::transport_stream},
                                           Video{"untimed_frame", &VideoFixtures::transport_stream_with_untimed_frame},
                                           Video{"empty_edit", &VideoFixtures::empty_edit},
                                           Video{"cut_mid_gop", &VideoFixtures::cut_mid_gop},
                                           Video{"fragmented", &VideoFixtures::fragmented},
                                           Video{"matroska", &VideoFixtures::matroska},
                                           Video{"webm", &VideoFixtures::webm}, Video{"avi", &VideoFixtures::avi},
                                           Video{"dvd_rip", &VideoFixtures::dvd_rip},
                                           Video{"flv", &VideoFixtures::flv},
                                           Video{"program_stream", &VideoFixtures::program_stream},
                                           Video{"raw_h264", &VideoFixtures::raw_h264},
                                           Video{"ogg", &VideoFixtures::ogg},
                                           Video{"joined_forwards", &VideoFixtures::joined_forwards},
                                           Video{"avi_b_frames", &VideoFixtures::avi_b_frames, kAviWithoutTimes},
                                           Video{"avi_b_frames_dropped", &VideoFixtures::avi_b_frames_dropped,
                                                 kAviWithoutTimes},
                                           Video{"avi_h264_shifted", &VideoFixtures::avi_h264_shifted, kAviWithoutTimes},
                                           Video{"transport_stream_cut_mid_gop",
                                                 &VideoFixtures::transport_stream_cut_mid_gop},
                                           Video{"matroska_cut_mid_gop", &VideoFixtures::matroska_cut_mid_gop},
                                           Video{"mpeg2_cut_mid_gop", &VideoFixtures::mpeg2_cut_mid_gop},
                                           Video{"mpeg2_open_gop_cut", &VideoFixtures::mpeg2_open_gop_cut},
                                           Video{"hevc_open_gop_cut", &VideoFixtures::hevc_open_gop_cut},
                                           Video{"truncated_mp4", &VideoFixtures::truncated_mp4},
                                           Video{"ordered_edition", &VideoFixtures::matroska_ordered_edition,
                                                 kOrderedEdition},
                                           Video{"ordered_edition_at_end",
                                                 &VideoFixtures::matroska_ordered_edition_at_end, kOrderedEdition},
                                           Video{"linked_segment", &VideoFixtures::matroska_linked_segment,
                                                 kOrderedEdition},
                                           Video{"early_clusters", &VideoFixtures::matroska_early_clusters},
                                           Video{"default_and_forced_video",
                                                 &VideoFixtures::matroska_default_and_forced_video},
                                           Video{"default_and_forced_video_mp4",
                                                 &VideoFixtures::mp4_default_and_forced_video},
                                           Video{"x264_open_gop_mp4_cut", &VideoFixtures::x264_open_gop_mp4_cut},
                                           Video{"hevc_open_gop_mp4_cut", &VideoFixtures::hevc_open_gop_mp4_cut}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exact seeks and back-steps in a transport stream land on the frame asked for, even in the
// middle of its one long GOP, where the demuxer alone would seek to a position after the key frame:
// as the page tells it to for such a file, the player reads from as far back as the reader says.
TEST(PlayerSeeks, TransportStreamSeeksLandOnTheFrame) {
  testing::TempDir folder;
  auto path = testing::VideoFixtures(folder.path()).transport_stream();
  auto times = read_frame_times(path.string());
  ASSERT_TRUE(times.ok()) << times.error().message;
  ASSERT_TRUE(times->seek_read_back.has_value());
  auto index = expanded(times->segments);
  ASSERT_EQ(index.size(), 90u);
  Player player;
  player.load(path.string());
  player.set_number("file-local-options/hr-seek-demuxer-offset", *times->seek_read_back);
  for (std::size_t frame : {45u, 80u, 12u}) {
    EXPECT_NEAR(player.seek_exact(index[frame]), index[frame], kTolerance) << "seek to frame " << frame;
    EXPECT_NEAR(player.back_step(), index[frame - 1], kTolerance) << "back-step from frame " << frame;
  }
}

struct KeyFramesVideo {
  const char* name;
  std::filesystem::path (testing::VideoFixtures::*make)();
  // In display order.
  std::vector<std::size_t> key_frames;
};

void PrintTo(const KeyFramesVideo& video, std::ostream* out) { *out << video.name; }

class PlayerKeyFrames : public ::testing::TestWithParam<KeyFramesVideo> {};

// Exact seeks to the frames just before a key frame, and to the key frame, land on the frame asked
// for, from later frames and from earlier ones, with the player reading from as far back as the
// reader says (as the page sets it for the file): in open GOPs, where the frames shown just before a
// key frame are decoded after it, from the GOP before; in MP4 fragments, whose index is searched by
// decoding times; in a program stream, which has no index; in captures that start where the decoder
// cannot, whose first frames are never shown.
TEST_P(PlayerKeyFrames, ExactSeeksLandOnTheFramesBeforeKeyFrames) {
  testing::TempDir folder;
  testing::VideoFixtures videos(folder.path());
  auto path = (videos.*GetParam().make)();
  auto times = read_frame_times(path.string());
  ASSERT_TRUE(times.ok()) << times.error().message;
  auto index = expanded(times->segments);
  std::vector<std::size_t> frames;
  for (std::size_t key : GetParam().key_frames) {
    for (std::size_t frame = key - std::min<std::size_t>(key, 3); frame <= key; ++frame) frames.push_back(frame);
  }
  ASSERT_LT(frames.back(), index.size());
  Player player;
  player.load(path.string());
  if (times->seek_read_back) player.set_number("file-local-options/hr-seek-demuxer-offset", *times->seek_read_back);
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    EXPECT_NEAR(player.seek_exact(index[*frame]), index[*frame], kTolerance) << "seek back to frame " << *frame;
  }
  for (std::size_t frame : frames) {
    EXPECT_NEAR(player.seek_exact(index[frame]), index[frame], kTolerance) << "seek on to frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerKeyFrames,
    ::testing::Values(KeyFramesVideo{"dvd_rip_matroska", &VideoFixtures::dvd_rip, {12, 24, 36, 48}},
                      KeyFramesVideo{"dvd_rip_mp4", &VideoFixtures::dvd_rip_mp4, {12, 24, 36, 48}},
                      KeyFramesVideo{"dvd_rip_transport_stream", &VideoFixtures::dvd_rip_ts, {12, 24, 36, 48}},
                      KeyFramesVideo{"hevc_mp4", &VideoFixtures::open_gop_hevc, {24, 48, 72}},
                      KeyFramesVideo{"fragmented", &VideoFixtures::fragmented, {30, 60, 90}},
                      KeyFramesVideo{"program_stream", &VideoFixtures::program_stream, {12, 24, 36, 48}},
                      KeyFramesVideo{"transport_stream_cut_mid_gop", &VideoFixtures::transport_stream_cut_mid_gop,
                                     {0, 25}},
                      KeyFramesVideo{"matroska_cut_mid_gop", &VideoFixtures::matroska_cut_mid_gop, {0, 25}},
                      KeyFramesVideo{"mpeg2_open_gop_cut", &VideoFixtures::mpeg2_open_gop_cut, {0, 12, 24, 36}},
                      KeyFramesVideo{"hevc_open_gop_cut", &VideoFixtures::hevc_open_gop_cut, {0, 24}},
                      KeyFramesVideo{"x264_open_gop_mp4_cut", &VideoFixtures::x264_open_gop_mp4_cut, {15, 39, 63}},
                      KeyFramesVideo{"hevc_open_gop_mp4_cut", &VideoFixtures::hevc_open_gop_mp4_cut, {15, 39}}),
    [](const auto& info) { return std::string(info.param.name); });

// Far into a transport stream, an exact seek starts decoding at the first key frame after where the
// demuxer lands; told for this file to read from as far back as the reader says, it lands on the
// frame asked for, and steps back from it by one frame.
TEST(PlayerSeeks, FarTransportStreamSeeksNeedTheReadBack) {
  testing::TempDir folder;
  auto path = testing::VideoFixtures(folder.path()).long_transport_stream();
  ASSERT_GT(std::filesystem::file_size(path), 64u << 20) << "the file must outgrow the demuxer cache";
  auto times = read_frame_times(path.string());
  ASSERT_TRUE(times.ok()) << times.error().message;
  ASSERT_TRUE(times->seek_read_back.has_value());
  EXPECT_NEAR(*times->seek_read_back, 2.0, kTolerance);
  auto index = expanded(times->segments);
  ASSERT_EQ(index.size(), 600u);
  // Mid-GOP, at nine tenths of the file.
  constexpr std::size_t kFrame = 530;
  {
    Player player;
    player.load(path.string());
    EXPECT_GT(std::abs(player.seek_exact(index[kFrame]) - index[kFrame]), kTolerance) << "landed without the offset";
  }
  Player player;
  player.load(path.string());
  player.set_number("file-local-options/hr-seek-demuxer-offset", *times->seek_read_back);
  EXPECT_NEAR(player.seek_exact(index[kFrame]), index[kFrame], kTolerance);
  EXPECT_NEAR(player.back_step(), index[kFrame - 1], kTolerance);
}

// Two recordings joined, the later one first: the times are refused and the page counts by the
// rate, but exact seeks to the frames of the first recording (libmpv shows them from 0, 0.04 s
// apart, before its clock jumps back) land on the frame asked for with the read-back answered
// beside the refusal.
TEST(PlayerSeeks, RefusedTimesSeeksLandWithTheReadBack) {
  testing::TempDir folder;
  auto path = testing::VideoFixtures(folder.path()).joined_backwards();
  auto answer = read_frame_times_answer(path.string());
  ASSERT_FALSE(answer.times.ok());
  ASSERT_TRUE(answer.refused_seek_read_back.has_value());
  Player player;
  player.load(path.string());
  player.set_number("file-local-options/hr-seek-demuxer-offset", *answer.refused_seek_read_back);
  for (int frame : {24, 13, 1, 12, 23}) {
    EXPECT_NEAR(player.seek_exact(frame * 0.04), frame * 0.04, kTolerance) << "seek to frame " << frame;
  }
}

// A cut MP4 opens on its first frame meant to be shown, and the frames its edit list skips cannot
// be reached by stepping back.
TEST(PlayerSeeks, SkippedPreRollIsNeverShown) {
  testing::TempDir folder;
  auto path = testing::VideoFixtures(folder.path()).cut_mid_gop();
  auto index = index_of(path);
  ASSERT_FALSE(index.empty());
  Player player;
  EXPECT_NEAR(player.load(path.string()), index[0], kTolerance);
  EXPECT_NEAR(player.back_step(), index[0], kTolerance);
  EXPECT_NEAR(player.seek_exact(0), index[0], kTolerance);
}

}  // namespace
}  // namespace kestrino
