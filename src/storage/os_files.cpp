/*
 * Wraps POSIX file calls so that callers get a Result carrying the operating-system error text, or
 * an optional, instead of errno. It also answers lexical path questions on strings without
 * touching the disk. `trimmed` normalises the tail of a path before the parent and name are taken
 * from it.
 */
#include "storage/os_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace kestrino {
namespace {

// The path with trailing separators and trailing "." components removed, as a string.
std::string trimmed(const std::filesystem::path& path) {
  std::string text = path.string();
  // Loops because removing a "." can expose more separators: "a/./" becomes "a/.", then "a/", then
  // "a".
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == ".") return text;
    if (text.size() >= 2 && text.ends_with("/.")) {
      text.resize(text.size() - 1);
      continue;
    }
    return text;
  }
}

// Also true for "//", since trimming always keeps one character.
bool is_root(const std::string& text) { return !text.empty() && text.find_first_not_of('/') == std::string::npos; }

}  // namespace

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Result<void> create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    // The root, "." and ".." are appended but never created, and so is the empty component that a
    // trailing separator yields.
    if (component == "/" || component == "." || component == ".." || component.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int error = errno;
    if (error != EEXIST) return Error{os_error_text(error)};
    auto existing = stat_of(partial);
    // Covers mkdir's EEXIST: a non-folder of that name is reported as EEXIST, and a failed stat
    // reports its own errno.
    if (!existing || !S_ISDIR(existing->st_mode)) return Error{os_error_text(existing ? EEXIST : errno)};
  }
  return {};
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Error{os_error_text(errno)};
  std::filesystem::path result(resolved);
  // realpath with a null buffer returns malloc'd memory, so it is freed once copied.
  std::free(resolved);
  return result;
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    // The comparison is by whole components, so "/a/bc" does not start with "/a/b".
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path) {
  std::string text = trimmed(path);
  if (text.empty() || is_root(text)) return std::nullopt;
  return std::filesystem::path(text).parent_path();
}

std::optional<std::string> lexical_file_name(const std::filesystem::path& path) {
  std::string text = trimmed(path);
  if (text.empty() || is_root(text)) return std::nullopt;
  std::string name = std::filesystem::path(text).filename().string();
  // For "a/..", the ".." is not a name.
  if (name == ".." || name == ".") return std::nullopt;
  return name;
}

std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace kestrino
