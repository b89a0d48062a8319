#include "frame_times/frame_times.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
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
  // Everything else libavformat reads (MPEG-TS, AVI, ...): counted from the earliest stream start.
  EarliestStream,
};

// A transport stream has no index: libmpv's exact seek beyond its cache starts decoding at the
// first key frame after where the demuxer lands, unless told to read from further back.
bool seeks_past_key_frames(const AVInputFormat* format) { return std::string_view(format->name) == "mpegts"; }

Clock clock_of(const AVInputFormat* format) {
  std::string_view name = format->name;
  if (name == "mov,mp4,m4a,3gp,3g2,mj2") return Clock::Container;
  if (name == "matroska,webm") return Clock::FirstBlock;
  return Clock::EarliestStream;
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
  int video = -1;
  Clock clock = Clock::Container;
  bool as_stored = false;

  AVStream& video_stream() const { return *format->streams[video]; }
};

Result<Demuxer> open_demuxer(const std::string& path) {
  auto input = FileInput::open(path);
  if (!input) return failure(path, input.error().message);
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) throw std::bad_alloc();
  opened->pb = (*input)->context();
  if (int status = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); status < 0) {
    // avformat_open_input frees the context itself on failure.
    if ((*input)->read_error() != 0) return failure(path, os_error_text((*input)->read_error()));
    return failure(path, av_error_text(status));
  }
  Demuxer demuxer{std::move(*input), {opened, FormatCloser{}}};
  demuxer.video = player_video_stream(*opened);
  if (demuxer.video < 0) return failure(path, "文件中没有视频流");
  demuxer.clock = clock_of(opened->iformat);
  return demuxer;
}

// The video samples' bytes, each range joined to the one before when it follows it, as samples
// mostly do. (libavformat leaves out a sample whose end would pass the largest position.)
std::vector<ByteRange> sample_ranges(AVStream& stream) {
  std::vector<ByteRange> ranges;
  int count = avformat_index_get_entries_count(&stream);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(&stream, i);
    ByteRange range{entry->pos, entry->pos + entry->size};
    if (!ranges.empty() && range.start == ranges.back().end) {
      ranges.back().end = range.end;
    } else {
      ranges.push_back(range);
    }
  }
  return ranges;
}

// The header read with MP4 and MOV holds every sample's time: the samples' bytes are not read, and
// no parser looks at what is given in their place.
void read_from_index(Demuxer& demuxer) {
  AVFormatContext& format = *demuxer.format;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (static_cast<int>(i) != demuxer.video) format.streams[i]->discard = AVDISCARD_ALL;
  }
  format.flags |= AVFMT_FLAG_NOPARSE;
  demuxer.input->skip_samples(sample_ranges(demuxer.video_stream()));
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

// Where a stream starts, on libavformat's microsecond clock.
struct StreamStart {
  bool text_or_data = false;
  std::int64_t microseconds = 0;
};

// How many frames, from the first, a transport stream read as stored is checked on.
constexpr std::size_t kCheckedFrames = 64;

struct Reading {
  DisplayOrder frames;
  // The first timed frames in decode order: time, key frame.
  std::vector<std::pair<std::int64_t, bool>> first_frames;
  // By stream index, from each stream's first time. A transport stream's tables come with its
  // packets, so streams may appear while the file is read.
  std::map<int, StreamStart> stream_starts;
  std::optional<double> first_block;          // seconds
  bool reached_end = false;
  // A video packet came without a presentation time of its own.
  bool untimed_video = false;
};

// None when the time cannot be held in microseconds.
std::optional<StreamStart> stream_start(const AVStream& stream, std::int64_t time) {
  AVMediaType type = stream.codecpar->codec_type;
  // libavformat answers the smallest number for a result it cannot hold.
  std::int64_t microseconds = av_rescale_q(time, stream.time_base, AV_TIME_BASE_Q);
  if (microseconds == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return StreamStart{type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA, microseconds};
}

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

// Keeps, from a packet's time, what the clock counts from; false when that cannot be held.
bool note_clock_start(Clock clock, const AVStream& stream, std::int64_t time, Reading& reading) {
  if (clock == Clock::FirstBlock && !reading.first_block) {
    reading.first_block = first_block_start(stream, time);
    return reading.first_block.has_value();
  }
  if (clock == Clock::EarliestStream && stream.time_base.den > 0 && !reading.stream_starts.count(stream.index)) {
    auto start = stream_start(stream, time);
    if (!start) return false;
    reading.stream_starts.emplace(stream.index, *start);
  }
  return true;
}

// Reads the chosen stream's packets (up to `limit` of them), and those of the others until each
// has shown where it starts.
Result<Reading> read_packets(Demuxer& demuxer, const std::string& path, const std::stop_token& stop,
                             std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  AVFormatContext& format = *demuxer.format;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  Reading reading;
  reading.frames = DisplayOrder(seeks_past_key_frames(format.iformat));
  std::size_t video_packets = 0;
  while (video_packets < limit) {
    if (stop.stop_requested()) return failure(path, "已被更新的请求取代");
    if (av_read_frame(&format, packet.get()) < 0) {
      if (demuxer.input->read_error() != 0) return failure(path, os_error_text(demuxer.input->read_error()));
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
      if (!(packet->flags & AV_PKT_FLAG_DISCARD)) {
        if (time != AV_NOPTS_VALUE) {
          bool key = key_frame(demuxer, *packet);
          if (reading.first_frames.size() < kCheckedFrames) reading.first_frames.emplace_back(time, key);
          reading.frames.add(time, key);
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
Result<Reading> read_transport_stream(Demuxer& parsed, const std::string& path, const std::stop_token& stop) {
  auto checked = read_packets(parsed, path, stop, kCheckedFrames);
  if (!checked || checked->reached_end || checked->frames.fault()) return checked;
  auto stored = open_demuxer(path);
  if (!stored) return stored.error();
  read_as_stored(*stored);
  auto reading = read_packets(*stored, path, stop);
  if (!reading) return reading;
  const auto& first = checked->first_frames;
  if (!reading->frames.fault() && !reading->untimed_video && reading->first_frames.size() >= first.size() &&
      std::equal(first.begin(), first.end(), reading->first_frames.begin())) {
    return reading;
  }
  auto again = open_demuxer(path);
  if (!again) return again.error();
  return read_packets(*again, path, stop);
}

// Where libavformat starts the whole file, from each stream's first time: at the earliest stream
// that is not text or data, unless text or data begins less than a second before it.
double earliest_stream_start(const std::map<int, StreamStart>& starts) {
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t main_start = kNone;
  std::int64_t text_start = kNone;
  for (const auto& [index, start] : starts) {
    std::int64_t& earliest = start.text_or_data ? text_start : main_start;
    earliest = std::min(earliest, start.microseconds);
  }
  // Unsigned, the difference of any two cannot overflow.
  auto ahead = static_cast<std::uint64_t>(main_start) - static_cast<std::uint64_t>(text_start);
  if (main_start == kNone || (main_start > text_start && ahead < AV_TIME_BASE)) main_start = text_start;
  return main_start == kNone ? 0.0 : static_cast<double>(main_start) / AV_TIME_BASE;
}

double clock_origin(Clock clock, const Reading& reading) {
  switch (clock) {
    case Clock::Container: return 0;
    case Clock::FirstBlock: return reading.first_block.value_or(0);
    case Clock::EarliestStream: return earliest_stream_start(reading.stream_starts);
  }
  return 0;
}

}  // namespace

Result<VideoFrameTimes> read_frame_times(const std::string& path, std::stop_token stop) {
  auto demuxer = open_demuxer(path);
  if (!demuxer) return demuxer.error();
  if (demuxer->clock == Clock::Container) read_from_index(*demuxer);
  bool transport_stream = std::string_view(demuxer->format->iformat->name) == "mpegts";
  auto reading = transport_stream ? read_transport_stream(*demuxer, path, stop) : read_packets(*demuxer, path, stop);
  if (!reading) return reading.error();
  auto frames = reading->frames.finish();
  if (!frames) return failure(path, frames.error().message);
  if (frames->runs.empty()) return failure(path, "视频流中没有可显示的帧");
  const AVStream& stream = demuxer->video_stream();
  VideoFrameTimes times;
  if (frames->key_frame_gap) times.key_frame_gap = seconds(*frames->key_frame_gap, stream.time_base);
  times.segments = segments_from_runs(frames->runs, TimeBase{stream.time_base.num, stream.time_base.den},
                                      clock_origin(demuxer->clock, *reading));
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
  if (times.key_frame_gap) {
    out += ",\"keyFrameGap\":";
    append_json_number(out, *times.key_frame_gap);
  }
  out += '}';
  return out;
}

}  // namespace kestrino
