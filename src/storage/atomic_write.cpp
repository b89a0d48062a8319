/*
 * Replaces stored files by writing an encrypted envelope to a temporary file beside the target and
 * renaming it over the target. Every write goes through write_envelope_atomic_if, whose rename
 * runs under the process-wide stored_files_mutex. An optional still_wanted check therefore runs
 * together with the rename. encrypt_if_unchanged uses that check to compare the file's current
 * attributes with those taken when it was read.
 */
#include "storage/atomic_write.h"

#include <fmt/format.h>

#include "base/replacement_file.h"
#include "base/text.h"
#include "storage/envelope.h"
#include "storage/os_files.h"

namespace kestrino {
namespace {

// Writes the envelope beside the target and renames it over the target when `still_wanted` (asked
// under the store lock just before the rename) allows; a declined or failed write leaves the target
// as it was and no temporary file.
Result<bool> write_envelope_atomic_if(const std::filesystem::path& target, std::string_view envelope,
                                      const std::function<bool()>* still_wanted) {
  // A target with no parent in its path is written in the current folder.
  std::filesystem::path folder = lexical_parent(target).value_or(".");
  if (auto created = create_private_folders(folder); !created) {
    return Error{fmt::format("创建数据目录失败 {}: {}", path_text(folder), created.error().message)};
  }
  if (folder.empty()) folder = ".";
  ReplacementFile file(target, folder, lossy_utf8(lexical_file_name(target).value_or("kestrino.tmp")));
  // 0600 keeps the temporary file readable and writable by its owner only.
  if (auto opened = file.open(0600); !opened) {
    return Error{fmt::format("创建临时文件失败 {}: {}", path_text(file.temporary()), opened.error().message)};
  }
  if (auto written = file.write(envelope); !written) {
    return Error{fmt::format("写入临时文件失败 {}: {}", path_text(file.temporary()), written.error().message)};
  }
  Result<void> renamed;
  {
    // The mutex is recursive, so a caller that already holds it from its read to here can call
    // these writes without deadlocking.
    std::lock_guard lock(stored_files_mutex());
    // A declined check returns false without committing, so the target keeps its content.
    if (still_wanted != nullptr && !(*still_wanted)()) return false;
    renamed = file.commit();
  }
  if (!renamed) return Error{fmt::format("原子替换失败 {}: {}", path_text(target), renamed.error().message)};
  return true;
}

}  // namespace

// A function-local static exists before its first use from any translation unit.
std::recursive_mutex& stored_files_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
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

// Matching device and inode rule out a replacement by rename, and size plus nanosecond mtime catch
// writes in place. A failed stat counts as changed.
bool unchanged_since(const std::filesystem::path& path, const struct stat& read) {
  auto now = stat_of(path);
  return now && now->st_dev == read.st_dev && now->st_ino == read.st_ino && now->st_size == read.st_size &&
         now->st_mtim.tv_sec == read.st_mtim.tv_sec && now->st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

Result<bool> encrypt_if_unchanged(const std::filesystem::path& path, std::string_view plaintext,
                                  const struct stat& read) {
  // The predicate runs under the lock just before the rename, so a write that lands between the
  // read and this point makes the answer false.
  return write_encrypted_atomic_if(path, plaintext, [&] { return unchanged_since(path, read); });
}

}  // namespace kestrino
