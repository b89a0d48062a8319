/*
 * Helpers for the export tests: writing a gradient PNG through libpng, reading a whole file,
 * building marks, and running a shell command with a quoted argument. FileSizeLimit caps file size
 * while it lives, and has_temporary_files spots leftover temporary files in a folder.
 */
#include "export_fixtures.h"

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrino::testing {

void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  // The unique_ptr closes the file on every exit, including the throw from the setjmp branch.
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot create " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point. The libpng structs are freed here before
  // the error becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path.string());
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red rises with x and green with y. The max keeps a width or height of 1 from dividing by
      // zero; for width 64, x = 63 gives 63 × 255 / 63 = 255.
      row[x * 3] = static_cast<png_byte>(x * 255 / std::max<std::uint32_t>(width - 1, 1));
      row[x * 3 + 1] = static_cast<png_byte>(y * 255 / std::max<std::uint32_t>(height - 1, 1));
      // Blue wraps x + y into a byte, so rows differ even where red and green values repeat.
      row[x * 3 + 2] = static_cast<png_byte>((x + y) % 256);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Mark make_mark(std::string id, std::string timecode, std::string note, std::optional<std::string> screenshot) {
  Mark mark;
  mark.id = std::move(id);
  mark.timecode = std::move(timecode);
  mark.note = std::move(note);
  mark.screenshot = std::move(screenshot);
  return mark;
}

CommandOutput run_command(const std::string& command) {
  CommandOutput output;
  FILE* pipe = ::popen(command.c_str(), "r");
  // If popen fails, status stays -1 and the output stays empty.
  if (pipe == nullptr) return output;
  char buffer[4096];
  // Reads in 4096-byte chunks until fread returns 0.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.out.append(buffer, n);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit code, so it reports -1.
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::string shell_quote(const std::string& text) {
  // Wraps the text in single quotes, and each embedded quote becomes '\'' (close, escaped quote,
  // reopen). For example, it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  struct rlimit limit {};
  // Only the soft limit changes; the hard limit that was read back is written unchanged.
  getrlimit(RLIMIT_FSIZE, &limit);
  previous_soft_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
  // With SIGXFSZ ignored, a write past the limit fails instead of ending the process. The old
  // handler is kept so it can be restored.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit {};
  // Re-reads the current limits so that only the soft value is put back.
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previous_soft_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_handler_);
}

bool has_temporary_files(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Matches names like ".notes.md.tmp", and looks only at the folder's direct entries.
    if (name.starts_with(".") && name.ends_with(".tmp")) return true;
  }
  return false;
}

}  // namespace kestrino::testing
