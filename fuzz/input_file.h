#pragma once

// For targets whose code reads a file by its path: each input is written to one file, in a folder
// of the run's own that goes at exit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrino::fuzzing {

// The path of the input file, named `name`; the same for every input of the run.
inline const std::string& input_path(const char* name) {
  static const std::string path = [name] {
    std::string folder = (std::filesystem::temp_directory_path() / "kestrino-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    static const std::string kept = folder;
    std::atexit([] { std::filesystem::remove_all(kept); });
    return folder + "/" + name;
  }();
  return path;
}

// Writes the input over the file at `path`.
inline void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace kestrino::fuzzing
