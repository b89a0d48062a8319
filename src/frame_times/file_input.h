#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file_read.h"
#include "frame_times/reading_limit.h"

struct AVIOContext;
struct AVStream;

namespace kestrino {

// The demuxer's bytes: an open regular file read with pread. Once it is told which stream's
// samples to skip, reads inside them are answered without reading the file (the bytes are left as
// they are): the container's index already holds their timestamps, so the pictures need not be
// read. Every other byte (boxes, those of fragments appended later, whatever lies between samples)
// is read from the file. Once `limit` is reached every read fails, so that no step of the demuxer
// reads on after the reading was stopped.
class FileInput {
 public:
  // Fails with the system's error text, or "不是普通文件". `limit` must outlive the object.
  static Result<std::unique_ptr<FileInput>> open(const std::string& path, ReadingLimit& limit);
  ~FileInput();
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  AVIOContext* context() const { return context_; }
  // The samples of `stream` as libavformat's index of it lists them when they are read (a
  // fragment the demuxer reads only once it gets there joins it then). The index is looked up
  // where it lies, not copied: with millions of samples a copy would cost as much memory again.
  // `stream` must outlive the reading.
  void skip_samples(AVStream& stream);
  // The errno of a read that failed, 0 while none did.
  int read_error() const { return read_error_; }

 private:
  FileInput(ReadableFile file, std::int64_t size, ReadingLimit& limit);
  static int read_callback(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence);
  int read(std::uint8_t* buffer, int size);
  std::int64_t seek(std::int64_t offset, int whence);
  // Whether `position` lies in a skipped sample, and where that sample (or the bytes up to the
  // next sample) ends.
  struct Span {
    bool skipped;
    std::int64_t end;
  };
  Span span_at(std::int64_t position);
  // The skipped span from `position` when the index's sample `index` holds it (then the next
  // sample is looked for first).
  std::optional<Span> span_in_sample(int index, std::int64_t position);

  ReadableFile file_;
  std::int64_t size_;
  ReadingLimit& limit_;
  std::int64_t position_ = 0;
  AVStream* skipped_ = nullptr;
  // The index's entry a read is first looked for at: the one after the last sample found.
  int next_sample_ = 0;
  int read_error_ = 0;
  AVIOContext* context_ = nullptr;
};

}  // namespace kestrino
