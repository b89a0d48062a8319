#include "storage/atomic_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "lib/text.h"
#include "storage/envelope.h"
#include "storage/os_files.h"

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

std::string random_hex_16() {
  std::array<std::uint8_t, 8> random{};
  randombytes_buf(random.data(), random.size());
  char hex[17];
  sodium_bin2hex(hex, sizeof hex, random.data(), random.size());
  return hex;
}

// write(2) until everything is written, repeating interrupted calls; 0 or the errno.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_and_flush(int fd, std::string_view data, const std::filesystem::path& target) {
  if (int fault = injected_fault(WriteStep::Write, target)) return fault;
  if (int error = write_all(fd, data)) return error;
  if (int fault = injected_fault(WriteStep::Flush, target)) return fault;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int fault = injected_fault(WriteStep::Rename, to)) return fault;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes the rename itself durable; the new content is already complete, so a failure here
// changes nothing for the caller.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<bool> write_envelope_atomic_if(const std::filesystem::path& target, std::string_view envelope,
                                      const std::function<bool()>* still_wanted) {
  std::filesystem::path folder = lexical_parent(target).value_or(".");
  if (auto created = create_private_folders(folder); !created) {
    return Error{fmt::format("创建数据目录失败 {}: {}", path_text(folder), created.error().message)};
  }
  if (folder.empty()) folder = ".";
  std::string name = lossy_utf8(lexical_file_name(target).value_or("kestrino.tmp"));
  auto temporary = folder / fmt::format(".{}.{}.tmp", name, random_hex_16());

  int fault = injected_fault(WriteStep::CreateTemporary, target);
  int fd = fault ? -1 : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Error{fmt::format("创建临时文件失败 {}: {}", path_text(temporary), os_error_text(fault ? fault : errno))};
  }
  if (int error = write_and_flush(fd, envelope, target)) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return Error{fmt::format("写入临时文件失败 {}: {}", path_text(temporary), os_error_text(error))};
  }
  ::close(fd);
  int renamed;
  {
    std::lock_guard lock(stored_files_mutex());
    if (still_wanted != nullptr && !(*still_wanted)()) {
      ::unlink(temporary.c_str());
      return false;
    }
    renamed = rename_over(temporary, target);
  }
  if (renamed != 0) {
    ::unlink(temporary.c_str());
    return Error{fmt::format("原子替换失败 {}: {}", path_text(target), os_error_text(renamed))};
  }
  flush_folder(folder);
  return true;
}

}  // namespace

std::recursive_mutex& stored_files_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void set_write_fault_hook(WriteFaultHook hook) {
  std::lock_guard lock(hook_mutex);
  fault_hook = std::move(hook);
}

Result<void> write_encrypted_atomic(const std::filesystem::path& target, std::string_view plaintext) {
  auto envelope = encrypt_local(plaintext);
  if (!envelope) return envelope.error();
  return write_envelope_atomic(target, *envelope);
}

Result<void> write_envelope_atomic(const std::filesystem::path& target, std::string_view envelope) {
  auto written = write_envelope_atomic_if(target, envelope, nullptr);
  if (!written) return written.error();
  return {};
}

Result<bool> write_encrypted_atomic_if(const std::filesystem::path& target, std::string_view plaintext,
                                       const std::function<bool()>& still_wanted) {
  auto envelope = encrypt_local(plaintext);
  if (!envelope) return envelope.error();
  return write_envelope_atomic_if(target, *envelope, &still_wanted);
}

bool unchanged_since(const std::filesystem::path& path, const struct stat& read) {
  auto now = stat_of(path);
  return now && now->st_dev == read.st_dev && now->st_ino == read.st_ino && now->st_size == read.st_size &&
         now->st_mtim.tv_sec == read.st_mtim.tv_sec && now->st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

Result<bool> encrypt_if_unchanged(const std::filesystem::path& path, std::string_view plaintext,
                                  const struct stat& read) {
  return write_encrypted_atomic_if(path, plaintext, [&] { return unchanged_since(path, read); });
}

}  // namespace kestrino
