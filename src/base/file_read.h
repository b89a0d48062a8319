#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/error.h"

namespace kestrino {

// Far above any real notes document or screenshot; a larger file (or an endless one behind a
// link) is refused instead of being read into memory.
constexpr std::uint64_t kStoredFileLimit = std::uint64_t{256} << 20;

enum class FinalLink { Follow, Refuse };

// An open file the caller reads. The descriptor is closed with the object.
class ReadableFile {
 public:
  explicit ReadableFile(int fd) : fd_(fd) {}
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadableFile& operator=(ReadableFile&&) = delete;
  ReadableFile(const ReadableFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a file for reading without ever waiting: a FIFO, socket, device or folder is refused at
// once (opening a FIFO would otherwise block until a writer comes, and a device may never end).
// Errors are the operating-system text (a folder's too) or "不是普通文件". With FinalLink::Refuse a path whose last
// component is a symbolic link is not opened. `info` receives the opened file's attributes.
Result<ReadableFile> open_regular_file(const std::filesystem::path& path, struct stat& info,
                                       FinalLink final_link = FinalLink::Follow);

// Reads a file opened as above from its start to its end, refusing it when it holds more than
// `limit` bytes ("文件超过 256 MiB 上限"). `info` is what open_regular_file gave.
Result<std::string> read_to_end(const ReadableFile& file, const struct stat& info,
                                std::uint64_t limit = kStoredFileLimit);

// Opens and reads a whole regular file as above; `info` receives the attributes of what was read.
Result<std::string> read_whole_file(const std::filesystem::path& path, struct stat& info,
                                    FinalLink final_link = FinalLink::Follow, std::uint64_t limit = kStoredFileLimit);
Result<std::string> read_whole_file(const std::filesystem::path& path, FinalLink final_link = FinalLink::Follow,
                                    std::uint64_t limit = kStoredFileLimit);

}  // namespace kestrino
