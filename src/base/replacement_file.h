#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrino {

// A file written beside its final path (".{name}.{16 hex digits}.tmp") and moved over it only once
// it is complete and flushed, so a failure never leaves a half-written file where an earlier one
// stood. Dropped uncommitted, the temporary file is removed. Errors carry the system's description
// only; the caller words the message.
class ReplacementFile {
 public:
  // Names the temporary file in `folder` after `name`; nothing touches the disk yet. Where the
  // whole name would pass the folder's limit for a name (which the target's own name may come
  // close to), the name part is cut to fit, by whole characters.
  ReplacementFile(std::filesystem::path target, const std::filesystem::path& folder, std::string_view name);
  // For a file the user names, written as a direct write would write it: a link in the target's
  // place is followed to the file it leads to, and that file is replaced, with the temporary file
  // beside it and named after it; the link stays. Only a regular file is replaced: anything else
  // there (a folder, a pipe, a device, ...) is refused, a folder with the system's text and the
  // rest with "不是普通文件". Created with `mode` (before the umask).
  static Result<ReplacementFile> create(const std::filesystem::path& target, mode_t mode = 0666);
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  const std::filesystem::path& temporary() const { return temporary_; }

  // Creates the temporary file, which must not exist yet.
  Result<void> open(mode_t mode);
  // Writes all of `bytes`, flushes them to the disk and closes the file; called once.
  Result<void> write(std::string_view bytes);
  // Moves the written file over the target, then flushes the folder so the move lasts; called after
  // a successful write.
  Result<void> commit();

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

// Creates or replaces `target` (through a link, as `create`) with `bytes` through a ReplacementFile.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// Fault injection for tests: the steps of a replacement that touch the disk. A hook that answers a
// non-zero errno makes that step fail with it.
enum class WriteStep { CreateTemporary, Write, Flush, Rename };
using WriteFaultHook = std::function<int(WriteStep, const std::filesystem::path& target)>;
void set_write_fault_hook(WriteFaultHook hook);

}  // namespace kestrino
