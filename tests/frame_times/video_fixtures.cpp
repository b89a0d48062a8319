/*
 * Builds the media files the frame-time tests read, caching each in the fixture folder by name so
 * a later call returns the existing path instead of building it again. Most are made by running
 * ffmpeg through run_program on lavfi test pictures and tones. Others are derived by editing
 * another fixture's bytes (a transport stream cut at a chosen packet, a patched PES header, a
 * replaced MP4 edit list) or are assembled from scratch as Matroska out of EBML elements and VP8
 * frames read from an IVF file. A fixture built from another calls that fixture's method first, so
 * the chain is built on demand in the order it needs.
 */
#include "video_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

// The environment handed to posix_spawnp, so ffmpeg and ffprobe run with this process's
// environment.
extern char** environ;

namespace kestrino::testing {
namespace {

// Leading arguments of every ffmpeg run: -nostdin keeps ffmpeg off the terminal, only errors are
// logged, and -y lets it overwrite a partial file left by a run that stopped early.
const std::vector<std::string> kFfmpeg = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
// Two seconds of pictures at 25 fps with a tone: what most of the containers hold.
const std::vector<std::string> kPicturesAndTone = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                                   "-f", "lavfi", "-i", "sine=duration=2"};

// `first` is taken by value, so the caller's list is left as it was.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, not an
// error.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only the low `bytes` bytes are written, most significant first: big_endian(0x1234, 3) is 00 12
// 34, and big_endian(0x1234, 1) drops the high byte and gives 34.
std::string big_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

// An EBML element: its ID as written (marker bits included), its size in 8 bytes, its data.
std::string element(std::uint32_t id, const std::string& data) {
  // The ID takes as few bytes as hold it, e.g. 0xA3 one and 0x1A45DFA3 four. The 1 << 56 is the
  // length marker of an 8-byte EBML number, so 5 bytes of data get the size 01 00 00 00 00 00 00
  // 05. Because every size is 8 bytes, an element's length never depends on its values.
  int id_bytes = id > 0xffffff ? 4 : id > 0xffff ? 3 : id > 0xff ? 2 : 1;
  return big_endian(id, id_bytes) + big_endian((std::uint64_t{1} << 56) | data.size(), 8) + data;
}

// The value always fills 8 bytes, so a given uint element has the same length whatever its value;
// matroska_ordered_edition_at_end relies on this.
std::string uint_element(std::uint32_t id, std::uint64_t value) { return element(id, big_endian(value, 8)); }

// A cluster at `time` of key frames of `track`, each `spacing` ticks apart.
std::string matroska_cluster(std::uint64_t time, int track, int frames, int spacing) {
  std::string blocks;
  for (int i = 0; i < frames; ++i) {
    // A payload that parses as an Opus or PCM frame as well.
    std::string block = big_endian(0x80 | track, 1) + big_endian(static_cast<std::uint64_t>(i * spacing), 2) + "\x80" +
                        std::string(16, '\x54');
    // Each block is the track number as a one-byte EBML number, a 2-byte time relative to the
    // cluster, a flags byte marking it key, then the payload.
    blocks += element(0xA3, block);
  }
  return element(0x1F43B675, uint_element(0xE7, time) + blocks);
}

// A VP8 video track of 320 × 240, with these flags besides (FlagDefault, FlagForced, ...).
std::string vp8_track(int number = 1, const std::string& flags = "") {
  // Width 320 and height 240 go in the track's video element.
  std::string video = element(0xE0, uint_element(0xB0, 320) + uint_element(0xBA, 240));
  return element(0xAE, uint_element(0xD7, number) + uint_element(0x73C5, number) + uint_element(0x83, 1) +
                            element(0x86, "V_VP8") + flags + video);
}

// Track 2: 16-bit PCM of one sample a second, whose start-up delay is `delay` ns.
std::string pcm_track(std::uint64_t delay) {
  double rate = 1;
  std::uint64_t rate_bits = 0;
  // The rate goes in as the bit pattern of a double, copied out with memcpy and then written
  // big-endian in 8 bytes.
  std::memcpy(&rate_bits, &rate, sizeof rate);
  std::string audio = element(0xE1, element(0xB5, big_endian(rate_bits, 8)) + uint_element(0x9F, 1) +
                                        uint_element(0x6264, 16));
  // The track number is also written in the second field, as vp8_track does; `delay` is written as
  // an unsigned element in ns.
  return element(0xAE, uint_element(0xD7, 2) + uint_element(0x73C5, 2) + uint_element(0x83, 2) +
                            element(0x86, "A_PCM/INT/LIT") + uint_element(0x56AA, delay) + audio);
}

// The EBML header and the start of a segment whose size is unknown: it lasts to the end of the file.
std::string matroska_start() {
  std::string header = element(0x1A45DFA3, uint_element(0x4286, 1) + uint_element(0x42F7, 1) +
                                               uint_element(0x42F2, 4) + uint_element(0x42F3, 8) +
                                               element(0x4282, "matroska") + uint_element(0x4287, 4) +
                                               uint_element(0x4285, 2));
  // After the 4-byte segment ID comes an 8-byte size whose value bits are all ones, which EBML
  // reads as an unknown size.
  return header + big_endian(0x18538067, 4) + "\x01\xff\xff\xff\xff\xff\xff\xff";
}

// The segment's info with ticks of `tick` ns and these elements besides.
std::string matroska_info(std::uint64_t tick, const std::string& more) {
  // `tick` is written as the segment's timestamp scale in ns; `more` comes last, e.g. the segment
  // UID of matroska_linked_segment.
  return element(0x1549A966, uint_element(0x2AD7B1, tick) + element(0x4D80, "k") + element(0x5741, "k") + more);
}

// A Matroska file of these tracks and clusters, with ticks of `tick` ns; `info` is added to the
// segment's info, `chapters` are its chapters.
std::string matroska_file(std::uint64_t tick, const std::string& tracks, const std::string& clusters,
                          const std::string& info = "", const std::string& chapters = "") {
  // The chapters element is written only when there are chapters, between the tracks and the
  // clusters.
  return matroska_start() + matroska_info(tick, info) + element(0x1654AE6B, tracks) +
         (chapters.empty() ? "" : element(0x1043A770, chapters)) + clusters;
}

// A video packet's byte offset in the file, its size in bytes and whether it is a key frame.
struct Packet {
  std::int64_t position;
  std::int64_t size;
  bool key;
};

// Where ffprobe finds the video packets, in decoding order.
std::vector<Packet> video_packets(const std::filesystem::path& video) {
  // csv=p=0:nk=1 drops the section name and the keys, leaving one line of bare values per packet.
  std::istringstream lines(run_program({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                        "packet=pos,size,flags", "-of", "csv=p=0:nk=1", video.string()}));
  std::vector<Packet> packets;
  // In ffprobe's own order: size, position, flags.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto comma = line.find(',');
    auto second = line.find(',', comma + 1);
    // A line such as "1234,48,K" gives position 48 and size 1234; a flags field starting with K
    // marks a key frame.
    packets.push_back({std::stoll(line.substr(comma + 1, second - comma - 1)), std::stoll(line.substr(0, comma)),
                       line.substr(second + 1, 1) == "K"});
  }
  // A file with no video packets throws here, so callers can use front() safely.
  if (packets.empty()) throw std::runtime_error("no video packets in " + video.string());
  return packets;
}

// Which of the video packets, in decoding order, is the second key frame.
std::size_t second_key_frame(const std::vector<Packet>& packets) {
  std::size_t keys = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Counts key frames in decoding order: with key frames at packets 0 and 24, it returns 24.
    // Fewer than two key frames throw below.
    if (packets[i].key && ++keys == 2) return i;
  }
  throw std::runtime_error("no second key frame");
}

std::uint64_t read_big_endian(const std::string& bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  // bytes.at throws std::out_of_range when the read runs past the end.
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// Where the box of this type starts (its size field), the first in the file.
std::size_t box_at(const std::string& bytes, const char* type) {
  // The first place the four type letters appear, anywhere in the file; the size field is the 4
  // bytes before them, so a match at offset 0 to 3 has no size field and counts as missing.
  auto at = bytes.find(type);
  if (at == std::string::npos || at < 4) throw std::runtime_error(std::string("no box ") + type);
  return at - 4;
}

// Replaces an MP4's one-edit edit list (version 0, after the file's one track) by these edits:
// each of `seconds` of the movie, played from `from` seconds of the track's media plus where the
// one edit started. The boxes that hold it grow with it; the samples come after, so their offsets
// stay.
std::string with_edits(std::string bytes, const std::vector<std::pair<double, double>>& edits) {
  std::size_t elst = box_at(bytes, "elst");
  // A version 0 list of one entry is exactly 28 bytes: 8 of header, 4 of version and flags, 4 of
  // entry count (at offset 12), and 12 for the entry's duration, media time and rate.
  if (read_big_endian(bytes, elst, 4) != 28 || read_big_endian(bytes, elst + 12, 4) != 1) {
    throw std::runtime_error("not an edit list of one edit");
  }
  // The grown box moves every byte after it; only with the samples before the header does that
  // move leave the sample offsets right.
  if (box_at(bytes, "moov") < box_at(bytes, "mdat")) throw std::runtime_error("the header comes before the samples");
  // The one edit's media time, at offset 20, is where the track's media started; every new edit is
  // placed relative to it.
  std::uint64_t media_start = read_big_endian(bytes, elst + 20, 4);
  // Both timescales are read at offset 20, the version 0 layout of mvhd and mdhd.
  double movie_scale = static_cast<double>(read_big_endian(bytes, box_at(bytes, "mvhd") + 20, 4));
  double media_scale = static_cast<double>(read_big_endian(bytes, box_at(bytes, "mdhd") + 20, 4));
  std::string entries;
  for (auto [seconds, from] : edits) {
    // Each entry: the duration in movie ticks, the media time in media ticks, then a rate of 1 in
    // 16.16 fixed point.
    entries += big_endian(static_cast<std::uint64_t>(seconds * movie_scale), 4) +
               big_endian(media_start + static_cast<std::uint64_t>(from * media_scale), 4) + big_endian(0x10000, 4);
  }
  // The new box is version 0 with flags 0, then the entry count and the entries.
  std::string box = "elst" + big_endian(0, 4) + big_endian(edits.size(), 4) + entries;
  // The size counts itself: for two edits, 4 + 4 + 4 + 4 + 2 × 12 = 40 bytes, so the boxes holding
  // the list grow by 12.
  box = big_endian(box.size() + 4, 4) + box;
  std::uint64_t growth = box.size() - 28;
  // In a file of one track the first moov, trak and edts each enclose the edit list, so each of
  // their sizes grows by the same amount.
  for (const char* holder : {"moov", "trak", "edts"}) {
    std::size_t at = box_at(bytes, holder);
    bytes.replace(at, 4, big_endian(read_big_endian(bytes, at, 4) + growth, 4));
  }
  // replace returns a reference to `bytes`; the function returns a copy of the edited string.
  return bytes.replace(elst, 28, box);
}

// Joins the arguments with spaces for the error message; nothing is quoted.
std::string command_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

}  // namespace

// Runs the program found through PATH and returns all it wrote to stdout; its stderr is not
// captured. It throws if the program cannot be started or does not exit normally with status 0.
std::string run_program(const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  // posix_spawnp takes char* const[]; the pointers stay valid because `arguments` outlives the
  // call, and argv ends with the null it requires.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  // Reads until end of file, and only when the spawn succeeded.
  for (ssize_t n; spawned == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Thanks to the short circuit, waitpid is called only for a child that was spawned.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("failed: " + command_text(arguments));
  }
  return output;
}

std::filesystem::path VideoFixtures::make(const std::string& name, const std::vector<std::string>& arguments) {
  auto path = folder_ / name;
  // An existing file is reused as it is, so changing a fixture's arguments needs a new name or a
  // cleared folder.
  if (!std::filesystem::exists(path)) {
    auto partial = folder_ / ("partial-" + name);
    // ffmpeg writes to a "partial-" name that is renamed only after a successful run, so a run
    // that fails or stops never leaves a file under the final name for the next call to reuse.
    run_program(joined(joined(kFfmpeg, arguments), {partial.string()}));
    std::filesystem::rename(partial, path);
  }
  return path;
}

std::filesystem::path VideoFixtures::write(const std::string& name, const std::string& bytes) {
  auto path = folder_ / name;
  // The same cache and partial-then-rename rule as make, for bytes built in memory.
  if (!std::filesystem::exists(path)) {
    auto partial = folder_ / ("partial-" + name);
    std::ofstream(partial, std::ios::binary) << bytes;
    std::filesystem::rename(partial, path);
  }
  return path;
}

std::filesystem::path VideoFixtures::constant_rate() {
  // Two seconds at 25 fps (50 frames) of noisy pictures, coded lossless with x264, with AAC audio.
  return make("constant.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                               "sine=duration=2", "-vf", "noise=alls=100:allf=t", "-c:v", "libx264", "-crf", "0",
                               "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

std::filesystem::path VideoFixtures::variable_rate() {
  // Three parts of one second each, joined without re-encoding; 15360 ticks a second hold all three
  // frame lengths exactly.
  std::string list;
  for (const char* rate : {"30", "24", "60"}) {
    // Frames last 15360 / 30 = 512, 15360 / 24 = 640 and 15360 / 60 = 256 ticks.
    auto part = make(std::string("part") + rate + ".mp4",
                     {"-f", "lavfi", "-i", std::string("testsrc2=size=320x240:duration=1:rate=") + rate, "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-video_track_timescale", "15360"});
    // The concat demuxer's list; -safe 0 lets it take the absolute part paths.
    list += "file '" + part.string() + "'\n";
  }
  auto list_file = folder_ / "parts.txt";
  std::ofstream(list_file) << list;
  return make("variable.mp4", {"-f", "concat", "-safe", "0", "-i", list_file.string(), "-c", "copy"});
}

std::filesystem::path VideoFixtures::transport_stream() {
  // Three seconds at 30000/1001 fps, a key frame every 90 frames, written as MPEG-TS with times
  // moved 1.4 s later.
  return make("transport.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=3", "-f",
                                "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
                                "90", "-c:a", "aac", "-output_ts_offset", "1.4", "-f", "mpegts"});
}

std::filesystem::path VideoFixtures::transport_stream_with_untimed_frame() {
  auto path = folder_ / "untimed.mp4";
  // This file is written directly, without the partial name used by write.
  if (std::filesystem::exists(path)) return path;
  std::string bytes = file_bytes(transport_stream());
  int video_pid = -1;
  int frames = 0;
  // Walks the stream in 188-byte transport packets.
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    auto* packet = reinterpret_cast<unsigned char*>(&bytes[at]);
    bool unit_start = packet[1] & 0x40;
    int pid = ((packet[1] & 0x1f) << 8) | packet[2];
    int control = (packet[3] >> 4) & 3;
    // The header is 4 bytes, plus the adaptation field's length byte and its contents when the
    // control bits say it is present.
    std::size_t payload = 4 + ((control & 2) ? 1 + packet[4] : 0);
    // Skips packets with no payload, packets that do not start a PES, and packets with too little
    // room for the 9 bytes that reach the PES header-length byte.
    if (!(control & 1) || !unit_start || payload + 9 > 188) continue;
    unsigned char* pes = packet + payload;
    // A PES begins with the start code 00 00 01.
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
    // The PID of the first PES with stream ID 0xE0 is taken as the video PID.
    if (video_pid < 0 && pes[3] == 0xE0) video_pid = pid;
    // The tenth frame's PES header: its PTS_DTS_flags say it has neither time.
    if (pid == video_pid && ++frames == 10) {
      // Clears the top two bits of the flags byte. The header-data length byte is left as it was,
      // so the old time bytes are still skipped as header.
      pes[7] &= 0x3f;
      break;
    }
  }
  // Throws when the stream holds fewer than ten video PES headers.
  if (frames != 10) throw std::runtime_error("the tenth video PES was not found");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::filesystem::path VideoFixtures::uneven_gops() {
  // Four seconds at 30 fps is 120 frames; with -g 1000 and no scene cuts, the only key frames are
  // those forced at 0, 1 and 3.5 s, which gives GOPs of 30, 75 and 15 frames.
  return make("uneven-gops.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-g", "1000", "-sc_threshold", "0", "-force_key_frames",
                                 "0,1,3.5", "-f", "mpegts"});
}

std::filesystem::path VideoFixtures::long_transport_stream() {
  // 24 s at 25 fps is 600 frames; a key frame every 50 gives 12 GOPs of 2 s each.
  return make("long.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=24", "-vf",
                          "noise=alls=100:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "0", "-pix_fmt",
                          "yuv420p", "-g", "50", "-f", "mpegts"});
}

std::filesystem::path VideoFixtures::empty_edit() {
  auto source = constant_rate();
  // Copies constant_rate's streams with the input moved 2 s later.
  return make("empty-edit.mp4", {"-itsoffset", "2", "-i", source.string(), "-c", "copy"});
}

std::filesystem::path VideoFixtures::gop30() {
  // Four seconds at 30 fps with a key frame every 30 frames, i.e. every second.
  return make("gop30.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "-g", "30"});
}

std::filesystem::path VideoFixtures::cut_mid_gop() {
  // Asks for a start at 1.5 s, halfway into gop30's second GOP (frame 45 at 30 fps), with the
  // streams copied.
  return make("cut.mp4", {"-ss", "1.5", "-i", gop30().string(), "-c", "copy"});
}

std::filesystem::path VideoFixtures::fragmented() {
  // Fragments start at each key frame of gop30, behind an empty moov, with offsets counted from
  // each moof.
  return make("fragmented.mp4",
              {"-i", gop30().string(), "-c", "copy", "-movflags", "frag_keyframe+empty_moov+default_base_moof"});
}

std::filesystem::path VideoFixtures::matroska() {
  return make("offset.mkv", joined(kPicturesAndTone, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                      "-output_ts_offset", "1.4"}));
}

std::filesystem::path VideoFixtures::webm() {
  return make("offset.webm", joined(kPicturesAndTone, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
                                                       "8", "-c:a", "libopus", "-output_ts_offset", "0.5"}));
}

// The three rips share one dvd.vob, built on the first call and reused after that.
std::filesystem::path VideoFixtures::dvd_rip() { return dvd_rip_in("mkv"); }
std::filesystem::path VideoFixtures::dvd_rip_mp4() { return dvd_rip_in("mp4"); }
std::filesystem::path VideoFixtures::dvd_rip_ts() { return dvd_rip_in("ts"); }

std::filesystem::path VideoFixtures::dvd_rip_in(const std::string& container) {
  // MPEG-2 with GOPs of 12 and two B-frames; the scene-cut threshold is set high so scene cuts do
  // not add key frames.
  auto vob = make("dvd.vob", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg2video",
                              "-g", "12", "-bf", "2", "-sc_threshold", "1000000000", "-f", "vob"});
  // A program stream leaves some frames without a time: ffmpeg fills them in.
  return make("dvd." + container, {"-fflags", "+genpts", "-i", vob.string(), "-c", "copy"});
}

std::filesystem::path VideoFixtures::open_gop_hevc() {
  return make("open-gop-hevc.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v",
                                    "libx265", "-x265-params", "log-level=error:keyint=24"});
}

std::filesystem::path VideoFixtures::avi() {
  return make("plain.avi", joined(kPicturesAndTone, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}));
}

std::filesystem::path VideoFixtures::flv() {
  return make("flash.flv", joined(kPicturesAndTone, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                     "-output_ts_offset", "1.4"}));
}

std::filesystem::path VideoFixtures::program_stream() {
  return make("program.vob", joined(kPicturesAndTone, {"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2",
                                                       "-output_ts_offset", "1.4", "-f", "vob"}));
}

std::filesystem::path VideoFixtures::raw_h264() {
  return make("raw.h264", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-f", "h264"});
}

std::filesystem::path VideoFixtures::ogg() {
  return make("theora.webm", joined(kPicturesAndTone, {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}));
}

std::filesystem::path VideoFixtures::slow_to_open() {
  // Written directly, without the partial name.
  auto path = folder_ / "slow.mp4";
  if (std::filesystem::exists(path)) return path;
  constexpr std::uint32_t kBoxes = 4'000'000;
  auto box_header = [](std::uint32_t size, const char* type) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(size >> (24 - 8 * i));
    return header + type;
  };
  // A 20-byte ftyp: 8 bytes of header, the major brand, a 4-byte version, and one compatible
  // brand.
  std::string bytes = box_header(20, "ftyp") + "isom" + std::string("\0\0\x02\0", 4) + "isom";
  // The moov claims 8 + 8 × 4,000,000 = 32,000,008 bytes, which fits its 32-bit size field, and
  // holds nothing but empty 8-byte free boxes.
  bytes += box_header(8 + 8 * kBoxes, "moov");
  std::string free_box = box_header(8, "free");
  // Reserving the 32 MB up front avoids repeated regrowth in the loop below.
  bytes.reserve(bytes.size() + free_box.size() * kBoxes);
  for (std::uint32_t i = 0; i < kBoxes; ++i) bytes += free_box;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::filesystem::path VideoFixtures::audio_only() {
  return make("audio.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
}

std::string VideoFixtures::recording_at(const std::string& offset) {
  // The offset is part of the cached file's name, so each offset has its own recording; the caller
  // gets the bytes, not the path.
  return file_bytes(make("recording-at-" + offset + ".ts",
                         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-output_ts_offset", offset, "-f", "mpegts"}));
}

std::filesystem::path VideoFixtures::joined_forwards() {
  // Two one-second recordings, at 0 s and at 10 s, joined byte for byte.
  return write("joined-forwards.ts", recording_at("0") + recording_at("10"));
}

std::filesystem::path VideoFixtures::joined_backwards() {
  // The same recordings joined in the other order, so the second one's times go back by 10 s.
  return write("joined-backwards.ts", recording_at("10") + recording_at("0"));
}

std::filesystem::path VideoFixtures::transport_stream_twice() {
  // The same stream twice over, so its times start again from the beginning.
  std::string once = file_bytes(transport_stream());
  return write("twice.ts", once + once);
}

std::filesystem::path VideoFixtures::matroska_far_apart_clusters() {
  constexpr std::uint64_t kFar = std::uint64_t{3} << 61;
  // -kFar wraps as unsigned to 5·2^61, the two's-complement pattern of -kFar. With ms ticks the
  // two clusters lie 6·2^61 = 3·2^62 ticks apart, past the int64 maximum of 2^63 − 1.
  return write("far-apart.mkv", matroska_file(1000000, vp8_track(),
                                              matroska_cluster(-kFar, 1, 3, 40) + matroska_cluster(kFar, 1, 3, 40)));
}

std::filesystem::path VideoFixtures::matroska_audio_delay_past_range() {
  // libavformat gives the block's time less the delay: 8·10¹⁸ ns.
  constexpr std::uint64_t kDelay = 2'000'000'000'000'000'000;
  // With 1 ns ticks, the audio cluster is at 8·10^18 + 2·10^18 = 10^19, above the int64 maximum
  // (about 9.22·10^18) but within uint64. It holds one track-2 block; the video cluster at 0 holds
  // three frames.
  return write("delay-past-range.mkv",
               matroska_file(1, vp8_track() + pcm_track(kDelay),
                             matroska_cluster(8'000'000'000'000'000'000 + kDelay, 2, 1, 0) +
                                 matroska_cluster(0, 1, 3, 40'000'000)));
}

std::filesystem::path VideoFixtures::fragmented_with_corrupt_start() {
  std::string bytes = file_bytes(fragmented());
  // tfdt version 1: size, type, version and flags, then the 64-bit start.
  auto tfdt = bytes.find("tfdt");
  // The tfdt's version byte sits 4 bytes after its type; only the first tfdt, in the first
  // fragment, is checked and changed.
  if (tfdt == std::string::npos || bytes[tfdt + 4] != 1) throw std::runtime_error("no tfdt of version 1");
  // The 64-bit start begins after the type (4 bytes) and the version and flags (4 bytes).
  bytes.replace(tfdt + 8, 8, big_endian(0x8000000000000001, 8));
  return write("corrupt-start.mp4", bytes);
}

std::filesystem::path VideoFixtures::avi_b_frames() {
  // MPEG-4 Part 2 with two B-frames and GOPs of 12, tagged XVID.
  return make("xvid.avi", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg4", "-bf",
                           "2", "-g", "12", "-vtag", "XVID"});
}

std::filesystem::path VideoFixtures::avi_b_frames_dropped() {
  // Drops frames 20 to 29, ten frames or 400 ms at 25 fps; passthrough keeps the remaining frames'
  // own times, so the gap stays in the file.
  return make("xvid-dropped.avi", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-vf",
                                   "select='not(between(n\\,20\\,29))'", "-fps_mode", "passthrough", "-c:v", "mpeg4",
                                   "-bf", "2", "-g", "12", "-vtag", "XVID"});
}

std::filesystem::path VideoFixtures::avi_h264_shifted() {
  return make("h264-shifted.avi", joined(kPicturesAndTone, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                                            "libmp3lame", "-output_ts_offset", "3"}));
}

std::filesystem::path VideoFixtures::transport_stream_from(const std::string& name,
                                                           const std::filesystem::path& source,
                                                           std::optional<std::size_t> packet) {
  auto packets = video_packets(source);
  std::string bytes = file_bytes(source);
  // `packet` is an index in decoding order; without one, the cut falls at the second key frame.
  // at() throws if the index is past the last packet.
  std::size_t from = packet ? *packet : second_key_frame(packets);
  // Keeps every byte before the first video packet and then everything from the chosen packet on,
  // dropping the packets in between.
  return write(name, bytes.substr(0, packets.front().position) + bytes.substr(packets.at(from).position));
}

std::filesystem::path VideoFixtures::transport_stream_cut_mid_gop() {
  auto whole = make("gop25.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2", "-f", "mpegts"});
  // Cut at packet 10, inside the first 25-frame GOP.
  return transport_stream_from("cut-mid-gop.ts", whole, 10);
}

std::filesystem::path VideoFixtures::matroska_cut_mid_gop() {
  // -copyinkf keeps the non-key frames before the first key frame, which stream copy would
  // otherwise drop.
  return make("cut-mid-gop.mkv", {"-i", transport_stream_cut_mid_gop().string(), "-c", "copy", "-copyinkf"});
}

std::filesystem::path VideoFixtures::open_gop_mpeg2_ts() {
  // MPEG-2 GOPs of 12 with two B-frames and no extra key frames at scene cuts.
  return make("open-gop-mpeg2.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v",
                                    "mpeg2video", "-g", "12", "-bf", "2", "-sc_threshold", "1000000000", "-f",
                                    "mpegts"});
}

std::filesystem::path VideoFixtures::mpeg2_open_gop_cut() {
  return transport_stream_from("open-gop-mpeg2-cut.ts", open_gop_mpeg2_ts(), std::nullopt);
}

std::filesystem::path VideoFixtures::mpeg2_cut_mid_gop() {
  // Packet 5 falls inside the first 12-frame GOP.
  return transport_stream_from("mpeg2-cut-mid-gop.ts", open_gop_mpeg2_ts(), 5);
}

std::filesystem::path VideoFixtures::open_gop_hevc_ts() {
  return make("open-gop-hevc.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx265",
                                   "-x265-params", "log-level=error:keyint=24", "-f", "mpegts"});
}

std::filesystem::path VideoFixtures::hevc_open_gop_cut() {
  return transport_stream_from("open-gop-hevc-cut.ts", open_gop_hevc_ts(), std::nullopt);
}

std::filesystem::path VideoFixtures::hevc_cut_mid_gop() {
  // Packet 10 falls inside the first 24-frame GOP.
  return transport_stream_from("hevc-cut-mid-gop.ts", open_gop_hevc_ts(), 10);
}

std::filesystem::path VideoFixtures::cut_in_last_video_sample(const std::string& name,
                                                              const std::filesystem::path& source) {
  auto packets = video_packets(source);
  // The packet at the highest byte offset is the last one in the file, whatever its decoding
  // order.
  auto last = std::max_element(packets.begin(), packets.end(),
                               [](const Packet& a, const Packet& b) { return a.position < b.position; });
  // The file stops halfway through that packet's bytes.
  return write(name, file_bytes(source).substr(0, last->position + last->size / 2));
}

std::filesystem::path VideoFixtures::truncated_mp4() {
  // faststart moves the index ahead of the samples, so after the cut the index remains and only
  // the last sample is short.
  auto whole = make("index-first.mp4", joined(kPicturesAndTone, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                                                 "aac", "-movflags", "+faststart"}));
  return cut_in_last_video_sample("truncated.mp4", whole);
}

std::filesystem::path VideoFixtures::truncated_mpeg4_mp4() {
  auto whole = make("index-first-mpeg4.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                              "-c:v", "mpeg4", "-movflags", "+faststart"});
  return cut_in_last_video_sample("truncated-mpeg4.mp4", whole);
}

std::filesystem::path VideoFixtures::mpeg4_cut_mid_gop() {
  auto whole = make("gop12-mpeg4.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v",
                                       "mpeg4", "-g", "12", "-f", "mpegts"});
  // Packet 5 falls inside the first 12-frame GOP.
  return transport_stream_from("gop12-mpeg4-cut.ts", whole, 5);
}

namespace {

struct Vp8Frame {
  std::string data;
  bool key;
};

std::uint64_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  // The same as read_big_endian, with the least significant byte first.
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

std::vector<Vp8Frame> ivf_frames(const std::filesystem::path& ivf) {
  std::string bytes = file_bytes(ivf);
  std::vector<Vp8Frame> frames;
  // The IVF header's length is at byte 6. Each frame has a 12-byte header, a 4-byte size followed
  // by a timestamp that is not read.
  for (std::size_t at = little_endian(bytes, 6, 2); at + 12 <= bytes.size();) {
    std::size_t size = little_endian(bytes, at, 4);
    std::string data = bytes.substr(at + 12, size);
    // A VP8 frame tag's lowest bit is clear on a key frame.
    frames.push_back({data, !data.empty() && (data[0] & 1) == 0});
    at += 12 + size;
  }
  return frames;
}

struct Block {
  int track;
  std::int64_t time;  // ms
  Vp8Frame frame;
};

// The frames of `track`, shown from `start` ms at `rate` fps.
std::vector<Block> blocks_of(const std::vector<Vp8Frame>& frames, int track, std::int64_t start, int rate) {
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Integer division: at 30 fps the frames fall at 0, 33, 66 and 100 ms; at 25 fps they fall
    // exactly every 40 ms.
    blocks.push_back({track, start + static_cast<std::int64_t>(i) * 1000 / rate, frames[i]});
  }
  return blocks;
}

// Clusters of a second of blocks each, in time order; each cluster's timestamp is `lead` ms before
// its first block.
std::string clusters_of(std::vector<Block> blocks, std::int64_t lead) {
  // The sort is stable, so blocks at equal times keep their input order: track 1's frame at 0 ms
  // stays ahead of track 2's.
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.time < b.time; });
  std::string clusters;
  for (std::size_t first = 0; first < blocks.size();) {
    std::int64_t second = blocks[first].time / 1000;
    std::int64_t cluster_time = blocks[first].time - lead;
    std::string content = uint_element(0xE7, static_cast<std::uint64_t>(cluster_time));
    std::size_t end = first;
    // A cluster takes every block in the same whole second as its first block; the sort keeps them
    // contiguous.
    for (; end < blocks.size() && blocks[end].time / 1000 == second; ++end) {
      const Block& block = blocks[end];
      // The block's time relative to its cluster is written in 2 bytes, followed by 0x80 for a key
      // frame and 0 otherwise.
      content += element(0xA3, big_endian(0x80 | block.track, 1) +
                                    big_endian(static_cast<std::uint64_t>(block.time - cluster_time), 2) +
                                    (block.frame.key ? "\x80" : std::string(1, '\0')) + block.frame.data);
    }
    clusters += element(0x1F43B675, content);
    first = end;
  }
  return clusters;
}

// A 16-byte UID filled with one character; the linked fixtures tell segments apart by it.
std::string segment_uid(char fill) { return std::string(16, fill); }

// A chapter of this segment from `start` to `end` ms.
std::string chapter(std::uint64_t uid, std::uint64_t start, std::uint64_t end) {
  // Chapter times are written in ns: 2000 ms becomes 2,000,000,000.
  return element(0xB6, uint_element(0x73C4, uid) + uint_element(0x91, start * 1'000'000) +
                           uint_element(0x92, end * 1'000'000));
}

// An ordered edition that plays 2–3 s, then 0–1 s.
std::string ordered_edition() {
  return element(0x45B9, uint_element(0x45BC, 1) + uint_element(0x45DD, 1) + chapter(1, 2000, 3000) +
                             chapter(2, 0, 1000));
}

}  // namespace

std::filesystem::path VideoFixtures::vp8_pictures(int rate, int seconds) {
  // -g rate puts a key frame every second. -auto-alt-ref 0 keeps out hidden alt-ref frames, so
  // each IVF frame is a shown picture, as blocks_of's one-time-per-frame timing needs.
  return make("vp8-" + std::to_string(rate) + "-" + std::to_string(seconds) + ".ivf",
              {"-f", "lavfi", "-i",
               "testsrc2=size=320x240:rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds), "-c:v",
               "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-auto-alt-ref", "0", "-g",
               std::to_string(rate)});
}

std::filesystem::path VideoFixtures::matroska_ordered_edition() {
  return write("ordered-edition.mkv",
               matroska_file(1'000'000, vp8_track(),
                             clusters_of(blocks_of(ivf_frames(vp8_pictures(25, 4)), 1, 0, 25), 0), "",
                             ordered_edition()));
}

std::filesystem::path VideoFixtures::matroska_ordered_edition_at_end() {
  std::string info = matroska_info(1'000'000, "");
  std::string tracks = element(0x1654AE6B, vp8_track());
  std::string clusters = clusters_of(blocks_of(ivf_frames(vp8_pictures(25, 4)), 1, 0, 25), 0);
  // Where the chapters are, from the segment's data: the seek head's own size does not depend on it.
  auto seek_head = [](std::uint64_t chapters) {
    std::string seek = element(0x53AB, big_endian(0x1043A770, 4)) + uint_element(0x53AC, chapters);
    return element(0x114D9B74, element(0x4DBB, seek));
  };
  // The chapters' offset counted from the start of the segment's data: the seek head, info, tracks
  // and clusters come before them.
  std::uint64_t chapters = seek_head(0).size() + info.size() + tracks.size() + clusters.size();
  return write("ordered-edition-at-end.mkv", matroska_start() + seek_head(chapters) + info + tracks + clusters +
                                                 element(0x1043A770, ordered_edition()));
}

std::filesystem::path VideoFixtures::matroska_linked_segment() {
  // The second file is written first, so it is there when the first file names it.
  write("linked-second.mkv", matroska_file(1'000'000, vp8_track(),
                                           clusters_of(blocks_of(ivf_frames(vp8_pictures(25, 2)), 1, 0, 25), 0),
                                           element(0x73A4, segment_uid('b'))));
  // Chapter 2 runs from 0 to 10^9 ns (one second) and carries the second file's UID bytes.
  std::string other = element(0xB6, uint_element(0x73C4, 2) + uint_element(0x91, 0) +
                                        uint_element(0x92, 1'000'000'000) + element(0x6E67, segment_uid('b')));
  std::string edition =
      element(0x45B9, uint_element(0x45BC, 1) + uint_element(0x45DD, 1) + chapter(1, 0, 1000) + other);
  return write("linked-first.mkv",
               matroska_file(1'000'000, vp8_track(),
                             clusters_of(blocks_of(ivf_frames(vp8_pictures(25, 4)), 1, 0, 25), 0),
                             element(0x73A4, segment_uid('a')), edition));
}

std::filesystem::path VideoFixtures::matroska_early_clusters() {
  return write("early-clusters.mkv",
               matroska_file(1'000'000, vp8_track(),
                             clusters_of(blocks_of(ivf_frames(vp8_pictures(25, 2)), 1, 1000, 25), 100)));
}

std::filesystem::path VideoFixtures::matroska_default_and_forced_video() {
  auto blocks = blocks_of(ivf_frames(vp8_pictures(25, 2)), 1, 0, 25);
  // Track 2 has 90 frames at 30 fps over 3 s, beside track 1's 50 frames at 25 fps over 2 s.
  auto second = blocks_of(ivf_frames(vp8_pictures(30, 3)), 2, 0, 30);
  blocks.insert(blocks.end(), second.begin(), second.end());
  // The two tracks get different flag elements, passed through vp8_track's `flags`.
  std::string tracks = vp8_track(1, uint_element(0x88, 1)) +
                       vp8_track(2, uint_element(0x88, 0) + uint_element(0x55AA, 1));
  return write("default-and-forced.mkv", matroska_file(1'000'000, tracks, clusters_of(blocks, 0)));
}

std::filesystem::path VideoFixtures::mp4_default_and_forced_video() {
  // Two video streams, 2 s at 25 fps and 3 s at 30 fps, marked default and forced.
  return make("default-and-forced.mp4",
              {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
               "testsrc2=size=320x240:rate=30:duration=3", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt",
               "yuv420p", "-disposition:v:0", "default", "-disposition:v:1", "forced"});
}

std::filesystem::path VideoFixtures::x264_open_gop_mp4_cut() {
  // Open GOPs with a key frame every 24 frames and up to three B-frames.
  auto source = make("open-gop-x264.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v",
                                           "libx264", "-pix_fmt", "yuv420p", "-x264-params",
                                           "open-gop=1:keyint=24:bframes=3"});
  // Copied from 1.3 s on, which is inside the second 24-frame GOP.
  return make("open-gop-x264-cut.mp4", {"-ss", "1.3", "-i", source.string(), "-c", "copy"});
}

std::filesystem::path VideoFixtures::hevc_open_gop_mp4_cut() {
  return make("open-gop-hevc-cut.mp4", {"-ss", "1.3", "-i", open_gop_hevc().string(), "-c", "copy"});
}

std::filesystem::path VideoFixtures::two_edits() {
  auto source = make("one-gop.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v",
                                     "libx264", "-pix_fmt", "yuv420p"});
  // The first second of the movie plays from 1.5 s into the media and the next second from 0.5 s,
  // both counted from where the one edit started.
  return write("two-edits.mp4", with_edits(file_bytes(source), {{1.0, 1.5}, {1.0, 0.5}}));
}

}  // namespace kestrino::testing
