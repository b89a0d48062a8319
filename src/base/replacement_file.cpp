#include "base/replacement_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace kestrino {
namespace {

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

std::string random_hex16() {
  std::uint64_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return fmt::format("{:016x}", value);
}

}  // namespace

ReplacementFile::ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

ReplacementFile::~ReplacementFile() {
  if (!committed_) discard();
}

Result<ReplacementFile> ReplacementFile::create(const std::filesystem::path& target) {
  // A path without a file name ("" or one ending in "/") cannot name a file to replace.
  if (!target.has_filename()) return os_error(target.empty() ? ENOENT : EISDIR);
  auto temporary = target;
  temporary.replace_filename("." + target.filename().string() + "." + random_hex16() + ".tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  return ReplacementFile(target, std::move(temporary), fd);
}

Result<void> ReplacementFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd_) != 0) return os_error(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

Result<void> ReplacementFile::commit() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return os_error(errno);
  committed_ = true;
  return {};
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto file = ReplacementFile::create(target);
  if (!file) return file.error();
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace kestrino
