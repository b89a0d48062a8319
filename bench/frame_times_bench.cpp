// The frame times of a two-hour 1080p H.264 video, as MP4 and as MPEG-TS, against reading the same
// file once from start to end, in the same run. Index and reading are timed in turns, run after
// run, so that a change in the machine's load falls on both; the medians and their ratio are
// printed. Goals: MP4 under 0.5 s; MPEG-TS no slower than reading the file once. The first frame's
// time is checked against what libmpv shows when it opens the file.
//
//   frame_times_bench [--runs R] [--data FOLDER]
//
// The videos are made once (30 s of ffmpeg's test pattern, joined 240 times without re-encoding)
// and kept in FOLDER, by default bench-data in the build folder.

#include <fcntl.h>
#include <mpv/client.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame_times/frame_times.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCopies = 240;          // of a 30 s clip: two hours
constexpr std::uint64_t kFrames = 216000;  // 30 fps for two hours

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "frame_times_bench: %s\n", message.c_str());
  std::exit(1);
}

const std::vector<std::string> kFfmpeg = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};

void ffmpeg(std::vector<std::string> arguments, const fs::path& output) {
  auto partial = output.parent_path() / ("partial-" + output.filename().string());
  arguments.insert(arguments.begin(), kFfmpeg.begin(), kFfmpeg.end());
  arguments.push_back(partial.string());
  kestrino::testing::run_program(arguments);
  fs::rename(partial, output);
}

struct Videos {
  fs::path mp4;
  fs::path ts;
};

Videos make_videos(const fs::path& folder) {
  fs::create_directories(folder);
  Videos videos{folder / "two-hours-1080p.mp4", folder / "two-hours-1080p.ts"};
  auto clip = folder / "clip-30s-1080p.mp4";
  if (!fs::exists(clip)) {
    std::printf("Making a 30 s 1080p clip…\n");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=30", "-f", "lavfi", "-i", "sine=duration=30",
            "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "1M", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac"},
           clip);
  }
  if (!fs::exists(videos.mp4)) {
    std::printf("Joining it %d times into two hours of MP4…\n", kCopies);
    auto list = folder / "copies.txt";
    std::ofstream out(list);
    for (int i = 0; i < kCopies; ++i) out << "file '" << clip.string() << "'\n";
    out.close();
    ffmpeg({"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy"}, videos.mp4);
  }
  if (!fs::exists(videos.ts)) {
    std::printf("Copying the stream into MPEG-TS…\n");
    ffmpeg({"-i", videos.mp4.string(), "-c", "copy", "-f", "mpegts"}, videos.ts);
  }
  return videos;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads every byte of the file once, as a program that wants the whole file would.
double read_once(const fs::path& path) {
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path.string());
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buffer.data(), buffer.size(), at)) > 0;) at += n;
  ::close(fd);
  return seconds_since(start);
}

std::vector<kestrino::FrameSegment> index_of(const fs::path& path, double& elapsed) {
  auto start = Clock::now();
  auto times = kestrino::read_frame_times(path.string());
  elapsed = seconds_since(start);
  if (!times) fail(times.error().message);
  return times->segments;
}

// The time libmpv shows for the first frame, with the options the page's player has that matter
// for it.
double first_frame_in_libmpv(const fs::path& path) {
  mpv_handle* player = mpv_create();
  for (auto [name, value] : {std::pair{"vo", "null"}, {"ao", "null"}, {"pause", "yes"},
                             {"demuxer-lavf-o", "advanced_editlist=1"}, {"cache", "yes"}}) {
    mpv_set_option_string(player, name, value);
  }
  if (mpv_initialize(player) < 0) fail("libmpv did not start");
  const char* load[] = {"loadfile", path.c_str(), nullptr};
  mpv_command(player, load);
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && mpv_wait_event(player, 0.5)->event_id != MPV_EVENT_PLAYBACK_RESTART) {
  }
  double time = NAN;
  mpv_get_property(player, "time-pos", MPV_FORMAT_DOUBLE, &time);
  mpv_terminate_destroy(player);
  return time;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns whether the goal was met and the first frame is where libmpv shows it.
bool measure(const char* name, const fs::path& path, int runs, double goal_seconds, bool goal_is_reading) {
  std::vector<double> indexing, reading;
  std::vector<kestrino::FrameSegment> segments;
  read_once(path);  // the file in the page cache for both, as far as memory allows
  for (int run = 0; run < runs; ++run) {
    double elapsed = 0;
    segments = index_of(path, elapsed);
    indexing.push_back(elapsed);
    reading.push_back(read_once(path));
  }
  std::uint64_t frames = 0;
  for (const auto& segment : segments) frames += segment.count;
  double index_time = median(indexing);
  double read_time = median(reading);
  double shown = first_frame_in_libmpv(path);
  bool first_ok = std::fabs(shown - segments.front().start) <= 1e-6;
  double goal = goal_is_reading ? read_time : goal_seconds;
  std::printf("%-8s %7.0f MiB  index %.3f s  read once %.3f s  index/read %.2f  goal %s %.3f s: %s\n", name,
              static_cast<double>(fs::file_size(path)) / (1 << 20), index_time, read_time, index_time / read_time,
              goal_is_reading ? "read once" : "under", goal, index_time <= goal ? "met" : "NOT MET");
  std::printf("         %zu segments, %llu frames%s; first frame %.6f s, libmpv shows %.6f s: %s\n", segments.size(),
              static_cast<unsigned long long>(frames), frames == kFrames ? "" : " (expected 216000)",
              segments.front().start, shown, first_ok ? "same" : "DIFFERENT");
  return index_time <= goal && first_ok && frames == kFrames;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path data = KESTRINO_BENCH_DATA;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--data") data = argv[i + 1];
    else fail("unknown option " + option);
  }
  Videos videos = make_videos(data);
  std::printf("Frame times of two hours of 1080p H.264 at 30 fps, median of %d runs:\n", runs);
  bool mp4 = measure("MP4", videos.mp4, runs, 0.5, false);
  bool ts = measure("MPEG-TS", videos.ts, runs, 0, true);
  return mp4 && ts ? 0 : 1;
}
