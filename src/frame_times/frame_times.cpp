#include "frame_times/frame_times.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json_text.h"
#include "base/text.h"
#include "frame_times/file_input.h"
#include "frame_times/segments.h"

namespace kestrino {
namespace {

// How libmpv 0.35 sets its clock differs by the demuxer that reads the file.
enum class Clock {
  // MP4 and MOV: the container's times as they are; the edit list already places the first frame.
  Container,
  // Matroska and WebM, read by libmpv's own demuxer: counted from the file's first block.
  FirstBlock,
  // Everything else libavformat reads (MPEG-TS, AVI, Ogg, FLV, MPEG-PS, ...): counted from the
  // start libavformat works out while it finds the streams, from the streams' first times as it
  // fills them in.
  StreamInfoStart,
};

// The demuxers whose frame times follow the player's. None of them opens anything but the file
// itself, as the demuxers of playlists, manifests, concatenation lists, session descriptions and
// image sequences do (another file, a device, a pipe or a URL): those are never read.
constexpr std::string_view kReadFormats[] = {
    "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mpegts", "ogg", "flv", "mpeg", "h264",
};

bool is_read_format(const AVInputFormat& format) {
  return std::find(std::begin(kReadFormats), std::end(kReadFormats), format.name) != std::end(kReadFormats);
}

SeekIndex seek_index_of(const AVInputFormat* format) {
  std::string_view name = format->name;
  if (name == "mov,mp4,m4a,3gp,3g2,mj2") return SeekIndex::KeyFrameDecoding;
  if (name == "mpegts" || name == "mpeg") return SeekIndex::None;
  return SeekIndex::KeyFramePresentation;
}

Clock clock_of(const AVInputFormat* format) {
  std::string_view name = format->name;
  if (name == "mov,mp4,m4a,3gp,3g2,mj2") return Clock::Container;
  if (name == "matroska,webm") return Clock::FirstBlock;
  return Clock::StreamInfoStart;
}

Error failure(const std::string& path, std::string_view reason) {
  return Error{fmt::format("读取帧时间失败 {}: {}", lossy_utf8(path), reason)};
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The track the player shows: the first video stream marked as default, else the first video
// stream; cover pictures are not video.
int player_video_stream(const AVFormatContext& format) {
  int first = -1;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (stream.disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

// The file opened by libavformat, its chosen video stream and the clock its times are counted on.
struct Demuxer {
  std::unique_ptr<FileInput> input;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  ReadingLimit* limit = nullptr;
  int video = -1;
  Clock clock = Clock::Container;
  bool as_stored = false;

  AVStream& video_stream() const { return *format->streams[video]; }
};

// Why libavformat failed: the reading's limit, the file's read error, or libavformat's own reason.
Error demuxer_failure(const std::string& path, int status, const FileInput& input, ReadingLimit& limit) {
  if (auto reason = limit.reason()) return failure(path, *reason);
  if (input.read_error() != 0) return failure(path, os_error_text(input.read_error()));
  return failure(path, av_error_text(status));
}

// The reading reads the one file it was given: whatever asks to open another is refused.
int refuse_other_files(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Which demuxer reads the file, chosen by its first bytes (and its name) as libavformat chooses.
Result<const AVInputFormat*> probe_format(const std::string& path, FileInput& input, ReadingLimit& limit) {
  const AVInputFormat* format = nullptr;
  if (int status = av_probe_input_buffer2(input.context(), &format, path.c_str(), nullptr, 0, 0); status < 0) {
    return demuxer_failure(path, status, input, limit);
  }
  if (!is_read_format(*format)) return failure(path, fmt::format("不支持的文件格式 {}", format->name));
  return format;
}

// Whether the clock is wanted of the opened file, or only its packets.
enum class Opening { WithClock, PacketsOnly };

// Finding the streams reads the start of the file (within libavformat's probing limits) until
// every stream is known, and works out where the file starts. libmpv does it for every file it
// reads with libavformat except MP4 and MOV, so the start it counts from is the one found here.
bool needs_stream_info(const AVFormatContext& format, Clock clock, Opening opening) {
  // Some demuxers (FLV, MPEG-PS, raw video) make their streams only as they read the packets.
  return format.nb_streams == 0 || (opening == Opening::WithClock && clock == Clock::StreamInfoStart);
}

Result<Demuxer> open_demuxer(const std::string& path, ReadingLimit& limit, Opening opening) {
  auto input = FileInput::open(path, limit);
  if (!input) return failure(path, input.error().message);
  auto format = probe_format(path, **input, limit);
  if (!format) return format.error();
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) throw std::bad_alloc();
  opened->pb = (*input)->context();
  opened->io_open = refuse_other_files;
  // Nor may a demuxer reach any protocol (the file's bytes come through `input`, not a protocol).
  if (av_opt_set(opened, "protocol_whitelist", "", 0) < 0) throw std::bad_alloc();
  opened->interrupt_callback = {&ReadingLimit::interrupted, &limit};
  if (int status = avformat_open_input(&opened, path.c_str(), *format, nullptr); status < 0) {
    // avformat_open_input frees the context itself on failure.
    return demuxer_failure(path, status, **input, limit);
  }
  Demuxer demuxer{std::move(*input), {opened, FormatCloser{}}, &limit};
  demuxer.clock = clock_of(opened->iformat);
  if (needs_stream_info(*opened, demuxer.clock, opening)) {
    if (int status = avformat_find_stream_info(opened, nullptr); status < 0) {
      return demuxer_failure(path, status, *demuxer.input, limit);
    }
  }
  // A demuxer may take a stopped read for the end of a short file: what it found is not the file.
  if (auto reason = limit.reason()) return failure(path, *reason);
  demuxer.video = player_video_stream(*opened);
  if (demuxer.video < 0) return failure(path, "文件中没有视频流");
  return demuxer;
}

// The header read with MP4 and MOV holds every sample's time: the samples' bytes are not read, and
// no parser looks at what is given in their place.
void read_from_index(Demuxer& demuxer) {
  AVFormatContext& format = *demuxer.format;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (static_cast<int>(i) != demuxer.video) format.streams[i]->discard = AVDISCARD_ALL;
  }
  format.flags |= AVFMT_FLAG_NOPARSE;
  demuxer.input->skip_samples(demuxer.video_stream());
}

// Packets as the container stores them, without libavformat's parsers and without times it would
// work out for packets that have none.
void read_as_stored(Demuxer& demuxer) {
  demuxer.format->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  demuxer.as_stored = true;
}

// Read as stored, a packet is marked as a key frame only when the multiplexer flagged it for
// random access, which few do. An H.264 or HEVC packet (start-code delimited) tells by its first
// picture slice: an IDR slice, or in HEVC an intra random access one.
bool stored_key_frame(AVCodecID codec, const AVPacket& packet) {
  if (packet.flags & AV_PKT_FLAG_KEY) return true;
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return false;
  const std::uint8_t* data = packet.data;
  for (int i = 0; i + 3 < packet.size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    std::uint8_t header = data[i + 3];
    if (codec == AV_CODEC_ID_H264) {
      int type = header & 0x1f;
      if (type >= 1 && type <= 5) return type == 5;
    } else {
      int type = (header >> 1) & 0x3f;
      if (type < 32) return type >= 16 && type <= 23;
    }
    i += 3;
  }
  return false;
}

bool key_frame(const Demuxer& demuxer, const AVPacket& packet) {
  if (demuxer.as_stored) return stored_key_frame(demuxer.video_stream().codecpar->codec_id, packet);
  return packet.flags & AV_PKT_FLAG_KEY;
}

double seconds(std::int64_t ticks, AVRational base) { return static_cast<double>(ticks) * av_q2d(base); }

// How many frames, from the first, a transport stream read as stored is checked on.
constexpr std::size_t kCheckedFrames = 64;

struct Reading {
  explicit Reading(SeekIndex index) : read_back(index) {}
  DisplayOrder frames;
  SeekReadBack read_back;
  // The first timed frames in decode order: time, key frame.
  std::vector<std::pair<std::int64_t, bool>> first_frames;
  std::optional<double> first_block;          // seconds
  bool reached_end = false;
  // A video packet came without a presentation time of its own.
  bool untimed_video = false;
};

// The first block's time; an audio block counts from the end of its codec's start-up delay. None
// when that end cannot be held in ticks.
std::optional<double> first_block_start(const AVStream& stream, std::int64_t time) {
  const AVCodecParameters& codec = *stream.codecpar;
  if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.initial_padding > 0 && codec.sample_rate > 0) {
    std::int64_t delay = av_rescale_q(codec.initial_padding, AVRational{1, codec.sample_rate}, stream.time_base);
    if (__builtin_add_overflow(time, delay, &time)) return std::nullopt;
  }
  return seconds(time, stream.time_base);
}

// A video frame's presentation time. Without one of its own, its decoding time stands in for it
// only where frames are not reordered: with B-frames that is the time of a frame shown earlier.
std::int64_t frame_time(const AVStream& stream, const AVPacket& packet) {
  if (packet.pts != AV_NOPTS_VALUE || stream.codecpar->video_delay > 0) return packet.pts;
  return packet.dts;
}

// Keeps, from a packet's time, where the clock counts from; false when that cannot be held.
bool note_clock_start(Clock clock, const AVStream& stream, std::int64_t time, Reading& reading) {
  if (clock != Clock::FirstBlock || reading.first_block) return true;
  reading.first_block = first_block_start(stream, time);
  return reading.first_block.has_value();
}

// Reads the chosen stream's packets (up to `limit` of them), and those of the others until each
// has shown a time (the first of all places Matroska's clock).
Result<Reading> read_packets(Demuxer& demuxer, const std::string& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  AVFormatContext& format = *demuxer.format;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  Reading reading(seek_index_of(format.iformat));
  std::size_t video_packets = 0;
  while (video_packets < limit) {
    if (auto reason = demuxer.limit->reason()) return failure(path, *reason);
    if (int status = av_read_frame(&format, packet.get()); status < 0) {
      if (demuxer.limit->reached() || demuxer.input->read_error() != 0) {
        return demuxer_failure(path, status, *demuxer.input, *demuxer.limit);
      }
      // The end, or a damaged tail the player stops at as well.
      reading.reached_end = true;
      break;
    }
    int index = packet->stream_index;
    const AVStream& stream = *format.streams[index];
    std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (time != AV_NOPTS_VALUE && !note_clock_start(demuxer.clock, stream, time, reading)) {
      return failure(path, kTimeOutOfRange);
    }
    if (index == demuxer.video) {
      ++video_packets;
      reading.untimed_video = reading.untimed_video || packet->pts == AV_NOPTS_VALUE;
      bool key = key_frame(demuxer, *packet);
      // Frames the edit list skips are still where a seek may start decoding. A key frame without a
      // time of its own is passed over, which only makes the read-back longer.
      if (packet->pts != AV_NOPTS_VALUE) {
        reading.read_back.add(packet->pts, packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, key);
      }
      if (!(packet->flags & AV_PKT_FLAG_DISCARD)) {
        if (std::int64_t shown = frame_time(stream, *packet); shown != AV_NOPTS_VALUE) {
          if (reading.first_frames.size() < kCheckedFrames) reading.first_frames.emplace_back(shown, key);
          reading.frames.add(shown);
          // Past a fault the rest of the file changes nothing.
          if (reading.frames.fault()) break;
        } else {
          reading.frames.add_untimed();
        }
      }
    } else if (time != AV_NOPTS_VALUE) {
      format.streams[index]->discard = AVDISCARD_ALL;
    }
    av_packet_unref(packet.get());
  }
  return reading;
}

// A transport stream's packets are PES packets, which normally hold one frame each with its own
// time. Read as stored they give the same frames as through the parsers that libmpv's demuxer
// uses, several times faster. That is checked on the first frames against the parsers and on every
// packet for its own time; a stream that fails either check is read through the parsers. The first
// frames' key frames must match the parsers' as well.
Result<Reading> read_transport_stream(Demuxer& parsed, const std::string& path) {
  auto checked = read_packets(parsed, path, kCheckedFrames);
  if (!checked || checked->reached_end || checked->frames.fault()) return checked;
  auto stored = open_demuxer(path, *parsed.limit, Opening::PacketsOnly);
  if (!stored) return stored.error();
  read_as_stored(*stored);
  auto reading = read_packets(*stored, path);
  if (!reading) return reading;
  const auto& first = checked->first_frames;
  if (!reading->frames.fault() && !reading->untimed_video && reading->first_frames.size() >= first.size() &&
      std::equal(first.begin(), first.end(), reading->first_frames.begin())) {
    return reading;
  }
  auto again = open_demuxer(path, *parsed.limit, Opening::WithClock);
  if (!again) return again.error();
  return read_packets(*again, path);
}

double clock_origin(const Demuxer& demuxer, const Reading& reading) {
  switch (demuxer.clock) {
    case Clock::Container: return 0;
    case Clock::FirstBlock: return reading.first_block.value_or(0);
    case Clock::StreamInfoStart: {
      std::int64_t start = demuxer.format->start_time;
      return start == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(start) / AV_TIME_BASE;
    }
  }
  return 0;
}

// A stream without any times (raw video): the player shows its frames one frame length of the
// stream's rate apart from 0, at 25 frames a second when the rate is unknown.
double frame_length(const AVStream& stream) {
  for (AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) return av_q2d(av_inv_q(rate));
  }
  return 1.0 / 25;
}

// When the last run's last frame stops being shown: a frame length after it starts (one alone, of
// unknown length, ends where it starts).
std::int64_t shown_end(const TickRun& last) {
  std::int64_t end = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(last.count), last.length, &end) ||
      __builtin_add_overflow(last.start, end, &end)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return end;
}

}  // namespace

Result<VideoFrameTimes> read_frame_times(const std::string& path, std::stop_token stop,
                                         std::chrono::milliseconds time_limit) {
  ReadingLimit limit(std::move(stop), time_limit);
  auto demuxer = open_demuxer(path, limit, Opening::WithClock);
  if (!demuxer) return demuxer.error();
  if (demuxer->clock == Clock::Container) read_from_index(*demuxer);
  bool transport_stream = std::string_view(demuxer->format->iformat->name) == "mpegts";
  auto reading = transport_stream ? read_transport_stream(*demuxer, path) : read_packets(*demuxer, path);
  if (!reading) return reading.error();
  auto runs = reading->frames.finish();
  if (!runs) return failure(path, runs.error().message);
  const AVStream& stream = demuxer->video_stream();
  VideoFrameTimes times;
  if (runs->empty()) {
    if (reading->frames.untimed() == 0) return failure(path, "视频流中没有可显示的帧");
    times.segments = {{0, frame_length(stream), reading->frames.untimed()}};
    return times;
  }
  if (auto read_back = reading->read_back.finish(shown_end(runs->back()))) {
    times.seek_read_back = seconds(*read_back, stream.time_base);
  }
  times.segments = segments_from_runs(*runs, TimeBase{stream.time_base.num, stream.time_base.den},
                                      clock_origin(*demuxer, *reading));
  return times;
}

std::string write_frame_times_reply(const VideoFrameTimes& times) {
  const auto& segments = times.segments;
  std::string out = "{\"segments\":[";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"start\":";
    append_json_number(out, segments[i].start);
    out += ",\"step\":";
    append_json_number(out, segments[i].step);
    out += fmt::format(",\"count\":{}}}", segments[i].count);
  }
  out += ']';
  if (times.seek_read_back) {
    out += ",\"seekReadBack\":";
    append_json_number(out, *times.seek_read_back);
  }
  out += '}';
  return out;
}

}  // namespace kestrino
