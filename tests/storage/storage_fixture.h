#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "base/log.h"
#include "storage/atomic_write.h"
#include "support/temp_dir.h"

namespace kestrino::testing {

// A data directory in a fresh temporary folder: APPDATA points at the folder, so the data
// directory is <folder>/Kestrino (not created).
class DataDirTest : public ::testing::Test {
 protected:
  ~DataDirTest() override { set_write_fault_hook(nullptr); }

  std::filesystem::path data() const { return temp.path() / "Kestrino"; }
  std::filesystem::path screenshots() const { return data() / "screenshots"; }
  std::filesystem::path marks_folder() const { return data() / "marks"; }

  TempDir temp;
  ScopedEnv appdata{"APPDATA", temp.path().string()};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Decrypts an envelope with libsodium and the configured key, without the program's code;
// nullopt when it is not a valid envelope.
inline std::optional<std::string> open_envelope(const std::string& file) {
  if (file.size() < 34 || file.compare(0, 6, "KNENC1") != 0) return std::nullopt;
  unsigned char key[32];
  if (sodium_init() < 0 || sodium_hex2bin(key, sizeof key, KESTRINO_TEST_LOCAL_FILE_KEY, 64, nullptr, nullptr,
                                          nullptr) != 0) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  std::string plain(file.size() - 34, '\0');
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(reinterpret_cast<unsigned char*>(plain.data()), nullptr,
                                                         bytes + 18, plain.size(), bytes + file.size() - 16,
                                                         nullptr, 0, bytes + 6, key) != 0) {
    return std::nullopt;
  }
  return plain;
}

inline std::optional<std::string> open_envelope_file(const std::filesystem::path& path) {
  return open_envelope(read_file(path));
}

// Installs a logger that writes warnings, once per process (a replaced logger is never freed).
inline void log_warnings() {
  static const bool installed = (log::install(log::parse_filter("warn"), log::ColorChoice::Never), true);
  (void)installed;
}

// Fails the given write step of every write with `error` (of writes to `only` when given).
inline void fail_writes_at(WriteStep failing, int error, std::optional<std::filesystem::path> only = std::nullopt) {
  set_write_fault_hook([=](WriteStep step, const std::filesystem::path& target) {
    return step == failing && (!only || target == *only) ? error : 0;
  });
}

}  // namespace kestrino::testing
