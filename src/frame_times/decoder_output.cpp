#include "frame_times/decoder_output.h"

namespace kestrino {
namespace {

// MPEG-2: whether the GOP a key frame starts is closed, so that the B-frames shown before it need
// nothing before it; none without a GOP header.
std::optional<bool> closed_gop(const AVPacket& packet) {
  const std::uint8_t* data = packet.data;
  for (int i = 0; i + 7 < packet.size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB8) return (data[i + 7] & 0x40) != 0;
  }
  return std::nullopt;
}

// The length of the length before each NAL unit of H.264 or HEVC stored as in MP4 and Matroska;
// none for a start-code delimited stream.
std::optional<int> nal_length_size(const AVCodecParameters& codec) {
  const std::uint8_t* extra = codec.extradata;
  if (extra == nullptr || codec.extradata_size < 1 || extra[0] != 1) return std::nullopt;
  if (codec.codec_id == AV_CODEC_ID_H264 && codec.extradata_size >= 5) return (extra[4] & 3) + 1;
  if (codec.codec_id == AV_CODEC_ID_HEVC && codec.extradata_size >= 23) return (extra[21] & 3) + 1;
  return std::nullopt;
}

// An HEVC frame shown before the key frame the decoding starts at: a RASL frame refers to the GOP
// before, and is passed over; a RADL frame is decoded from the key frame.
FrameOutput hevc_leading_frame(const AVCodecParameters& codec, const AVPacket& packet) {
  if (nal_length_size(codec)) return FrameOutput::Unknown;
  auto type = first_slice_type(AV_CODEC_ID_HEVC, packet);
  if (type == 8 || type == 9) return FrameOutput::Dropped;
  if (type == 6 || type == 7) return FrameOutput::Shown;
  return FrameOutput::Unknown;
}

// The decoders that pass over every frame decoded before the first key frame.
bool waits_for_key_frame(AVCodecID codec) {
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG2VIDEO;
}

}  // namespace

std::optional<int> first_slice_type(AVCodecID codec, const AVPacket& packet) {
  const std::uint8_t* data = packet.data;
  for (int i = 0; i + 3 < packet.size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    std::uint8_t header = data[i + 3];
    if (codec == AV_CODEC_ID_H264) {
      int type = header & 0x1f;
      if (type >= 1 && type <= 5) return type;
    } else {
      int type = (header >> 1) & 0x3f;
      if (type < 32) return type;
    }
    i += 3;
  }
  return std::nullopt;
}

FrameOutput DecodingStart::output(const AVCodecParameters& codec, const AVPacket& packet, std::int64_t shown, bool key) {
  if (!started_) {
    if (!key) return waits_for_key_frame(codec.codec_id) ? FrameOutput::Dropped : FrameOutput::Unknown;
    started_ = true;
    leading_ = true;
    key_shown_ = shown;
    if (codec.codec_id == AV_CODEC_ID_MPEG2VIDEO) {
      auto closed = closed_gop(packet);
      mpeg2_leading_ = !closed ? FrameOutput::Unknown : *closed ? FrameOutput::Shown : FrameOutput::Dropped;
    }
    return FrameOutput::Shown;
  }
  // Leading frames come straight after their key frame; times that go back later are a fault of
  // the times, not frames the decoder passes over.
  leading_ = leading_ && !key && shown != AV_NOPTS_VALUE && key_shown_ != AV_NOPTS_VALUE && shown < key_shown_;
  if (!leading_) return FrameOutput::Shown;
  switch (codec.codec_id) {
    // The first key frame is a recovery point: the frames before it are not recovered.
    case AV_CODEC_ID_H264: return FrameOutput::Dropped;
    case AV_CODEC_ID_HEVC: return hevc_leading_frame(codec, packet);
    case AV_CODEC_ID_MPEG2VIDEO: return mpeg2_leading_;
    default: return FrameOutput::Unknown;
  }
}

FrameOutput cut_short_sample(const AVCodecParameters& codec, const AVPacket& packet) {
  auto length_size = nal_length_size(codec);
  if (!length_size) return FrameOutput::Unknown;
  int at = 0;
  while (packet.size - at >= 4) {
    std::uint32_t length = 0;
    for (int i = 0; i < *length_size; ++i) length = (length << 8) | packet.data[at++];
    if (length > static_cast<std::uint32_t>(packet.size - at)) return FrameOutput::Dropped;
    at += static_cast<int>(length);
  }
  return FrameOutput::Unknown;
}

}  // namespace kestrino
