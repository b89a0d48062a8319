#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file_read.h"
#include "base/text.h"

namespace kestrino {

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Creates a folder and its missing ancestors with owner-only rights; an existing folder is fine.
Result<void> create_private_folders(const std::filesystem::path& folder);

// The resolved absolute path (realpath), or the operating-system error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// Component-wise: every component of `base` equals the component of `path` at the same place.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// The lexical parent and last name of a path, with trailing separators and "." components
// ignored: "/" and "" have neither, "a" has the empty parent, "a/.." has the parent "a" and no name.
std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path);
std::optional<std::string> lexical_file_name(const std::filesystem::path& path);

// stat(2) following links; nullopt when it fails.
std::optional<struct stat> stat_of(const std::filesystem::path& path);

}  // namespace kestrino
