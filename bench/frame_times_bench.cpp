// Three cases, each measured in turns with its baseline, run after run, so that a change in the
// machine's load falls on both; the medians and their ratio are printed.
//
// "two-hours": the frame times of a two-hour 1080p H.264 video, as MP4 and as MPEG-TS, against
// reading the same file once from start to end. Goals: MP4 under 0.5 s; MPEG-TS no slower than
// reading the file once. The first frame's time is checked against what libmpv shows when it opens
// the file. The videos are made once (30 s of ffmpeg's test pattern, joined 240 times without
// re-encoding) and kept in FOLDER, by default bench-data in the build folder.
//
// "many-samples": an MP4 of 30,000,000 one-byte samples whose header is written here (it does not
// play), against libavformat opening the same file alone and against libavformat reading every
// packet after opening it, each measurement in a process of its own: time and the memory added at
// the peak. The times come from the packets, so libavformat's own reading of them is the least
// the reading can take. Goals: under 1.1 times the memory of opening alone (the sample index
// libavformat keeps is the bulk of it), and under 1.5 times the time of reading every packet.
//
// "interleaved": like "many-samples", an MP4 whose header is written here, of 10,000,000 one-byte
// video samples interleaved one by one with as many audio samples, each sample its own chunk, so
// that no two video samples are adjacent. Goal: the memory at most 1.25 times that of opening
// alone, plus 64 MiB; the time against opening alone and against reading every packet is printed.
//
//   frame_times_bench [--runs R] [--data FOLDER] [--case two-hours|many-samples|interleaved]

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <mpv/client.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frame_times/frame_times.h"
#include "support/process_memory.h"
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


// ---- many-samples and interleaved: MP4 headers of millions of samples ----

constexpr std::uint32_t kManySamples = 30'000'000;
constexpr std::uint32_t kInterleavedSamples = 10'000'000;

void append_u16(std::string& out, std::uint32_t value) {
  out += static_cast<char>((value >> 8) & 0xff);
  out += static_cast<char>(value & 0xff);
}

void append_u32(std::string& out, std::uint32_t value) {
  append_u16(out, value >> 16);
  append_u16(out, value & 0xffff);
}

std::string box(const char* type, const std::string& body) {
  std::string out;
  append_u32(out, static_cast<std::uint32_t>(8 + body.size()));
  return out + type + body;
}

// A box with a version of 0 and these flags before its body.
std::string full_box(const char* type, std::uint32_t flags, const std::string& body) {
  std::string head;
  append_u32(head, flags);
  return box(type, head + body);
}

std::string u32s(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t value : values) append_u32(out, value);
  return out;
}

const std::string kIdentity = u32s({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});

// A track of one-byte samples of `duration` ticks each, every one a key frame, `samples_per_chunk`
// to a chunk at these chunk offsets.
std::string track_box(std::uint32_t id, const std::string& handler, const std::string& sample_entry,
                      std::uint32_t timescale, std::uint32_t duration, std::uint32_t samples,
                      std::uint32_t samples_per_chunk, const std::vector<std::uint32_t>& chunk_offsets) {
  const bool video = handler == "vide";
  std::string offsets = u32s({static_cast<std::uint32_t>(chunk_offsets.size())});
  offsets.reserve(offsets.size() + 4 * chunk_offsets.size());
  for (std::uint32_t offset : chunk_offsets) append_u32(offsets, offset);
  std::string stbl = full_box("stsd", 0, u32s({1}) + sample_entry) + full_box("stts", 0, u32s({1, samples, duration})) +
                     full_box("stsc", 0, u32s({1, 1, samples_per_chunk, 1})) + full_box("stsz", 0, u32s({1, samples})) +
                     full_box("stco", 0, offsets);
  std::string media_header = video ? full_box("vmhd", 1, std::string(8, '\0')) : full_box("smhd", 0, u32s({0}));
  std::string minf =
      media_header + box("dinf", full_box("dref", 0, u32s({1}) + full_box("url ", 1, ""))) + box("stbl", stbl);
  const std::uint64_t ticks = static_cast<std::uint64_t>(samples) * duration;
  std::string mdia = full_box("mdhd", 0, u32s({0, 0, timescale, static_cast<std::uint32_t>(ticks)}) + u32s({0x55c40000})) +
                     full_box("hdlr", 0, u32s({0}) + handler + std::string(13, '\0')) + box("minf", minf);
  const std::uint32_t seconds = static_cast<std::uint32_t>(ticks / timescale);
  std::string size = video ? u32s({320 << 16, 240 << 16}) : u32s({0, 0});
  std::string tkhd = full_box("tkhd", 3, u32s({0, 0, id, 0, seconds, 0, 0, video ? 0u : 0x01000000u, 0}) + kIdentity + size);
  return box("trak", tkhd + box("mdia", mdia));
}

std::string video_sample_entry() {
  std::string entry(6, '\0');
  append_u16(entry, 1);                                    // data reference index
  entry += std::string(16, '\0');
  append_u16(entry, 320);
  append_u16(entry, 240);
  entry += u32s({0x480000, 0x480000, 0});                  // resolution, reserved
  append_u16(entry, 1);                                    // frames per sample
  entry += std::string(32, '\0');                          // compressor name
  append_u16(entry, 24);
  append_u16(entry, 0xffff);
  return box("mp4v", entry);
}

// AAC at 48 kHz in stereo, without a decoder description (nothing decodes it).
std::string audio_sample_entry() {
  std::string entry(6, '\0');
  append_u16(entry, 1);                                    // data reference index
  entry += u32s({0, 0});
  append_u16(entry, 2);                                    // channels
  append_u16(entry, 16);                                   // bits per sample
  entry += u32s({0, 48000u << 16});
  return box("mp4a", entry);
}

// The file: the header with these tracks (made with the offset of the first data byte), then the
// data, every byte a sample of one byte. It does not play.
void write_crafted_mp4(const fs::path& path, std::uint32_t seconds, std::uint32_t tracks, std::uint32_t data_bytes,
                       const std::function<std::string(std::uint32_t data_offset)>& tracks_with_offset) {
  const std::string ftyp = box("ftyp", "isom" + u32s({0x200}) + "isommp41");
  auto moov_with_offset = [&](std::uint32_t data_offset) {
    std::string mvhd = full_box("mvhd", 0, u32s({0, 0, 1000, seconds * 1000, 0x10000}) + u32s({0x1000000, 0, 0}) +
                                               kIdentity + std::string(24, '\0') + u32s({tracks + 1}));
    return box("moov", mvhd + tracks_with_offset(data_offset));
  };
  const std::size_t header_size = ftyp.size() + moov_with_offset(0).size() + 8;
  std::string head = ftyp + moov_with_offset(static_cast<std::uint32_t>(header_size));
  append_u32(head, 8 + data_bytes);
  head += "mdat";
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.close();
  fs::resize_file(path, head.size() + data_bytes);
}

// One video track of `samples` samples of one byte in one chunk, 30 a second: the sample table is
// a few entries long, and libavformat's index of it is the whole cost of opening the file.
void write_many_samples_mp4(const fs::path& path, std::uint32_t samples) {
  write_crafted_mp4(path, samples / 30, 1, samples, [&](std::uint32_t data_offset) {
    return track_box(1, "vide", video_sample_entry(), 30, 1, samples, samples, {data_offset});
  });
}

// A video track of `samples` one-byte samples, 30 a second, and an audio track of as many,
// interleaved one by one, each sample its own chunk: libavformat's index and chunk offsets are
// the cost of opening the file, and no two video samples' bytes are adjacent.
void write_interleaved_mp4(const fs::path& path, std::uint32_t samples) {
  write_crafted_mp4(path, samples / 30, 2, 2 * samples, [&](std::uint32_t data_offset) {
    std::vector<std::uint32_t> video(samples), audio(samples);
    for (std::uint32_t i = 0; i < samples; ++i) {
      video[i] = data_offset + 2 * i;
      audio[i] = data_offset + 2 * i + 1;
    }
    return track_box(1, "vide", video_sample_entry(), 30, 1, samples, 1, video) +
           track_box(2, "soun", audio_sample_entry(), 48000, 1600, samples, 1, audio);
  });
}

struct ProcessMeasurement {
  double seconds = 0;
  double peak_added = 0;  // bytes resident at the peak beyond those before the work
  std::uint64_t frames = 0;
};

// libavformat's own work on the file: opening it, and with `read_packets` reading every packet
// after that, the least a reader that takes the times from the packets can do.
void open_alone(const fs::path& path, bool read_packets = false) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) fail("libavformat cannot open " + path.string());
  format->flags |= AVFMT_FLAG_NOPARSE;
  AVPacket* packet = av_packet_alloc();
  while (read_packets && av_read_frame(format, packet) >= 0) av_packet_unref(packet);
  av_packet_free(&packet);
  avformat_close_input(&format);
}

std::uint64_t frame_count(const fs::path& path) {
  double elapsed = 0;
  std::uint64_t frames = 0;
  for (const auto& segment : index_of(path, elapsed)) frames += segment.count;
  return frames;
}

// In the measuring process: the small file is opened first so that the code is resident and only
// the memory of the work is counted; then the peak is reset to what is resident and the work done.
ProcessMeasurement measure_here(const std::string& kind, const fs::path& path, const fs::path& warm_up) {
  auto work = [&](const fs::path& file) {
    if (kind == "frame-times") return frame_count(file);
    open_alone(file, kind == "packets");
    return std::uint64_t{0};
  };
  work(warm_up);
  kestrino::testing::reset_memory_peak();
  const std::uint64_t before = kestrino::testing::status_kib("VmRSS:");
  ProcessMeasurement m;
  auto start = Clock::now();
  m.frames = work(path);
  m.seconds = seconds_since(start);
  m.peak_added = static_cast<double>(kestrino::testing::status_kib("VmHWM:") - before) * 1024;
  return m;
}

// Runs this program again to measure one kind of work, and reads what it printed.
ProcessMeasurement in_own_process(const char* kind, const fs::path& path, const fs::path& warm_up) {
  int channel[2];
  if (::pipe(channel) != 0) fail("pipe failed");
  pid_t child = ::fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    ::dup2(channel[1], STDOUT_FILENO);
    ::close(channel[0]);
    ::close(channel[1]);
    ::execl("/proc/self/exe", "frame_times_bench", "--measure", kind, path.c_str(), warm_up.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(channel[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ProcessMeasurement m;
  unsigned long long frames = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%lf %lf %llu", &m.seconds, &m.peak_added, &frames) != 3) {
    fail(std::string("the measurement of ") + kind + " failed");
  }
  m.frames = frames;
  return m;
}

double mib(double bytes) { return bytes / (1 << 20); }

struct CraftedMedians {
  double open_time = 0, open_peak = 0, packets_time = 0, index_time = 0, index_peak = 0;
  std::uint64_t frames = 0;
};

// The file made once with `write` (the small warm-up file with `samples` of 30), then measured run
// after run: opening alone, reading every packet and the frame times, each in a process of its own.
CraftedMedians measure_crafted(const fs::path& folder, const std::string& name, std::uint32_t samples, int runs,
                               void (*write)(const fs::path&, std::uint32_t)) {
  fs::create_directories(folder);
  auto path = folder / (name + ".mp4");
  auto warm_up = folder / (name + "-warm-up.mp4");
  if (!fs::exists(path)) write(path, samples);
  if (!fs::exists(warm_up)) write(warm_up, 30);
  read_once(path);
  std::vector<double> open_times, open_peaks, packet_times, index_times, index_peaks;
  CraftedMedians m;
  for (int run = 0; run < runs; ++run) {
    auto open = in_own_process("open", path, warm_up);
    auto packets = in_own_process("packets", path, warm_up);
    auto index = in_own_process("frame-times", path, warm_up);
    open_times.push_back(open.seconds);
    open_peaks.push_back(open.peak_added);
    packet_times.push_back(packets.seconds);
    index_times.push_back(index.seconds);
    index_peaks.push_back(index.peak_added);
    m.frames = index.frames;
  }
  m.open_time = median(open_times);
  m.open_peak = median(open_peaks);
  m.packets_time = median(packet_times);
  m.index_time = median(index_times);
  m.index_peak = median(index_peaks);
  std::printf("  libavformat opening it alone        %7.3f s  %6.0f MiB added at the peak\n", m.open_time,
              mib(m.open_peak));
  std::printf("  libavformat reading every packet    %7.3f s\n", m.packets_time);
  std::printf("  frame times                         %7.3f s  %6.0f MiB added at the peak, %llu frames%s\n",
              m.index_time, mib(m.index_peak), static_cast<unsigned long long>(m.frames),
              m.frames == samples ? "" : " (NOT the samples written)");
  return m;
}

bool measure_many_samples(const fs::path& folder, int runs) {
  std::printf("MP4 of %u samples in one chunk, median of %d runs, each in a process of its own:\n", kManySamples, runs);
  auto m = measure_crafted(folder, "30M-samples", kManySamples, runs, write_many_samples_mp4);
  double time_ratio = m.index_time / m.open_time;
  double packets_ratio = m.index_time / m.packets_time;
  double memory_ratio = m.index_peak / m.open_peak;
  bool met = packets_ratio < 1.5 && memory_ratio < 1.1 && m.frames == kManySamples;
  std::printf("  against opening alone: time %.2f, memory %.2f (goal under 1.1); against reading every packet: time "
              "%.2f (goal under 1.5): %s\n",
              time_ratio, memory_ratio, packets_ratio, met ? "met" : "NOT MET");
  return met;
}

bool measure_interleaved(const fs::path& folder, int runs) {
  std::printf("MP4 of %u video samples interleaved one by one with as many audio samples, each its own chunk, median "
              "of %d runs, each in a process of its own:\n",
              kInterleavedSamples, runs);
  auto m = measure_crafted(folder, "10M-interleaved", kInterleavedSamples, runs, write_interleaved_mp4);
  double memory_ratio = m.index_peak / m.open_peak;
  double memory_goal = 1.25 * m.open_peak + 64.0 * (1 << 20);
  bool met = m.index_peak <= memory_goal && m.frames == kInterleavedSamples;
  std::printf("  against opening alone: time %.2f, memory %.2f (goal at most 1.25 times + 64 MiB, %.0f MiB); against "
              "reading every packet: time %.2f: %s\n",
              m.index_time / m.open_time, memory_ratio, mib(memory_goal), m.index_time / m.packets_time,
              met ? "met" : "NOT MET");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
    ProcessMeasurement m = measure_here(argv[2], argv[3], argv[4]);
    std::printf("%.6f %.0f %llu\n", m.seconds, m.peak_added, static_cast<unsigned long long>(m.frames));
    return 0;
  }
  int runs = 5;
  fs::path data = KESTRINO_BENCH_DATA;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--data") data = argv[i + 1];
    else if (option == "--case") only = argv[i + 1];
    else fail("unknown option " + option);
  }
  bool met = true;
  if (only.empty() || only == "many-samples") met = measure_many_samples(data, runs) && met;
  if (only.empty() || only == "interleaved") met = measure_interleaved(data, runs) && met;
  if (only.empty() || only == "two-hours") {
    Videos videos = make_videos(data);
    std::printf("Frame times of two hours of 1080p H.264 at 30 fps, median of %d runs:\n", runs);
    met = measure("MP4", videos.mp4, runs, 0.5, false) && met;
    met = measure("MPEG-TS", videos.ts, runs, 0, true) && met;
  }
  return met ? 0 : 1;
}
