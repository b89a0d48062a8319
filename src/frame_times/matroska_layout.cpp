#include "frame_times/matroska_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/file_read.h"
#include "base/text.h"
#include "frame_times/segments.h"

namespace kestrino {
namespace {

// Element IDs as written, marker bits included.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kChapters = 0x1043A770;
constexpr std::uint32_t kEditionEntry = 0x45B9;
constexpr std::uint32_t kEditionFlagOrdered = 0x45DD;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kClusterTimestamp = 0xE7;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;

constexpr std::uint64_t kDefaultTimestampScale = 1'000'000;
// Elements that seek heads point to and that are read where they are. A file needs a handful; a
// longer list (or seek heads pointing at each other) is not a file any muxer writes.
constexpr std::size_t kMostSeekTargets = 64;

Error unreadable() { return Error{std::string(kMatroskaUnreadable)}; }

// The file's bytes, read ahead a window at a time; every read first asks the reading's limit.
class FileBytes {
 public:
  FileBytes(ReadableFile file, std::int64_t size, ReadingLimit& limit)
      : file_(std::move(file)), size_(size), limit_(limit) {}

  std::int64_t size() const { return size_; }

  // The byte at `position`; past the end of the file the structure is broken.
  Result<std::uint8_t> at(std::int64_t position) {
    if (position < 0 || position >= size_) return unreadable();
    if (position < window_start_ || position >= window_start_ + static_cast<std::int64_t>(window_.size())) {
      if (auto filled = fill(position); !filled) return filled.error();
    }
    return window_[static_cast<std::size_t>(position - window_start_)];
  }

 private:
  static constexpr std::size_t kWindow = 16 * 1024;

  Result<void> fill(std::int64_t position) {
    if (auto reason = limit_.reason()) return Error{*reason};
    window_.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWindow, size_ - position)));
    for (std::size_t done = 0; done < window_.size();) {
      ssize_t n = ::pread(file_.fd(), window_.data() + done, window_.size() - done,
                          static_cast<off_t>(position + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{os_error_text(errno)};
      // The file shrank while being read.
      if (n == 0) window_.resize(done);
      done += static_cast<std::size_t>(n);
    }
    window_start_ = position;
    if (window_.empty()) return unreadable();
    return {};
  }

  ReadableFile file_;
  std::int64_t size_;
  ReadingLimit& limit_;
  std::vector<std::uint8_t> window_;
  std::int64_t window_start_ = 0;
};

struct Element {
  std::uint32_t id = 0;
  std::int64_t start = 0;
  std::int64_t data = 0;
  // Where its data ends: never past its parent's end, which is where an element of unknown size
  // ends (until something that cannot be inside it comes).
  std::int64_t end = 0;
  bool unknown_size = false;
  // Its size passes its parent's end, as in a file cut short.
  bool cut = false;
};

// An EBML variable-length number starting at `position`: its length in bytes (1 to `most`) and its
// value without the length marker, or whether all its value bits are set.
struct VarInt {
  int length = 0;
  std::uint64_t value = 0;
  bool all_ones = false;
};

Result<VarInt> read_varint(FileBytes& bytes, std::int64_t position, int most, bool keep_marker) {
  auto first = bytes.at(position);
  if (!first) return first.error();
  VarInt number;
  number.length = std::countl_zero(*first) + 1;
  if (number.length > most) return unreadable();
  std::uint8_t value_bits = static_cast<std::uint8_t>(0xff >> number.length);
  number.value = keep_marker ? *first : (*first & value_bits);
  number.all_ones = (*first & value_bits) == value_bits;
  for (int i = 1; i < number.length; ++i) {
    auto next = bytes.at(position + i);
    if (!next) return next.error();
    number.value = (number.value << 8) | *next;
    number.all_ones = number.all_ones && *next == 0xff;
  }
  return number;
}

Result<Element> read_element(FileBytes& bytes, std::int64_t position, std::int64_t parent_end) {
  auto id = read_varint(bytes, position, 4, true);
  if (!id) return id.error();
  auto size = read_varint(bytes, position + id->length, 8, false);
  if (!size) return size.error();
  Element element;
  element.id = static_cast<std::uint32_t>(id->value);
  element.start = position;
  element.data = position + id->length + size->length;
  if (element.data > parent_end) return unreadable();
  element.unknown_size = size->all_ones;
  element.cut = !element.unknown_size && size->value > static_cast<std::uint64_t>(parent_end - element.data);
  element.end =
      element.unknown_size || element.cut ? parent_end : element.data + static_cast<std::int64_t>(size->value);
  return element;
}

// An unsigned integer's data (at most 8 bytes); an empty one is 0.
Result<std::uint64_t> read_uint(FileBytes& bytes, const Element& element) {
  if (element.unknown_size || element.cut || element.end - element.data > 8) return unreadable();
  std::uint64_t value = 0;
  for (std::int64_t at = element.data; at < element.end; ++at) {
    auto byte = bytes.at(at);
    if (!byte) return byte.error();
    value = (value << 8) | *byte;
  }
  return value;
}

// Calls `visit` on each child of `parent` (whose size must be known), in order.
template <class Visit>
Result<void> for_each_child(FileBytes& bytes, const Element& parent, Visit visit) {
  if (parent.unknown_size || parent.cut) return unreadable();
  for (std::int64_t at = parent.data; at < parent.end;) {
    auto child = read_element(bytes, at, parent.end);
    if (!child) return child.error();
    if (auto visited = visit(*child); !visited) return visited;
    at = child->end;
  }
  return {};
}

// Where a cluster holds the segment's first block, that cluster's timestamp.
struct ClusterScan {
  std::optional<std::uint64_t> first_block_time;
  // Where the next top-level element starts.
  std::int64_t next = 0;
};

// The elements of one segment that decide the layout, read in the order the player reads them.
class LayoutReader {
 public:
  explicit LayoutReader(FileBytes& bytes) : bytes_(bytes) {}

  Result<MatroskaLayout> read() {
    auto segment = find_segment();
    if (!segment) return segment.error();
    segment_ = *segment;
    if (auto walked = walk_to_first_block(); !walked) return walked.error();
    if (auto followed = follow_seek_heads(); !followed) return followed.error();
    MatroskaLayout layout;
    layout.ordered_edition = ordered_edition_;
    if (first_block_cluster_time_) {
      if (*first_block_cluster_time_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error{std::string(kTimeOutOfRange)};
      }
      layout.clock_start = static_cast<double>(*first_block_cluster_time_) *
                           (static_cast<double>(timestamp_scale_.value_or(kDefaultTimestampScale)) / 1e9);
    }
    return layout;
  }

 private:
  // The EBML header, then the segment; other top-level elements between them are passed over.
  Result<Element> find_segment() {
    auto header = read_element(bytes_, 0, bytes_.size());
    if (!header) return header.error();
    if (header->id != kEbmlHeader || header->unknown_size || header->cut) return unreadable();
    for (std::int64_t at = header->end;;) {
      auto element = read_element(bytes_, at, bytes_.size());
      if (!element) return element.error();
      if (element->id == kSegment) return element;
      if (element->unknown_size || element->cut) return unreadable();
      at = element->end;
    }
  }

  Result<void> walk_to_first_block() {
    for (std::int64_t at = segment_.data; at < segment_.end;) {
      auto element = read_element(bytes_, at, segment_.end);
      if (!element) return element.error();
      if (element->id == kCluster) {
        auto scan = scan_cluster(*element);
        if (!scan) return scan.error();
        if (scan->first_block_time) {
          first_block_cluster_time_ = scan->first_block_time;
          return {};
        }
        at = scan->next;
        continue;
      }
      if (auto read = read_level_one(*element); !read) return read;
      at = element->end;
    }
    return {};
  }

  // A cluster's timestamp comes before its blocks. A cluster of unknown size ends where a
  // top-level element starts (their IDs are the only ones four bytes long); one cut short by the
  // end of the file is read as far as it goes.
  Result<ClusterScan> scan_cluster(const Element& cluster) {
    std::optional<std::uint64_t> time;
    for (std::int64_t at = cluster.data; at < cluster.end;) {
      auto child = read_element(bytes_, at, cluster.end);
      if (!child) return child.error();
      if (cluster.unknown_size && child->id > 0xffffff) return ClusterScan{std::nullopt, at};
      if (child->id == kSimpleBlock || child->id == kBlockGroup) {
        if (!time) return unreadable();
        return ClusterScan{time, child->end};
      }
      if (child->id == kClusterTimestamp) {
        auto value = read_uint(bytes_, *child);
        if (!value) return value.error();
        time = *value;
      } else if (child->unknown_size) {
        return unreadable();
      }
      at = child->end;
    }
    return ClusterScan{std::nullopt, cluster.end};
  }

  // The top-level elements that tell the layout; the rest are passed over.
  Result<void> read_level_one(const Element& element) {
    if (element.id == kInfo || element.id == kChapters || element.id == kSeekHead) read_at_.push_back(element.start);
    switch (element.id) {
      case kInfo: return read_info(element);
      case kChapters: return read_chapters(element);
      case kSeekHead: return read_seek_head(element);
      default: return element.unknown_size ? unreadable() : Result<void>{};
    }
  }

  Result<void> read_info(const Element& info) {
    return for_each_child(bytes_, info, [this](const Element& child) -> Result<void> {
      if (child.id != kTimestampScale || timestamp_scale_) return {};
      auto scale = read_uint(bytes_, child);
      if (!scale) return scale.error();
      if (*scale == 0) return unreadable();
      timestamp_scale_ = *scale;
      return {};
    });
  }

  Result<void> read_chapters(const Element& chapters) {
    return for_each_child(bytes_, chapters, [this](const Element& edition) -> Result<void> {
      if (edition.id != kEditionEntry) return {};
      return for_each_child(bytes_, edition, [this](const Element& child) -> Result<void> {
        if (child.id != kEditionFlagOrdered) return {};
        auto ordered = read_uint(bytes_, child);
        if (!ordered) return ordered.error();
        ordered_edition_ = ordered_edition_ || *ordered != 0;
        return {};
      });
    });
  }

  Result<void> read_seek_head(const Element& seek_head) {
    return for_each_child(bytes_, seek_head, [this](const Element& seek) -> Result<void> {
      if (seek.id != kSeek) return {};
      std::optional<std::uint64_t> id;
      std::optional<std::uint64_t> position;
      auto read = for_each_child(bytes_, seek, [&](const Element& child) -> Result<void> {
        if (child.id != kSeekId && child.id != kSeekPosition) return {};
        auto value = read_uint(bytes_, child);
        if (!value) return value.error();
        (child.id == kSeekId ? id : position) = *value;
        return {};
      });
      if (!read) return read;
      if (!id || !position || (*id != kInfo && *id != kChapters && *id != kSeekHead)) return {};
      if (seek_targets_.size() == kMostSeekTargets) return unreadable();
      seek_targets_.push_back(*position);
      return {};
    });
  }

  // The elements the seek heads point to that were not read on the way to the first block; a
  // target that is not such an element is passed over.
  Result<void> follow_seek_heads() {
    for (std::size_t i = 0; i < seek_targets_.size(); ++i) {
      std::uint64_t position = seek_targets_[i];
      if (position >= static_cast<std::uint64_t>(segment_.end - segment_.data)) continue;
      std::int64_t at = segment_.data + static_cast<std::int64_t>(position);
      if (std::find(read_at_.begin(), read_at_.end(), at) != read_at_.end()) continue;
      auto element = read_element(bytes_, at, segment_.end);
      if (!element) return element.error();
      if (element->id != kInfo && element->id != kChapters && element->id != kSeekHead) continue;
      if (auto read = read_level_one(*element); !read) return read;
    }
    return {};
  }

  FileBytes& bytes_;
  Element segment_;
  std::optional<std::uint64_t> timestamp_scale_;
  std::optional<std::uint64_t> first_block_cluster_time_;
  bool ordered_edition_ = false;
  std::vector<std::uint64_t> seek_targets_;
  std::vector<std::int64_t> read_at_;
};

}  // namespace

Result<MatroskaLayout> read_matroska_layout(const std::string& path, ReadingLimit& limit) {
  struct stat info {};
  auto file = open_regular_file(path, info);
  if (!file) return file.error();
  FileBytes bytes(std::move(*file), info.st_size, limit);
  return LayoutReader(bytes).read();
}

}  // namespace kestrino
