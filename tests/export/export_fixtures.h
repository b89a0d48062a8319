#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "storage/mark.h"

namespace kestrino::testing {

// An 8-bit RGB PNG of the given size: a colour gradient, so every row differs.
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

std::string read_bytes(const std::filesystem::path& path);

Mark make_mark(std::string id, std::string timecode, std::string note, std::optional<std::string> screenshot = {});

// Runs a shell command; its standard output, and the exit status.
struct CommandOutput {
  int status = -1;
  std::string out;
};
CommandOutput run_command(const std::string& command);
std::string shell_quote(const std::string& text);

// Lets files grow to at most `bytes` while it lives; a longer write fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t previous_soft_;
  void (*previous_handler_)(int);
};

// The names in a folder that start with a dot and end in ".tmp": what a replacement leaves behind.
bool has_temporary_files(const std::filesystem::path& folder);

}  // namespace kestrino::testing
