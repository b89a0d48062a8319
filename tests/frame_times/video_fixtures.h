#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrino::testing {

// Runs a program with these arguments (no shell) and returns what it wrote to standard output;
// throws when it cannot start or does not exit with 0.
std::string run_program(const std::vector<std::string>& arguments);

// Test videos made by ffmpeg in `folder`, each made once and then reused. Pictures are 320 × 240.
class VideoFixtures {
 public:
  explicit VideoFixtures(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Lossless H.264 of noise (samples of about 100 kB) at 25 fps for 2 s (50 frames) with AAC audio interleaved,
  // first frame at 0.
  std::filesystem::path constant_rate();
  // H.264 whose frames come at 30, then 24, then 60 fps, one second each (114 frames).
  std::filesystem::path variable_rate();
  // MPEG-TS named .mp4: H.264 at 30000/1001 fps for 3 s (90 frames) with AAC audio, shifted by
  // 1.4 s; the audio starts about 21 ms before the video. GOP of 90 frames.
  std::filesystem::path transport_stream();
  // transport_stream() whose tenth video PES packet has lost its times: libavformat's parser has to
  // work that frame's time out, as in streams that do not time every frame.
  std::filesystem::path transport_stream_with_untimed_frame();
  // MPEG-TS: H.264 with B-frames at 30 fps for 4 s (120 frames), key frames at 0, 1 and 3.5 s.
  std::filesystem::path uneven_gops();
  // MPEG-TS of about 100 MB, well past the player's demuxer cache: lossless H.264 of noise at
  // 25 fps for 24 s (600 frames), a key frame every 50 frames.
  std::filesystem::path long_transport_stream();
  // constant_rate() behind an empty edit: its first frame is at 2 s.
  std::filesystem::path empty_edit();
  // H.264 with B-frames at 30 fps for 4 s (120 frames), a key frame every 30 frames.
  std::filesystem::path gop30();
  // gop30() cut without re-encoding at 1.5 s: the edit list skips the 15 frames
  // from the key frame at 1 s; 75 frames remain.
  std::filesystem::path cut_mid_gop();
  // gop30() as fragmented MP4: its samples come in four fragments after the header, which has no
  // edit list, so the first frame stays where the B-frames put it (2 frames, 1/15 s, late).
  std::filesystem::path fragmented();
  // Matroska: H.264 with B-frames at 25 fps and AAC, shifted by 1.4 s (the video block comes first).
  std::filesystem::path matroska();
  // WebM: VP9 at 25 fps with Opus that starts before the video, shifted by 0.5 s.
  std::filesystem::path webm();
  // A DVD rip: MPEG-2 at 25 fps for 2 s (50 frames), a key frame every 12 frames and 2 B-frames in
  // open GOPs (frames 12k − 2 and 12k − 1 are decoded after key frame 12k, from the GOP before),
  // encoded as a VOB and stream-copied into Matroska; the same stream copied into MP4 and MPEG-TS.
  std::filesystem::path dvd_rip();
  std::filesystem::path dvd_rip_mp4();
  std::filesystem::path dvd_rip_ts();
  // HEVC by x265 in MP4, in its default open GOPs: 25 fps for 3 s (75 frames), key frames at 0, 24
  // and 48, the three frames shown before the last two (21–23 and 45–47) decoded after them.
  std::filesystem::path open_gop_hevc();
  // AVI: MPEG-4 Visual at 25 fps for 2 s with MP3 audio.
  std::filesystem::path avi();
  // FLV: H.264 with B-frames at 25 fps for 2 s and AAC, shifted by 1.4 s. Its demuxer makes the
  // streams only as it reads the packets.
  std::filesystem::path flv();
  // MPEG-PS (a VOB): MPEG-2 video with B-frames at 25 fps for 2 s and MP2, shifted by 1.4 s; its
  // streams too come with the packets.
  std::filesystem::path program_stream();
  // Raw H.264 with B-frames at 25 fps for 2 s: no container, no timestamps.
  std::filesystem::path raw_h264();
  // Ogg named .webm: Theora at 25 fps for 2 s with Vorbis.
  std::filesystem::path ogg();
  // An MP4 header of 32 MB that holds nothing but millions of empty boxes: opening it takes
  // libavformat seconds, and finds no stream.
  std::filesystem::path slow_to_open();
  // An M4A file: AAC audio and no video.
  std::filesystem::path audio_only();

  // Two MPEG-TS recordings of H.264 with B-frames at 25 fps for 1 s (25 frames each), one shifted
  // by 10 s, joined byte for byte: the shifted one second, so that the times only move forwards,
  // or first, so that the later part's times start earlier.
  std::filesystem::path joined_forwards();
  std::filesystem::path joined_backwards();
  // transport_stream() twice, byte for byte: every time comes again.
  std::filesystem::path transport_stream_twice();
  // Matroska written here: three frames of VP8 in a cluster at −3·2⁶¹ ms, three in one at +3·2⁶¹ ms.
  std::filesystem::path matroska_far_apart_clusters();
  // Matroska written here with ticks of 1 ns whose first block, 16-bit PCM at 8·10¹⁸ ns, ends its
  // start-up delay of 2·10¹⁸ ns past the largest time ticks hold; VP8 frames follow from 0.
  std::filesystem::path matroska_audio_delay_past_range();
  // fragmented() whose first fragment starts (by its tfdt) at −2⁶³ + 1 ticks.
  std::filesystem::path fragmented_with_corrupt_start();
  // H.264 by x264 in open GOPs (a key frame every 24 frames, 3 B-frames) at 25 fps for 4 s, cut
  // without re-encoding at 1.3 s: the edit list skips the pre-roll from the key frame at 0.96 s, and
  // the key frames at 1.92, 2.88 and 3.84 s are frames 15, 39 and 63 of the 67 left.
  std::filesystem::path x264_open_gop_mp4_cut();
  // open_gop_hevc() cut likewise at 1.3 s: its key frames at 1.92 and 2.88 s are frames 15 and 39
  // of the 42 left.
  std::filesystem::path hevc_open_gop_mp4_cut();
  // H.264 with B-frames at 25 fps for 3 s, one key frame, whose edit list plays 1 s from 1.5 s,
  // then 1 s from 0.5 s: libmpv shows 50 frames, the times of the packets it leaves give 48.
  std::filesystem::path two_edits();

  // AVI of MPEG-4 Visual with 2 B-frames, tagged as Xvid, at 25 fps for 2 s (50 frames), a key
  // frame every 12: AVI holds no presentation times, so the B-frames have none of their own.
  std::filesystem::path avi_b_frames();
  // avi_b_frames() less frames 20–29, the frames after them keeping their times (40 frames).
  std::filesystem::path avi_b_frames_dropped();
  // AVI: H.264 with B-frames at 25 fps for 2 s and MP3, shifted by 3 s.
  std::filesystem::path avi_h264_shifted();
  // MPEG-TS: H.264 with 2 B-frames at 25 fps for 3 s, a key frame every 25 frames, from its
  // eleventh video packet (in decoding order) on, behind its tables: the 15 frames up to the key
  // frame at 1 s cannot be decoded; 50 frames remain to be shown.
  std::filesystem::path transport_stream_cut_mid_gop();
  // transport_stream_cut_mid_gop() remuxed into Matroska, its frames before the key frame kept.
  std::filesystem::path matroska_cut_mid_gop();
  // MPEG-TS: MPEG-2 at 25 fps for 2 s in open GOPs of 12 frames with 2 B-frames, cut at its second
  // key frame (its tables kept): the 2 B-frames shown before that key frame need the GOP cut away;
  // 38 frames remain to be shown.
  std::filesystem::path mpeg2_open_gop_cut();
  // The stream of mpeg2_open_gop_cut() from its sixth frame in decoding order on: the frames up to
  // the key frame at 0.48 s cannot be decoded.
  std::filesystem::path mpeg2_cut_mid_gop();
  // MPEG-TS: HEVC by x265 at 25 fps for 2 s with key frames at 0, 24 and 48, cut at the one at 24
  // (its tables kept): the 3 frames shown before it need the GOP cut away; 26 remain.
  std::filesystem::path hevc_open_gop_cut();
  // An MP4 with its index first, H.264 with B-frames at 25 fps for 2 s and AAC, cut off in the
  // middle of its last video sample (the frame at 1.92 s), as a download still being written.
  std::filesystem::path truncated_mp4();
  // The same of MPEG-4 Visual, video alone: a decoder may show a part of such a frame.
  std::filesystem::path truncated_mpeg4_mp4();
  // MPEG-TS: MPEG-4 Visual at 25 fps for 2 s, a key frame every 12 frames, from its sixth frame on.
  std::filesystem::path mpeg4_cut_mid_gop();
  // The stream of hevc_open_gop_cut() from its eleventh frame in decoding order on, in its first GOP:
  // the HEVC decoder shows some of the frames up to the next key frame.
  std::filesystem::path hevc_cut_mid_gop();
  // Matroska written here of real VP8 frames (25 fps unless said), clusters of one second.
  // Four seconds (100 frames) whose one edition is ordered: it plays 2–3 s, then 0–1 s.
  std::filesystem::path matroska_ordered_edition();
  // The same whose chapters come after the clusters, found through the seek head at its start.
  std::filesystem::path matroska_ordered_edition_at_end();
  // Four seconds (100 frames) whose ordered edition plays its own 0–1 s, then 0–1 s of another
  // segment, which lies beside it in a file of its own (two seconds).
  std::filesystem::path matroska_linked_segment();
  // Two seconds (50 frames) from 1 s, each cluster's timestamp 100 ms before its first block.
  std::filesystem::path matroska_early_clusters();
  // Two video tracks: the first, default, 25 fps for 2 s (50 frames); the second, forced and not
  // default, 30 fps for 3 s (90 frames). In Matroska, and in MP4 (H.264), where the forced one is
  // marked by its kind.
  std::filesystem::path matroska_default_and_forced_video();
  std::filesystem::path mp4_default_and_forced_video();

 private:
  // Runs ffmpeg with `arguments` followed by the output path, unless the file exists already.
  std::filesystem::path make(const std::string& name, const std::vector<std::string>& arguments);
  // The stream of dvd_rip() copied into the container of this file name extension.
  std::filesystem::path dvd_rip_in(const std::string& container);
  // The recording of joined_forwards() shifted by `offset` seconds.
  std::string recording_at(const std::string& offset);
  // Writes `name` from `bytes`, unless the file exists already.
  std::filesystem::path write(const std::string& name, const std::string& bytes);
  // `name` made of the transport stream `source` from its video packet `packet` (in decoding
  // order; none: its second key frame) on, behind the tables that come before its first video packet.
  std::filesystem::path transport_stream_from(const std::string& name, const std::filesystem::path& source,
                                              std::optional<std::size_t> packet);
  // The streams of mpeg2_open_gop_cut() and hevc_open_gop_cut() before the cut.
  std::filesystem::path open_gop_mpeg2_ts();
  std::filesystem::path open_gop_hevc_ts();
  // `name` made of `source` up to the middle of its last video sample in the file.
  std::filesystem::path cut_in_last_video_sample(const std::string& name, const std::filesystem::path& source);
  // VP8 frames of test pictures at `rate` fps for `seconds`, as an IVF file.
  std::filesystem::path vp8_pictures(int rate, int seconds);

  std::filesystem::path folder_;
};

}  // namespace kestrino::testing
