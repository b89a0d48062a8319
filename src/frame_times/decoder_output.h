#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <optional>

// What the decoder libmpv uses makes of a video packet, told from the packet's own bytes where the
// container's timestamps cannot tell it.

namespace kestrino {

// Whether the decoder outputs a frame, as far as the container and the frame's bytes tell.
enum class FrameOutput { Shown, Dropped, Unknown };

// The type of an H.264 or HEVC packet's first picture slice, in a start-code delimited stream.
std::optional<int> first_slice_type(AVCodecID codec, const AVPacket& packet);

// A recording may start where the decoder cannot: cut in the middle of a GOP, or at the key frame
// of an open GOP. The H.264 and MPEG-2 decoders pass over every frame decoded before the first key
// frame (the HEVC decoder shows some of them); the frames decoded after the first key frame but
// shown before it (its leading frames) need the GOP that was cut away, unless the stream says they
// do not. Other decoders are not known to pass over anything.
class DecodingStart {
 public:
  FrameOutput output(const AVCodecParameters& codec, const AVPacket& packet, std::int64_t shown, bool key);

 private:
  bool started_ = false;
  bool leading_ = false;
  std::int64_t key_shown_ = AV_NOPTS_VALUE;
  FrameOutput mpeg2_leading_ = FrameOutput::Unknown;
};

// A sample the end of the file cut short, as a download still being written leaves it. The H.264
// and HEVC decoders refuse a packet with a NAL unit longer than what is left of it (they read NAL
// units while 4 bytes are left), and show nothing of it; cut between NAL units, or of another
// codec, it may be shown in part.
FrameOutput cut_short_sample(const AVCodecParameters& codec, const AVPacket& packet);

}  // namespace kestrino
