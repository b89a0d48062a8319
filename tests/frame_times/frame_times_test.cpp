#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "frame_times/frame_times.h"
#include "support/temp_dir.h"
#include "video_fixtures.h"

namespace kestrino {
namespace {

using testing::run_program;
using testing::VideoFixtures;

class FrameTimes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new testing::TempDir(); }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static VideoFixtures videos() { return VideoFixtures(folder_->path()); }

  static std::vector<FrameSegment> times_of(const std::filesystem::path& video) { return read_whole(video).segments; }

  static VideoFrameTimes read_whole(const std::filesystem::path& video) {
    auto times = read_frame_times(video.string());
    EXPECT_TRUE(times.ok()) << (times.ok() ? "" : times.error().message);
    return times.ok() ? *times : VideoFrameTimes{};
  }

  static std::string error_of(const std::string& path, std::stop_token stop = {}) {
    auto segments = read_frame_times(path, stop);
    return segments.ok() ? "<no error>" : segments.error().message;
  }

  static testing::TempDir* folder_;
};

testing::TempDir* FrameTimes::folder_ = nullptr;

void expect_segment(const FrameSegment& segment, double start, double step, std::uint64_t count) {
  EXPECT_NEAR(segment.start, start, 1e-9);
  EXPECT_NEAR(segment.step, step, 1e-12);
  EXPECT_EQ(segment.count, count);
}

// What ffprobe says of the video stream: its packets' flags, one line each, and its start time.
std::vector<std::string> packet_flags(const std::filesystem::path& video) {
  std::istringstream lines(run_program({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                        "packet=flags", "-of", "csv=p=0", video.string()}));
  std::vector<std::string> flags;
  for (std::string line; std::getline(lines, line);) flags.push_back(line);
  return flags;
}

double probed_start(const std::filesystem::path& video, const std::string& stream) {
  return std::stod(run_program({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                "stream=start_time", "-of", "csv=p=0", video.string()}));
}

TEST_F(FrameTimes, ConstantRateIsOneRunFromZero) {
  auto segments = times_of(videos().constant_rate());
  ASSERT_EQ(segments.size(), 1u);
  expect_segment(segments[0], 0, 0.04, 50);
}

TEST_F(FrameTimes, VariableRateIsOneRunPerRate) {
  auto segments = times_of(videos().variable_rate());
  ASSERT_EQ(segments.size(), 3u);
  expect_segment(segments[0], 0, 1.0 / 30, 30);
  expect_segment(segments[1], 1, 1.0 / 24, 24);
  expect_segment(segments[2], 2, 1.0 / 60, 60);
}

// The player's clock starts at the earliest stream of a transport stream: the audio, before the video.
TEST_F(FrameTimes, TransportStreamCountsFromItsEarliestStream) {
  auto video = videos().transport_stream();
  double audio_lead = probed_start(video, "v") - probed_start(video, "a");
  ASSERT_GT(audio_lead, 0.01);
  auto segments = times_of(video);
  ASSERT_EQ(segments.size(), 1u);
  expect_segment(segments[0], audio_lead, 1001.0 / 30000, 90);
}

// A frame without its own time in the transport stream: its time is worked out by the parsers.
TEST_F(FrameTimes, TransportStreamFrameWithoutTimeIsStillListed) {
  auto timed = times_of(videos().transport_stream());
  auto segments = times_of(videos().transport_stream_with_untimed_frame());
  ASSERT_EQ(segments.size(), 1u);
  ASSERT_EQ(timed.size(), 1u);
  expect_segment(segments[0], timed[0].start, timed[0].step, 90);
}

// Only a transport stream, which the player cannot seek by an index, gives the longest distance
// from a key frame to the next, or from the last key frame to the last frame.
TEST_F(FrameTimes, KeyFrameGapOnlyForTransportStreams) {
  struct Case {
    const char* name;
    std::filesystem::path video;
    std::optional<double> gap;
  };
  const std::vector<Case> cases = {
      {"uneven GOPs", videos().uneven_gops(), 2.5},
      {"one GOP, to the last frame", videos().transport_stream(), 89 * 1001.0 / 30000},
      {"read through the parsers", videos().transport_stream_with_untimed_frame(), 89 * 1001.0 / 30000},
      {"MP4", videos().gop30(), std::nullopt},
      {"Matroska", videos().matroska(), std::nullopt},
      {"WebM", videos().webm(), std::nullopt},
      {"AVI", videos().avi(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto gap = read_whole(c.video).key_frame_gap;
    ASSERT_EQ(gap.has_value(), c.gap.has_value()) << c.name;
    if (gap) {
      EXPECT_NEAR(*gap, *c.gap, 1e-9) << c.name;
    }
  }
}

TEST_F(FrameTimes, EmptyEditPutsTheFirstFrameLater) {
  auto segments = times_of(videos().empty_edit());
  ASSERT_EQ(segments.size(), 1u);
  expect_segment(segments[0], 2, 0.04, 50);
}

TEST_F(FrameTimes, FramesTheEditListSkipsAreLeftOut) {
  auto video = videos().cut_mid_gop();
  auto flags = packet_flags(video);
  ASSERT_EQ(flags.size(), 90u);
  EXPECT_EQ(std::count_if(flags.begin(), flags.end(), [](const std::string& f) { return f.find('D') != f.npos; }), 15)
      << "the edit list must skip the 15 frames before the cut";
  auto segments = times_of(video);
  ASSERT_EQ(segments.size(), 1u);
  expect_segment(segments[0], 0, 1.0 / 30, 75);
}

TEST_F(FrameTimes, FragmentsAreReadLikeTheWholeFile) {
  auto segments = times_of(videos().fragmented());
  ASSERT_EQ(segments.size(), 1u);
  expect_segment(segments[0], 2.0 / 30, 1.0 / 30, 120);
}

TEST_F(FrameTimes, OtherContainers) {
  struct Case {
    std::filesystem::path video;
    double start;
  };
  auto v = videos();
  // Matroska counts from its first block (the video's, at 1.4 s); the WebM's first block is Opus,
  // 14 ms before the video, whose start-up delay of 6.5 ms counts as 7 in its millisecond ticks.
  // The AVI's second frame is empty: the frame before it lasts two frame lengths.
  for (const auto& [video, start] : {Case{v.matroska(), 0.0}, Case{v.webm(), 0.007}, Case{v.avi(), 0.0}}) {
    auto segments = times_of(video);
    ASSERT_FALSE(segments.empty()) << video;
    EXPECT_NEAR(segments.front().start, start, 1e-9) << video;
    EXPECT_NEAR(segments.back().step, 0.04, 1e-12) << video;
    std::uint64_t frames = 0;
    for (const auto& segment : segments) frames += segment.count;
    EXPECT_EQ(frames, 50u) << video;
  }
}

// The header holds every sample's time, so the samples themselves are not read.
TEST_F(FrameTimes, Mp4SamplesAreNotRead) {
  auto video = videos().constant_rate();
  auto read_bytes = [] {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
      std::uint64_t value = 0;
      io >> value;
      if (key == "rchar:") return value;
    }
    return std::uint64_t{0};
  };
  std::uint64_t before = read_bytes();
  ASSERT_EQ(times_of(video).size(), 1u);
  std::uint64_t read = read_bytes() - before;
  EXPECT_LT(read, std::filesystem::file_size(video) / 10) << "bytes read of a " << std::filesystem::file_size(video);
}

TEST_F(FrameTimes, FilesWithoutFramesToShowAreErrors) {
  testing::TempDir dir;
  auto text = dir.write("notes.mp4", "just some text, not a video\n");
  auto missing = (dir / "missing.mp4").string();
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {missing, "No such file or directory (os error 2)"},
      {dir.path().string(), "Is a directory (os error 21)"},
      {text.string(), "Invalid data found when processing input"},
      {videos().audio_only().string(), "文件中没有视频流"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.path), "读取帧时间失败 " + c.path + ": " + c.reason);
}

// Where the stored times are not the order libmpv shows the frames in, no index names them: times
// that jump back (two recordings joined, the later one starting earlier) or come again (one
// recording twice).
TEST_F(FrameTimes, TimesThatJumpBackOrRepeatAreErrors) {
  for (const auto& video : {videos().joined_backwards(), videos().transport_stream_twice()}) {
    EXPECT_EQ(error_of(video.string()), "读取帧时间失败 " + video.string() + ": 视频帧的时间戳倒退或重复");
  }
}

// The first part's frames start at 1.48 s, the second's at 11.40 s (the multiplexer's own start
// counts only once).
TEST_F(FrameTimes, AJoinWhoseTimesMoveForwardsKeepsEveryFrame) {
  auto segments = times_of(videos().joined_forwards());
  ASSERT_EQ(segments.size(), 3u);
  expect_segment(segments[0], 0, 0.04, 24);
  expect_segment(segments[1], 0.96, 8.96, 1);
  expect_segment(segments[2], 9.92, 0.04, 25);
}

// Times, or times from one frame to the next, that ticks cannot hold: clusters at ±3·2⁶¹ ms, a
// fragment whose start is corrupt, and the end of an audio start-up delay the clock counts from.
TEST_F(FrameTimes, TimesTicksCannotHoldAreErrors) {
  for (const auto& video : {videos().matroska_far_apart_clusters(), videos().fragmented_with_corrupt_start(),
                            videos().matroska_audio_delay_past_range()}) {
    EXPECT_EQ(error_of(video.string()), "读取帧时间失败 " + video.string() + ": 帧时间超出可表示的范围");
  }
}

TEST_F(FrameTimes, AStoppedReadingEndsWithAnError) {
  std::stop_source stop;
  stop.request_stop();
  auto video = videos().transport_stream().string();
  EXPECT_EQ(error_of(video, stop.get_token()), "读取帧时间失败 " + video + ": 已被更新的请求取代");
}

}  // namespace
}  // namespace kestrino
