#include "base/replacement_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace kestrino {
namespace {

std::mutex hook_mutex;
WriteFaultHook fault_hook;

int injected_fault(WriteStep step, const std::filesystem::path& target) {
  WriteFaultHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = fault_hook;
  }
  return hook ? hook(step, target) : 0;
}

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

std::string random_hex16() {
  std::uint64_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return fmt::format("{:016x}", value);
}

// write(2) until everything is written, repeating interrupted calls; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// The longest name the file system of `folder` takes.
std::size_t name_limit(const std::filesystem::path& folder) {
  long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The start of `name` of at most `bytes` bytes, not ending inside a UTF-8 character.
std::string_view whole_characters(std::string_view name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  std::size_t end = bytes;
  // A character has at most three continuation bytes (10xxxxxx) after its first.
  for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80; ++step) --end;
  return name.substr(0, end);
}

// ".{name}.{digits}.tmp", with as much of `name` as the folder's limit for a name leaves room for:
// a target name near the limit is legal, and its temporary file must be creatable too.
std::string temporary_name(const std::filesystem::path& folder, std::string_view name) {
  constexpr std::size_t kAffixes = std::string_view("..0123456789abcdef.tmp").size();
  std::size_t limit = name_limit(folder);
  std::string_view kept = whole_characters(name, limit > kAffixes ? limit - kAffixes : 0);
  return fmt::format(".{}.{}.tmp", kept, random_hex16());
}

// The file a direct write to `path` reaches: while the path's last component is a link, its
// content takes its place, relative to the folder that holds the link (the system resolves the
// rest of the path as it would for the write). A path that leads nowhere yet names the file that
// such a write would create.
Result<std::filesystem::path> link_destination(std::filesystem::path path) {
  constexpr int kLinkLimit = 40;  // as the system's own path walk
  std::vector<char> buffer(PATH_MAX);
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (links == kLinkLimit) return os_error(ELOOP);
    ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return os_error(errno);
    if (static_cast<std::size_t>(length) == buffer.size()) return os_error(ENAMETOOLONG);
    std::filesystem::path content(std::string(buffer.data(), static_cast<std::size_t>(length)));
    path = content.is_absolute() ? content : path.parent_path() / content;
  }
}

// A path without a file name ("" or one ending in "/") cannot name a file to replace.
Result<void> check_names_a_file(const std::filesystem::path& target) {
  if (!target.has_filename()) return os_error(target.empty() ? ENOENT : EISDIR);
  return {};
}

// Only a regular file, or nothing, is replaced: a rename over a pipe or a device would put a file
// in its place for good, and a folder cannot take a file's place. The check only looks at the
// node, so a pipe is refused without waiting for a reader. A path that cannot be looked at is left
// to the write, which fails with the system's reason.
Result<void> check_replaceable(const std::filesystem::path& destination) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  return Error{"不是普通文件"};
}

// Makes a rename in the folder durable; the new content is already complete, so a failure here
// changes nothing for the caller.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void set_write_fault_hook(WriteFaultHook hook) {
  std::lock_guard lock(hook_mutex);
  fault_hook = std::move(hook);
}

ReplacementFile::ReplacementFile(std::filesystem::path target, const std::filesystem::path& folder,
                                 std::string_view name)
    : target_(std::move(target)), temporary_(folder / temporary_name(folder, name)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      created_(other.created_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

ReplacementFile::~ReplacementFile() {
  if (!committed_) discard();
}

Result<ReplacementFile> ReplacementFile::create(const std::filesystem::path& target, mode_t mode) {
  if (auto named = check_names_a_file(target); !named) return named.error();
  auto destination = link_destination(target);
  if (!destination) return destination.error();
  if (auto named = check_names_a_file(*destination); !named) return named.error();
  if (auto replaceable = check_replaceable(*destination); !replaceable) return replaceable.error();
  ReplacementFile file(*destination, destination->parent_path(), destination->filename().string());
  if (auto opened = file.open(mode); !opened) return opened.error();
  return file;
}

Result<void> ReplacementFile::open(mode_t mode) {
  if (int fault = injected_fault(WriteStep::CreateTemporary, target_)) return os_error(fault);
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd_ < 0) return os_error(errno);
  created_ = true;
  return {};
}

Result<void> ReplacementFile::write(std::string_view bytes) {
  if (int fault = injected_fault(WriteStep::Write, target_)) return os_error(fault);
  if (int error = write_all(fd_, bytes)) return os_error(error);
  if (int fault = injected_fault(WriteStep::Flush, target_)) return os_error(fault);
  if (::fsync(fd_) != 0) return os_error(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

Result<void> ReplacementFile::commit() {
  if (int fault = injected_fault(WriteStep::Rename, target_)) return os_error(fault);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return os_error(errno);
  committed_ = true;
  flush_folder(temporary_.parent_path());
  return {};
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A file that was not created here, even of the same name, is someone else's.
  if (created_) ::unlink(temporary_.c_str());
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto file = ReplacementFile::create(target);
  if (!file) return file.error();
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace kestrino
