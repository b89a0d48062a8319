#include "storage/migration.h"

#include "base/json_text.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "storage/atomic_write.h"
#include "storage/data_dir.h"
#include "storage/envelope.h"
#include "storage/local_file.h"
#include "storage/mark_document.h"
#include "storage/os_files.h"

namespace kestrino {
namespace {

constexpr auto kStaleAge = std::chrono::hours(1);

using FolderId = std::pair<dev_t, ino_t>;

// The names in a folder, in the order the file system lists them; empty when it cannot be listed.
std::vector<std::string> list_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The extension of a name that is text; a name that is not text has none.
std::optional<std::string_view> text_extension(std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  return extension_of(name);
}

bool is_temporary_name(std::string_view name) {
  return is_valid_utf8(name) && (name.ends_with(".incoming.png") || name.ends_with(".tmp"));
}

// Encrypts one plaintext file in place. The file is opened and read without the store lock, so a
// FIFO or a slow file delays no save; the lock is held only to see, just before the rename, that
// the file is still the one that was read, so a command's newer write is never replaced by this
// older content.
void encrypt_in_place(const std::filesystem::path& path, std::uint64_t& migrated, MigrationReport& report) {
  auto failed = [&](const Error& error) {
    report.errors.push_back(fmt::format("{}: {}", path_text(path), error.message));
  };
  struct stat read_info {};
  auto file = open_regular_file(path, read_info);
  if (!file) return failed(file.error());
  if (starts_with_envelope_magic(*file)) return;
  auto content = read_to_end(*file, read_info);
  if (!content) return failed(content.error());
  // A file stored again meanwhile was stored encrypted by the command that wrote it.
  auto written = encrypt_if_unchanged(path, *content, read_info);
  if (!written) return failed(written.error());
  ++migrated;
}

// Deletes a temporary file whose last write is at least an hour old; a newer one, or one in the
// future, stays.
void delete_if_stale(const std::filesystem::path& path) {
  auto info = stat_of(path);
  if (!info) return;
  auto written = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info->st_mtim.tv_sec) + std::chrono::nanoseconds(info->st_mtim.tv_nsec)));
  auto now = std::chrono::system_clock::now();
  if (written <= now && now - written >= kStaleAge) ::unlink(path.c_str());
}

// Whether an entry of a folder inside `store` (a store folder as resolved) may be handled: anything
// that is not a link lies inside with its folder, and a link only counts when it resolves to a
// place inside. A link that leads out of the store, or nowhere, is left alone, and so is what it
// leads to: the migration encrypts and deletes only what is ours.
bool stays_inside(const std::filesystem::path& entry, const std::filesystem::path& store) {
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) return false;
  if (!S_ISLNK(info.st_mode)) return true;
  auto resolved = canonical_path(entry);
  return resolved && path_starts_with(*resolved, store);
}

// The store folder as resolved, when it is a folder (a link to a folder counts: the store may lie
// elsewhere).
std::optional<std::filesystem::path> store_folder(const std::filesystem::path& folder) {
  if (!is_folder(folder)) return std::nullopt;
  auto resolved = canonical_path(folder);
  if (!resolved) return std::nullopt;
  return *resolved;
}

void migrate_marks_folder(const std::filesystem::path& folder, MigrationReport& report) {
  auto store = store_folder(folder);
  if (!store) return;
  for (const auto& name : list_names(folder)) {
    auto path = folder / name;
    if (!stays_inside(path, *store)) continue;
    if (is_temporary_name(name)) delete_if_stale(path);
    else if (text_extension(name) == "json") encrypt_in_place(path, report.marks, report);
  }
}

// Walks the tree depth first, following the links that stay inside it; a folder already walked is
// not walked again, so a link back up the tree ends the walk there.
void migrate_screenshot_tree(const std::filesystem::path& folder, const std::filesystem::path& store,
                             MigrationReport& report, std::set<FolderId>& walked) {
  auto info = stat_of(folder);
  if (!info || !walked.insert({info->st_dev, info->st_ino}).second) return;
  for (const auto& name : list_names(folder)) {
    auto path = folder / name;
    if (!stays_inside(path, store)) continue;
    if (is_folder(path)) {
      migrate_screenshot_tree(path, store, report, walked);
    } else if (is_temporary_name(name)) {
      delete_if_stale(path);
    } else if (text_extension(name) == "png") {
      encrypt_in_place(path, report.screenshots, report);
    }
  }
}

}  // namespace

Result<MigrationReport> migrate_local_data() {
  auto dir = locate_data_dir();
  if (!dir) return dir.error();
  MigrationReport report;
  migrate_marks_folder(*dir / "marks", report);
  auto screenshots = *dir / "screenshots";
  if (auto store = store_folder(screenshots)) {
    std::set<FolderId> walked;
    migrate_screenshot_tree(screenshots, *store, report, walked);
  }
  return report;
}

std::string write_migration_report(const MigrationReport& report) {
  std::string out = fmt::format(R"({{"marks":{},"screenshots":{},"errors":[)", report.marks, report.screenshots);
  for (std::size_t i = 0; i < report.errors.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, report.errors[i]);
  }
  out += "]}";
  return out;
}

}  // namespace kestrino
