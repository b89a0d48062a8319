#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "frame_times/reading_limit.h"

namespace kestrino {

// The reason given when a Matroska file's elements cannot be read as far as its first block.
inline constexpr std::string_view kMatroskaUnreadable = "Matroska 文件结构损坏";

// What a Matroska file says, outside its blocks, about which frames libmpv shows and when, that
// libavformat does not pass on.
struct MatroskaLayout {
  // One of its editions is ordered: its chapters, not the timestamps, set what is played in which
  // order, and they may take parts of other files (linked segments).
  bool ordered_edition = false;
  // libmpv's clock counts from the timestamp of the cluster that holds the file's first block:
  // that time in seconds. None when no cluster holds a block.
  std::optional<double> clock_start;
};

// Reads the segment's top-level elements up to its first block, and the info, chapters and seek
// heads that its seek heads point to elsewhere; nothing else of the file, and no other file. The
// error is the reason alone: the limit's, the system's read error, kMatroskaUnreadable, or
// kTimeOutOfRange for a first cluster's time that ticks cannot hold.
Result<MatroskaLayout> read_matroska_layout(const std::string& path, ReadingLimit& limit);

}  // namespace kestrino
