#include "frame_times/file_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

namespace kestrino {
namespace {

constexpr int kBufferSize = 64 * 1024;

}  // namespace

Result<std::unique_ptr<FileInput>> FileInput::open(const std::string& path, ReadingLimit& limit) {
  struct stat info {};
  auto file = open_regular_file(path, info);
  if (!file) return file.error();
  // Most containers are read from start to end: let the system read ahead of the demuxer.
  ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<FileInput> input(new FileInput(std::move(*file), info.st_size, limit));
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
  if (buffer != nullptr) {
    input->context_ = avio_alloc_context(buffer, kBufferSize, 0, input.get(), read_callback, nullptr, seek_callback);
  }
  if (input->context_ == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  return input;
}

FileInput::FileInput(ReadableFile file, std::int64_t size, ReadingLimit& limit)
    : file_(std::move(file)), size_(size), limit_(limit) {}

FileInput::~FileInput() {
  if (context_ == nullptr) return;
  av_freep(&context_->buffer);
  avio_context_free(&context_);
}

void FileInput::skip_samples(AVStream& stream) {
  // Every seek then reaches this object instead of reading forward through a short gap: the bytes
  // between the samples (other streams' samples) are not needed either.
  context_->direct = 1;
  skipped_ = &stream;
  next_sample_ = 0;
}

int FileInput::read_callback(void* opaque, std::uint8_t* buffer, int size) {
  return static_cast<FileInput*>(opaque)->read(buffer, size);
}

std::int64_t FileInput::seek_callback(void* opaque, std::int64_t offset, int whence) {
  return static_cast<FileInput*>(opaque)->seek(offset, whence);
}

std::optional<FileInput::Span> FileInput::span_in_sample(int index, std::int64_t position) {
  const AVIndexEntry* entry = avformat_index_get_entry(skipped_, index);
  if (entry->pos < 0 || position < entry->pos) return std::nullopt;
  std::int64_t end = entry->pos + std::max(static_cast<int>(entry->size), 0);
  // A sample that the end of the file cuts short is read for real: whether the decoder shows it
  // depends on what was written of it, and the bytes missing must fail as the player's reading would.
  if (position >= end || end > size_) return std::nullopt;
  next_sample_ = index + 1;
  return Span{true, end};
}

FileInput::Span FileInput::span_at(std::int64_t position) {
  constexpr std::int64_t kNoSample = std::numeric_limits<std::int64_t>::max();
  if (skipped_ == nullptr) return {false, kNoSample};
  const int count = avformat_index_get_entries_count(skipped_);
  // The demuxer reads a stream's samples in the index's order, whatever their positions: the
  // sample after the last one found is mostly the one read, else that one again.
  for (int index : {next_sample_, next_sample_ - 1}) {
    if (index < 0 || index >= count) continue;
    if (auto span = span_in_sample(index, position)) return *span;
  }
  // Else by position, the last sample that starts at or before it, as the index's positions rise
  // (unless an edit list reorders the samples: a sample not found then is read from the file).
  int low = 0, high = count;
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (avformat_index_get_entry(skipped_, middle)->pos <= position) low = middle + 1;
    else high = middle;
  }
  if (low > 0) {
    if (auto span = span_in_sample(low - 1, position)) return *span;
  }
  if (low == count) return {false, kNoSample};
  std::int64_t next = avformat_index_get_entry(skipped_, low)->pos;
  return {false, next > position ? next : kNoSample};
}

int FileInput::read(std::uint8_t* buffer, int size) {
  if (limit_.reached()) return AVERROR_EXIT;
  // Never across the border of a skipped sample: a box after a sample is read from the file, and
  // the bytes between two samples are read without the samples around them.
  Span span = span_at(position_);
  size = static_cast<int>(std::min<std::int64_t>(size, span.end - position_));
  if (span.skipped) {
    // The buffer is handed back as it is: nothing looks at a skipped sample's bytes, and filling a
    // two-hour file's worth of them would cost a good part of the whole reading.
    position_ += size;
    return size;
  }
  for (;;) {
    ssize_t n = ::pread(file_.fd(), buffer, static_cast<std::size_t>(size), static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error_ = errno;
      return AVERROR(read_error_);
    }
    if (n == 0) return AVERROR_EOF;
    position_ += n;
    return static_cast<int>(n);
  }
}

std::int64_t FileInput::seek(std::int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) return size_;
  std::int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = position_ + offset; break;
    case SEEK_END: target = size_ + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  position_ = target;
  return target;
}

}  // namespace kestrino
