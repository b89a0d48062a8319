/*
 * Opens a path as a regular file without blocking and reads it whole under a byte limit.
 * open_regular_file fills `info` from the opened descriptor. read_to_end uses that size to refuse
 * early and to reserve, but still reads until end of file, so a reported size of 0 or a growing
 * file is caught by the loop.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"

namespace kestrino {
namespace {

std::string limit_text(std::uint64_t limit) {
  // Example: 256 << 20 is a whole number of MiB and reads 256 MiB; a limit of 1000 is given in
  // bytes.
  if (limit % (std::uint64_t{1} << 20) == 0) return fmt::format("文件超过 {} MiB 上限", limit >> 20);
  return fmt::format("文件超过 {} 字节上限", limit);
}

}  // namespace

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ReadableFile> open_regular_file(const std::filesystem::path& path, struct stat& info, FinalLink final_link) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW makes the open fail
  // when the last component is a link.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (final_link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  ReadableFile file(::open(path.c_str(), flags));
  if (file.fd() < 0) {
    // errno is saved before stat can overwrite it.
    int error = errno;
    // A socket, or a device without its driver, cannot be opened at all (ENXIO): say what it is.
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Error{"不是普通文件"};
    return Error{os_error_text(error)};
  }
  if (::fstat(file.fd(), &info) != 0) return Error{os_error_text(errno)};
  // A folder opens read-only without error, so it is caught here and given the system's text for
  // EISDIR.
  if (S_ISDIR(info.st_mode)) return Error{os_error_text(EISDIR)};
  if (!S_ISREG(info.st_mode)) return Error{"不是普通文件"};
  return file;
}

Result<std::string> read_to_end(const ReadableFile& file, const struct stat& info, std::uint64_t limit) {
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) return Error{limit_text(limit)};
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    // One byte past the limit is enough to know the file is too large, even one that grows or
    // never ends while it is read.
    std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, limit + 1 - content.size());
    // Reads with pread at the offset of the bytes read so far. Example with limit 10: the first
    // call asks for 11 bytes.
    ssize_t n = ::pread(file.fd(), buffer, static_cast<std::size_t>(wanted), static_cast<off_t>(content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{os_error_text(errno)};
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) return Error{limit_text(limit)};
  }
}

Result<std::string> read_whole_file(const std::filesystem::path& path, struct stat& info, FinalLink final_link,
                                    std::uint64_t limit) {
  auto file = open_regular_file(path, info, final_link);
  if (!file) return file.error();
  return read_to_end(*file, info, limit);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, FinalLink final_link, std::uint64_t limit) {
  struct stat info {};
  return read_whole_file(path, info, final_link, limit);
}

}  // namespace kestrino
