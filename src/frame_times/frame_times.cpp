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
#include "frame_times/decoder_output.h"
#include "frame_times/file_input.h"
#include "frame_times/matroska_layout.h"
#include "frame_times/segments.h"

namespace kestrino {
namespace {

// How libmpv 0.35 sets its clock differs by the demuxer that reads the file.
enum class Clock {
  // MP4 and MOV: the container's times as they are; the edit list already places the first frame.
  Container,
  // Matroska and WebM, read by libmpv's own demuxer: counted from the timestamp of the cluster
  // that holds the file's first block, which may be earlier than the block.
  FirstCluster,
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
  if (name == "matroska,webm") return Clock::FirstCluster;
  return Clock::StreamInfoStart;
}

Error failure(const std::string& path, std::string_view reason) {
  return Error{fmt::format("读取帧时间失败 {}: {}", lossy_utf8(path), reason)};
}

constexpr std::string_view kOrderedEdition = "Matroska 文件的有序章节另定了播放顺序";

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

// How strongly libmpv prefers a video stream when it picks one by itself (no track language is
// asked for): a forced one before any other, then one marked as default. Its own Matroska demuxer
// takes both marks from the track's flags as libavformat does.
int track_preference(const AVStream& stream) {
  return (stream.disposition & AV_DISPOSITION_FORCED ? 2 : 0) + (stream.disposition & AV_DISPOSITION_DEFAULT ? 1 : 0);
}

// The track the player shows: the video stream it prefers, the first of those it prefers as much;
// cover pictures are not video.
int player_video_stream(const AVFormatContext& format) {
  int chosen = -1;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (chosen < 0 || track_preference(stream) > track_preference(*format.streams[chosen])) {
      chosen = static_cast<int>(i);
    }
  }
  return chosen;
}

// The file opened by libavformat, its chosen video stream and the clock its times are counted on.
struct Demuxer {
  std::unique_ptr<FileInput> input;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  ReadingLimit* limit = nullptr;
  int video = -1;
  Clock clock = Clock::Container;
  // Where a Matroska file's clock starts, in seconds.
  std::optional<double> cluster_clock_start = std::nullopt;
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
  auto type = first_slice_type(codec, packet);
  if (!type) return false;
  return codec == AV_CODEC_ID_H264 ? *type == 5 : *type >= 16 && *type <= 23;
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
  bool reached_end = false;
  // A video packet came without a presentation time of its own.
  bool untimed_video = false;
  DecodingStart decoding_start;
  // Why it is not known which frames the decoder shows; none while it is.
  std::optional<std::string_view> unknown_output;
  std::optional<std::int64_t> last_decoded;
};

// An edit list that plays the track in several pieces, not one from a start to an end: libavformat
// starts each piece's decoding times again, so they fall back (or stand still) where one piece ends
// and the next begins. Which frames libmpv shows around such a join (one twice, some left out, or
// none after it) and where its seeks land there, the times do not tell.
constexpr std::string_view kSeveralEdits = "编辑列表把视频分成几段播放，无法确定播放器显示的帧";

// Whether a video packet's decoding time comes after the one before, as in a track played in one piece.
bool decoding_moves_on(Reading& reading, std::int64_t decoded) {
  if (decoded == AV_NOPTS_VALUE) return true;
  bool later = !reading.last_decoded || decoded > *reading.last_decoded;
  reading.last_decoded = decoded;
  return later;
}

constexpr std::string_view kUndecodableStart = "视频从无法解码的帧开始，无法确定播放器显示哪些帧";
constexpr std::string_view kCutShortSample = "文件末尾的帧只写入了一部分，无法确定播放器是否显示它";

// What the decoder makes of a video packet. The samples of MP4 and MOV are not read (a sample the
// end of the file cuts short excepted), so only their timestamps tell.
FrameOutput decoder_output(const Demuxer& demuxer, Reading& reading, const AVPacket& packet, std::int64_t shown,
                           bool key) {
  const AVCodecParameters& codec = *demuxer.video_stream().codecpar;
  if (demuxer.clock == Clock::Container) {
    // Only a short read marks an MP4 sample as corrupt.
    if (!(packet.flags & AV_PKT_FLAG_CORRUPT)) return FrameOutput::Shown;
    FrameOutput output = cut_short_sample(codec, packet);
    if (output == FrameOutput::Unknown) reading.unknown_output = kCutShortSample;
    return output;
  }
  FrameOutput output = reading.decoding_start.output(codec, packet, shown, key);
  if (output == FrameOutput::Unknown) reading.unknown_output = kUndecodableStart;
  return output;
}

// A video frame's presentation time. Without one of its own, its decoding time stands in for it
// only where frames are not reordered: with B-frames that is the time of a frame shown earlier.
std::int64_t frame_time(const AVStream& stream, const AVPacket& packet) {
  if (packet.pts != AV_NOPTS_VALUE || stream.codecpar->video_delay > 0) return packet.pts;
  return packet.dts;
}

// Reads the chosen stream's packets (up to `limit` of them); another stream is dropped at its first
// packet (a demuxer that makes its streams as it reads them brings them up only then).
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
    if (index == demuxer.video) {
      ++video_packets;
      if (demuxer.clock == Clock::Container && !decoding_moves_on(reading, packet->dts)) {
        return failure(path, kSeveralEdits);
      }
      reading.untimed_video = reading.untimed_video || packet->pts == AV_NOPTS_VALUE;
      bool key = key_frame(demuxer, *packet);
      // Frames the edit list skips are still where a seek may start decoding. A key frame without a
      // time of its own is passed over, which only makes the read-back longer.
      if (packet->pts != AV_NOPTS_VALUE) {
        reading.read_back.add(packet->pts, packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, key,
                              packet->flags & AV_PKT_FLAG_DISCARD);
      }
      if (!(packet->flags & AV_PKT_FLAG_DISCARD)) {
        std::int64_t shown = frame_time(stream, *packet);
        if (shown != AV_NOPTS_VALUE && reading.first_frames.size() < kCheckedFrames) {
          reading.first_frames.emplace_back(shown, key);
        }
        // A frame not known to be shown ends the reading in an error.
        if (decoder_output(demuxer, reading, *packet, shown, key) == FrameOutput::Shown) {
          if (shown == AV_NOPTS_VALUE) {
            reading.frames.add_untimed();
          } else {
            reading.frames.add(shown);
            // Past a fault the rest of the file changes nothing but the read-back, which is answered
            // with the refusal in a file without an index only.
            if (reading.frames.fault() && seek_index_of(format.iformat) != SeekIndex::None) break;
          }
        }
      }
    } else {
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
// frames' key frames must match the parsers' as well, and a fault in the times read as stored, or a
// start the decoder's output cannot be told for, must be one the parsers found there too.
Result<Reading> read_transport_stream(Demuxer& parsed, const std::string& path) {
  auto checked = read_packets(parsed, path, kCheckedFrames);
  if (!checked || checked->reached_end) return checked;
  auto stored = open_demuxer(path, *parsed.limit, Opening::PacketsOnly);
  if (!stored) return stored.error();
  read_as_stored(*stored);
  auto reading = read_packets(*stored, path);
  if (!reading) return reading;
  const auto& first = checked->first_frames;
  bool faults_found_by_parsers = (!reading->frames.fault() || checked->frames.fault()) &&
                                 (!reading->unknown_output || checked->unknown_output);
  if (faults_found_by_parsers && !reading->untimed_video && reading->first_frames.size() >= first.size() &&
      std::equal(first.begin(), first.end(), reading->first_frames.begin())) {
    return reading;
  }
  auto again = open_demuxer(path, *parsed.limit, Opening::WithClock);
  if (!again) return again.error();
  return read_packets(*again, path);
}

double clock_origin(const Demuxer& demuxer) {
  switch (demuxer.clock) {
    case Clock::Container: return 0;
    case Clock::FirstCluster: return demuxer.cluster_clock_start.value_or(0);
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

// AVI stores its frames in decoding order, each at the next tick: with B-frames, no frame has a
// presentation time of its own, and the player makes its own of the decoding times.
bool reordered_without_times(const Demuxer& demuxer, const Reading& reading) {
  return std::string_view(demuxer.format->iformat->name) == "avi" &&
         (reading.untimed_video || demuxer.video_stream().codecpar->video_delay > 0);
}

// What libavformat does not pass on of a Matroska file: whether its chapters set the playing order
// (which the reader refuses: the frames shown and their times are not the blocks'), and where its
// clock starts.
Result<void> read_matroska_clock(Demuxer& demuxer, const std::string& path) {
  auto layout = read_matroska_layout(path, *demuxer.limit);
  if (!layout) return failure(path, layout.error().message);
  if (layout->ordered_edition) return failure(path, kOrderedEdition);
  demuxer.cluster_clock_start = layout->clock_start;
  return {};
}

// The read-back of times that are refused, once every packet it depends on was read: the last
// frame's start stands for the end of the frames, whose order is not known.
std::optional<double> refused_read_back(const Reading& reading, const AVStream& stream) {
  if (!reading.reached_end) return std::nullopt;
  auto read_back = reading.read_back.finish(std::nullopt);
  if (!read_back) return std::nullopt;
  return seconds(*read_back, stream.time_base);
}

}  // namespace

Result<VideoFrameTimes> read_frame_times(const std::string& path, std::stop_token stop,
                                         std::chrono::milliseconds time_limit) {
  return read_frame_times_answer(path, std::move(stop), time_limit).times;
}

FrameTimesAnswer read_frame_times_answer(const std::string& path, std::stop_token stop,
                                         std::chrono::milliseconds time_limit) {
  ReadingLimit limit(std::move(stop), time_limit);
  auto demuxer = open_demuxer(path, limit, Opening::WithClock);
  if (!demuxer) return {demuxer.error()};
  if (demuxer->clock == Clock::Container) read_from_index(*demuxer);
  if (demuxer->clock == Clock::FirstCluster) {
    if (auto read = read_matroska_clock(*demuxer, path); !read) return {read.error()};
  }
  bool transport_stream = std::string_view(demuxer->format->iformat->name) == "mpegts";
  auto reading = transport_stream ? read_transport_stream(*demuxer, path) : read_packets(*demuxer, path);
  if (!reading) return {reading.error()};
  const AVStream& stream = demuxer->video_stream();
  if (reading->unknown_output) return {failure(path, *reading->unknown_output), refused_read_back(*reading, stream)};
  if (reordered_without_times(*demuxer, *reading)) {
    return {failure(path, "AVI 文件只存有帧的解码顺序，含 B 帧的视频帧没有各自的显示时间")};
  }
  auto runs = reading->frames.finish();
  if (!runs) return {failure(path, runs.error().message), refused_read_back(*reading, stream)};
  VideoFrameTimes times;
  if (runs->empty()) {
    if (reading->frames.untimed() == 0) return {failure(path, "视频流中没有可显示的帧")};
    times.segments = {{0, frame_length(stream), reading->frames.untimed()}};
    return {std::move(times)};
  }
  if (demuxer->clock == Clock::FirstCluster && !demuxer->cluster_clock_start) {
    return {failure(path, kMatroskaUnreadable)};
  }
  if (auto read_back = reading->read_back.finish(shown_end(runs->back()))) {
    times.seek_read_back = seconds(*read_back, stream.time_base);
  }
  times.segments = segments_from_runs(*runs, TimeBase{stream.time_base.num, stream.time_base.den},
                                      clock_origin(*demuxer));
  return {std::move(times)};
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

std::string write_refused_frame_times_reply(const std::string& error, double seek_read_back) {
  std::string out = "{\"error\":";
  append_json_string(out, error);
  out += ",\"seekReadBack\":";
  append_json_number(out, seek_read_back);
  out += '}';
  return out;
}

}  // namespace kestrino
