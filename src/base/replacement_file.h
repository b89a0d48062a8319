#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrino {

// A file written beside its final path (".{name}.{16 hex digits}.tmp" in the same folder) and moved
// over it only once it is complete, so a failed export never leaves a half-written file where an
// earlier one stood. Dropped uncommitted, the temporary file is removed. Errors carry the system's
// description only; the caller words the message.
class ReplacementFile {
 public:
  static Result<ReplacementFile> create(const std::filesystem::path& target);
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  // Writes all of `bytes`, flushes them to the disk and closes the file; called once.
  Result<void> write(std::string_view bytes);
  // Moves the written file over the target; called after a successful write.
  Result<void> commit();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// Creates or replaces `target` with `bytes` through a ReplacementFile.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kestrino
