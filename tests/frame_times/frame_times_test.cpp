#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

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

// Bytes this process has read from files so far.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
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

// How far before a target the player must read for an exact seek: in a transport stream from the
// decoding of the key frame before the one after the target (or before the end); in MP4 as far as a
// key frame is decoded ahead of its showing, past the first frame's delay, as in open GOPs. Nothing
// for closed GOPs in MP4, nor for Matroska, whose index holds the times key frames are shown.
TEST_F(FrameTimes, SeekReadBackWhereTheIndexDoesNotServe) {
  struct Case {
    const char* name;
    std::filesystem::path video;
    std::optional<double> read_back;
  };
  const std::vector<Case> cases = {
      // From the key frame at 1 s, decoded 2 frames (of B-frames) before it is shown, to the one at 3.5 s.
      {"uneven GOPs", videos().uneven_gops(), 2.5 + 2.0 / 30},
      // From the one key frame, decoded 2 frames before it is shown, to the end of the 90th frame.
      {"one GOP, to the end", videos().transport_stream(), 92 * 1001.0 / 30000},
      {"read through the parsers", videos().transport_stream_with_untimed_frame(), 92 * 1001.0 / 30000},
      // From a key frame decoded 3 frames before it is shown to the next, 12 frames on.
      {"open GOPs in a transport stream", videos().dvd_rip_ts(), 0.6},
      // The key frames are decoded 3 frames before they are shown, the first frame 1.
      {"open GOPs in MP4", videos().dvd_rip_mp4(), 0.08},
      // Key frame 24 is decoded 5 frames before it is shown, the first frame 2.
      {"open HEVC GOPs in MP4", videos().open_gop_hevc(), 0.12},
      {"closed GOPs in MP4", videos().gop30(), std::nullopt},
      {"cut in a closed GOP", videos().cut_mid_gop(), std::nullopt},
      // Without an edit list the decoding times stay as they are: the key frames are found 2 frames
      // (of B-frames) before they are shown.
      {"fragmented", videos().fragmented(), 2.0 / 30},
      // Its key frames after the first two come without a time of their own and are passed over,
      // which only reads further back: from the key frame at 1.88 s, decoded at 1.76 s, to the end at 3.4 s.
      {"MPEG-PS", videos().program_stream(), 1.64},
      {"open GOPs in Matroska", videos().dvd_rip(), std::nullopt},
      {"Matroska", videos().matroska(), std::nullopt},
      {"WebM", videos().webm(), std::nullopt},
      {"AVI", videos().avi(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto read_back = read_whole(c.video).seek_read_back;
    ASSERT_EQ(read_back.has_value(), c.read_back.has_value()) << c.name;
    if (read_back) {
      EXPECT_NEAR(*read_back, *c.read_back, 1e-9) << c.name;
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
  // Matroska counts from the timestamp of the cluster of its first block (the video's, at 1.4 s);
  // the WebM's first block is Opus, 14 ms before the video, stored with its start-up delay of
  // 6.5 ms, which counts as 7 in its millisecond ticks.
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
  std::uint64_t before = bytes_read();
  ASSERT_EQ(times_of(video).size(), 1u);
  std::uint64_t read = bytes_read() - before;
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

// A port on 127.0.0.1 that takes connections and never answers them: a reader that connected
// would wait on it for good.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no listening socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  // A connection waits to be taken: someone asked.
  bool was_asked() const {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

// A FIFO nobody writes to: a reader that opened it would wait for good. It tells whether anyone
// has opened it or waits to.
class UntouchedFifo {
 public:
  explicit UntouchedFifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events_ < 0 || ::inotify_add_watch(events_, path_.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      throw std::runtime_error("inotify failed");
    }
  }
  ~UntouchedFifo() { ::close(events_); }
  UntouchedFifo(const UntouchedFifo&) = delete;
  UntouchedFifo& operator=(const UntouchedFifo&) = delete;

  bool was_touched() const {
    // A writer opening without waiting succeeds only while a reader has it open (or waits in
    // opening it); opening and reading after that leave events.
    int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      ::close(writer);
      return true;
    }
    char events[4096];
    return ::read(events_, events, sizeof events) > 0;
  }

 private:
  std::filesystem::path path_;
  int events_ = -1;
};

// The reading's error, read in a thread of its own: a reading still going after `patience` fails
// the test instead of hanging it (its thread is left behind).
std::optional<std::string> error_within(const std::string& path, std::chrono::seconds patience) {
  auto reading = std::make_shared<std::packaged_task<std::string()>>([path] {
    auto times = read_frame_times(path);
    return times.ok() ? std::string("<no error>") : times.error().message;
  });
  auto error = reading->get_future();
  std::thread([reading] { (*reading)(); }).detach();
  if (error.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return error.get();
}

// Playlists, lists of files, manifests and session descriptions, named like videos: their
// demuxers would open the other files and URLs they name, and wait on them. The reading refuses
// them at once and never asks the server nor opens the FIFO they point at.
TEST_F(FrameTimes, FilesThatWouldOpenOthersAreRefused) {
  testing::TempDir dir;
  SilentServer server;
  UntouchedFifo fifo(dir / "segment.ts");
  auto playlist = [](const std::string& first, const std::string& second) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + first + "\n#EXTINF:10,\n" + second +
           "\n#EXT-X-ENDLIST\n";
  };
  struct Case {
    const char* name;
    std::string content;
    const char* format;
  };
  const std::vector<Case> cases = {
      {"clip.mp4", playlist(server.url("segment.ts"), "segment.ts"), "hls"},
      {"fifo-first.mp4", playlist("segment.ts", server.url("segment.ts")), "hls"},
      {"list.mkv", "ffconcat version 1.0\nfile segment.ts\n", "concat"},
      {"manifest.webm",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" mediaPresentationDuration=\"PT10S\">"
       "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"1000\">"
       "<BaseURL>" + server.url("video.mp4") + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n",
       "dash"},
      {"session.avi",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=clip\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n"
       "a=rtpmap:96 H264/90000\n",
       "sdp"},
  };
  for (const auto& c : cases) {
    auto path = dir.write(c.name, c.content).string();
    auto error = error_within(path, std::chrono::seconds(20));
    ASSERT_TRUE(error.has_value()) << c.name << " is still being read";
    EXPECT_EQ(*error, "读取帧时间失败 " + path + ": 不支持的文件格式 " + c.format);
  }
  EXPECT_FALSE(server.was_asked());
  EXPECT_FALSE(fifo.was_touched());
}

// A newer request ends the reading of a file that takes long to open in the middle of its opening.
TEST_F(FrameTimes, AStopEndsASlowOpening) {
  auto video = videos().slow_to_open();
  auto size = std::filesystem::file_size(video);
  std::stop_source stop;
  std::uint64_t before = bytes_read();
  std::string error;
  std::atomic<bool> done = false;
  std::thread reading([&] {
    error = error_of(video.string(), stop.get_token());
    done = true;
  });
  while (!done && bytes_read() - before < (1u << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request_stop();
  reading.join();
  EXPECT_EQ(error, "读取帧时间失败 " + video.string() + ": 已被更新的请求取代");
  EXPECT_LT(bytes_read() - before, size / 2) << "bytes read of a " << size;
}

TEST_F(FrameTimes, AReadingEndsAtItsTimeLimit) {
  auto video = videos().slow_to_open().string();
  auto times = read_frame_times(video, {}, std::chrono::milliseconds(100));
  ASSERT_FALSE(times.ok());
  EXPECT_EQ(times.error().message, "读取帧时间失败 " + video + ": 读取超过 0.1 秒，已停止");
}

// Where the stored times are not the order libmpv shows the frames in, no index names them: times
// that jump back (two recordings joined, the later one starting earlier) or come again (one
// recording twice).
TEST_F(FrameTimes, TimesThatJumpBackOrRepeatAreErrors) {
  for (const auto& video : {videos().joined_backwards(), videos().transport_stream_twice()}) {
    EXPECT_EQ(error_of(video.string()), "读取帧时间失败 " + video.string() + ": 视频帧的时间戳倒退或重复");
  }
}

// An edit list that plays the track in two pieces: around the join libmpv shows frames that the
// times do not tell.
TEST_F(FrameTimes, AnEditListInSeveralPiecesIsAnError) {
  auto video = videos().two_edits().string();
  EXPECT_EQ(error_of(video), "读取帧时间失败 " + video + ": 编辑列表把视频分成几段播放，无法确定播放器显示的帧");
}

// Refused times still come with the read-back once every packet was read: in each recording
// joined, from its key frame's decoding to its last frame's showing. A reading stopped before
// that, or an edit list in pieces, has none.
TEST_F(FrameTimes, RefusedTimesKeepTheReadBackOnceEveryPacketWasRead) {
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::filesystem::path video;
    std::stop_token stop;
    std::optional<double> read_back;
  };
  const std::vector<Case> cases = {
      {videos().joined_backwards(), {}, 1.04},
      // Its last frame shown 89 frames after its key frame, which is decoded 2 frames before it is shown.
      {videos().transport_stream_twice(), {}, 91 * 1001.0 / 30000},
      {videos().two_edits(), {}, std::nullopt},
      {videos().joined_backwards(), stopped.get_token(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = read_frame_times_answer(c.video.string(), c.stop);
    EXPECT_FALSE(answer.times.ok()) << c.video;
    ASSERT_EQ(answer.refused_seek_read_back.has_value(), c.read_back.has_value()) << c.video;
    if (c.read_back) {
      EXPECT_NEAR(*answer.refused_seek_read_back, *c.read_back, 1e-9) << c.video;
    }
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
// fragment whose start is corrupt, and a first cluster (audio stored with its start-up delay)
// past the largest time.
TEST_F(FrameTimes, TimesTicksCannotHoldAreErrors) {
  for (const auto& video : {videos().matroska_far_apart_clusters(), videos().fragmented_with_corrupt_start(),
                            videos().matroska_audio_delay_past_range()}) {
    EXPECT_EQ(error_of(video.string()), "读取帧时间失败 " + video.string() + ": 帧时间超出可表示的范围");
  }
}

// Where the container cannot tell which frames the player shows, or when, no index is answered:
// B-frames in AVI, which stores none of their presentation times; a recording that starts where a
// decoder cannot, and which does not pass over all the frames it cannot decode (MPEG-4 Visual, HEVC); a last sample that the end of the file
// cuts between whole parts, or of a codec whose decoder may show a part of it.
TEST_F(FrameTimes, FramesTheContainerCannotPlaceAreErrors) {
  struct Case {
    std::filesystem::path video;
    std::string reason;
  };
  auto v = videos();
  const std::string no_times = "AVI 文件只存有帧的解码顺序，含 B 帧的视频帧没有各自的显示时间";
  const std::vector<Case> cases = {
      {v.avi_b_frames(), no_times},
      {v.avi_b_frames_dropped(), no_times},
      {v.avi_h264_shifted(), no_times},
      {v.mpeg4_cut_mid_gop(), "视频从无法解码的帧开始，无法确定播放器显示哪些帧"},
      {v.hevc_cut_mid_gop(), "视频从无法解码的帧开始，无法确定播放器显示哪些帧"},
      {v.truncated_mpeg4_mp4(), "文件末尾的帧只写入了一部分，无法确定播放器是否显示它"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.video.string()), "读取帧时间失败 " + c.video.string() + ": " + c.reason);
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
