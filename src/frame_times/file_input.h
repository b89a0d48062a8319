#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_read.h"
#include "frame_times/reading_limit.h"

struct AVIOContext;

namespace kestrino {

// A span of bytes in a file: [start, end).
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The demuxer's bytes: an open regular file read with pread. Once it is told where the video
// samples lie, reads inside them are answered without reading the file (the bytes are left as
// they are): the container's index already holds their timestamps, so the pictures need not be
// read. Every other byte (boxes, fragments appended later, whatever lies between samples) is read
// from the file. Once `limit` is reached every read fails, so that no step of the demuxer reads
// on after the reading was stopped.
class FileInput {
 public:
  // Fails with the system's error text, or "不是普通文件". `limit` must outlive the object.
  static Result<std::unique_ptr<FileInput>> open(const std::string& path, ReadingLimit& limit);
  ~FileInput();
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  AVIOContext* context() const { return context_; }
  // The sample ranges in any order; overlapping or touching ones are joined.
  void skip_samples(std::vector<ByteRange> samples);
  // The errno of a read that failed, 0 while none did.
  int read_error() const { return read_error_; }

 private:
  FileInput(ReadableFile file, std::int64_t size, ReadingLimit& limit);
  static int read_callback(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence);
  int read(std::uint8_t* buffer, int size);
  std::int64_t seek(std::int64_t offset, int whence);
  // Whether `position` lies in a skipped range, and where that range (or the bytes up to the next
  // skipped range) ends.
  struct Span {
    bool skipped;
    std::int64_t end;
  };
  Span span_at(std::int64_t position) const;

  ReadableFile file_;
  std::int64_t size_;
  ReadingLimit& limit_;
  std::int64_t position_ = 0;
  std::vector<ByteRange> skipped_;
  int read_error_ = 0;
  AVIOContext* context_ = nullptr;
};

}  // namespace kestrino
