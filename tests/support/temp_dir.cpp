/*
 * Provides test fixtures that undo their changes on destruction: a fresh temporary folder, an
 * environment variable restored to its earlier value or absence, and standard error redirected
 * into a temporary file until finish hands back the text.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace kestrino::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrino-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created folder's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps removal failures from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto full = path_ / name;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // An unset variable leaves previous_ empty, so the destructor unsets it again rather than
  // setting an empty value.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_) setenv(name_.c_str(), previous_->c_str(), 1);
  else unsetenv(name_.c_str());
}

}  // namespace kestrino::testing

namespace kestrino::testing {

CaptureStderr::CaptureStderr() {
  // Flushing first sends text already buffered to the real stderr instead of into the capture.
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_fd_ = dup(STDERR_FILENO);
  dup2(fileno(file_), STDERR_FILENO);
}

std::string CaptureStderr::finish() {
  // A second call, including the destructor's, returns empty text.
  if (saved_fd_ < 0) return {};
  std::fflush(stderr);
  dup2(saved_fd_, STDERR_FILENO);
  close(saved_fd_);
  saved_fd_ = -1;
  std::string text;
  std::rewind(file_);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

CaptureStderr::~CaptureStderr() { finish(); }

}  // namespace kestrino::testing
