/*
 * Finds per-user folders from environment variables, trying the Windows-style ones first and
 * skipping unset or empty values; home_dir falls back to the password database.
 */
#include "storage/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrino {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> password_home() {
  struct passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

}  // namespace

Result<std::filesystem::path> locate_data_dir() {
  if (auto appdata = env_path("APPDATA")) return *appdata / "Kestrino";
  if (auto profile = env_path("USERPROFILE")) return *profile / "AppData" / "Roaming" / "Kestrino";
  // A relative XDG_DATA_HOME such as "data" is skipped and HOME is tried next.
  if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg / "Kestrino";
  if (auto home = env_path("HOME")) return *home / ".local" / "share" / "Kestrino";
  // The error is reached only when none of the four variables gives a usable value.
  return Error{"无法定位 %APPDATA%"};
}

std::filesystem::path home_dir() {
  if (auto profile = env_path("USERPROFILE")) return *profile;
  if (auto home = env_path("HOME")) return *home;
  // The password entry is consulted only when both variables are unset or empty.
  if (auto entry = password_home()) return *entry;
  // "/" makes sure callers always get some path.
  return "/";
}

}  // namespace kestrino
