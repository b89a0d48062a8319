#include "frame_times/frame_times.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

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
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;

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

std::vector<ByteRange> sample_ranges(AVStream* stream) {
  std::vector<ByteRange> ranges;
  int count = avformat_index_get_entries_count(stream);
  ranges.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    ranges.push_back({entry->pos, entry->pos + entry->size});
  }
  return ranges;
}

double seconds(std::int64_t ticks, AVRational base) { return static_cast<double>(ticks) * av_q2d(base); }

// The start libavformat gives the whole file, from the streams' own starts: the earliest stream
// that is not text or data, unless text or data begins less than a second before it.
double earliest_stream_start(const AVFormatContext& format) {
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t main_start = kNone;
  std::int64_t text_start = kNone;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.start_time == AV_NOPTS_VALUE || stream.time_base.den == 0) continue;
    std::int64_t start = av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q);
    AVMediaType type = stream.codecpar->codec_type;
    std::int64_t& earliest = (type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA) ? text_start : main_start;
    earliest = std::min(earliest, start);
  }
  if (main_start == kNone || (main_start > text_start && main_start - text_start < AV_TIME_BASE)) main_start = text_start;
  return main_start == kNone ? 0.0 : static_cast<double>(main_start) / AV_TIME_BASE;
}

// The first block's time; an audio block counts from the end of its codec's start-up delay.
double first_block_start(const AVStream& stream, std::int64_t time) {
  const AVCodecParameters& codec = *stream.codecpar;
  if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.initial_padding > 0 && codec.sample_rate > 0) {
    time += av_rescale_q(codec.initial_padding, AVRational{1, codec.sample_rate}, stream.time_base);
  }
  return seconds(time, stream.time_base);
}

struct Reading {
  std::vector<std::int64_t> ticks;
  std::optional<double> first_block;
};

// Reads every packet of the chosen stream, and of the others until each has shown where it starts.
Result<Reading> read_packets(AVFormatContext& format, int video, Clock clock, const FileInput& input,
                             const std::string& path, const std::stop_token& stop) {
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  Reading reading;
  for (;;) {
    if (stop.stop_requested()) return failure(path, "已被更新的请求取代");
    int status = av_read_frame(&format, packet.get());
    if (status < 0) {
      if (input.read_error() != 0) return failure(path, os_error_text(input.read_error()));
      // The end, or a damaged tail the player stops at as well.
      break;
    }
    AVStream* stream = format.streams[packet->stream_index];
    std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (!reading.first_block && time != AV_NOPTS_VALUE) reading.first_block = first_block_start(*stream, time);
    if (packet->stream_index == video) {
      if (time != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) reading.ticks.push_back(time);
    } else if (clock != Clock::EarliestStream || stream->start_time != AV_NOPTS_VALUE) {
      stream->discard = AVDISCARD_ALL;
    }
    av_packet_unref(packet.get());
  }
  return reading;
}

}  // namespace

Result<std::vector<FrameSegment>> read_frame_times(const std::string& path, std::stop_token stop) {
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
  Format format(opened);

  int video = player_video_stream(*format);
  if (video < 0) return failure(path, "文件中没有视频流");
  Clock clock = clock_of(format->iformat);
  AVStream* stream = format->streams[video];
  if (clock == Clock::Container) {
    // The index read with the header lists every sample: only its timestamps are needed, so the
    // samples' bytes are not read and no parser looks at the zeros given in their place.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != video) format->streams[i]->discard = AVDISCARD_ALL;
    }
    format->flags |= AVFMT_FLAG_NOPARSE;
    (*input)->skip_samples(sample_ranges(stream));
  }

  auto reading = read_packets(*format, video, clock, **input, path, stop);
  if (!reading) return reading.error();
  if (reading->ticks.empty()) return failure(path, "视频流中没有可显示的帧");

  double origin = 0;
  if (clock == Clock::FirstBlock) origin = reading->first_block.value_or(0);
  if (clock == Clock::EarliestStream) origin = earliest_stream_start(*format);
  return segments_from_ticks(std::move(reading->ticks), TimeBase{stream->time_base.num, stream->time_base.den},
                             origin);
}

std::string write_frame_times_reply(const std::vector<FrameSegment>& segments) {
  std::string out = "{\"segments\":[";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"start\":";
    append_json_number(out, segments[i].start);
    out += ",\"step\":";
    append_json_number(out, segments[i].step);
    out += fmt::format(",\"count\":{}}}", segments[i].count);
  }
  out += "]}";
  return out;
}

}  // namespace kestrino
