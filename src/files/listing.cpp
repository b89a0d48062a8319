#include "files/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "storage/data_dir.h"

namespace kestrino {
namespace {

constexpr std::size_t kMaxEntries = 500;

// Names are mostly ASCII; they skip the general mapping, whose result is the same for them.
std::string lower_case(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_lower(name);
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The folder as the listing names it: its real path, or the text as given when there is none.
std::string canonical_folder(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// The path without its last component, kept only when the system can describe it. The root
// has no parent.
std::optional<std::string> parent_folder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::filesystem::path lexical(trimmed);
  if (!lexical.has_relative_path()) return std::nullopt;
  std::string parent = lexical.parent_path().string();
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0) return std::nullopt;
  return lossy_utf8(parent);
}

// One entry as read from the folder, before it is turned into text.
struct Candidate {
  bool is_dir;
  std::string lower;  // the listing's sort key
  std::string name;   // the name's bytes: they decide between names equal after lower-casing
};

bool listing_less(const Candidate& a, const Candidate& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  if (int order = a.lower.compare(b.lower); order != 0) return order < 0;
  return a.name < b.name;
}

// Whether an entry is a folder, judged from the entry itself: a link to a folder is not one.
// Nothing when the entry can no longer be examined.
std::optional<bool> entry_is_dir(DIR* folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  if (::fstatat(dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISDIR(info.st_mode);
}

enum class Wanted { FoldersAndVideos, VideosOnly };

// Reads the folder's visible sub-folders (unless only videos are wanted) and video files. An
// error while reading ends the enumeration with what was read so far.
Result<std::vector<Candidate>> read_candidates(const std::string& path, Wanted wanted) {
  const DirectoryCalls& calls = directory_calls();
  struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
  };
  std::unique_ptr<DIR, CloseFolder> folder(calls.open(path.c_str()));
  if (!folder) return Error{"读取目录失败：" + os_error_text(errno)};
  std::vector<Candidate> candidates;
  while (const dirent* entry = calls.read(folder.get())) {
    std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    std::optional<bool> is_dir = entry_is_dir(folder.get(), *entry);
    if (!is_dir) continue;
    if (*is_dir ? wanted == Wanted::VideosOnly : !has_video_extension(std::string(name))) continue;
    candidates.push_back(Candidate{*is_dir, lower_case(name), std::string(name)});
  }
  return candidates;
}

// The first 500 in listing order. The order is total (names in one folder differ), so a partial
// sort gives exactly what a full sort and a cut would.
void keep_first_in_listing_order(std::vector<Candidate>& candidates) {
  std::size_t kept = std::min(candidates.size(), kMaxEntries);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                    listing_less);
  candidates.resize(kept);
}

std::string entry_path(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

// The page takes names as text: a name that is not UTF-8 is shown with U+FFFD in place of the
// bytes that are not, and said so in the log, since its path names nothing the page can open.
std::string shown_name(const std::string& name) {
  if (is_valid_utf8(name)) return name;
  std::string shown = lossy_utf8(name);
  log::warn(log::kFiles, "files::list_videos: a name that is not valid UTF-8 is shown as {}", shown);
  return shown;
}

Result<FolderListing> list_directory(const std::optional<std::string>& requested, Wanted wanted) {
  std::string taken = !requested || is_blank(*requested) ? home_dir().string() : *requested;
  std::string path = canonical_folder(taken);
  std::string path_text = lossy_utf8(path);
  log::info(log::kFiles, "files::list_videos: {}", path_text);
  if (!is_folder(path)) return Error{"不是目录：" + path_text};

  auto candidates = read_candidates(path, wanted);
  if (!candidates) return candidates.error();
  keep_first_in_listing_order(*candidates);
  log::info(log::kFiles, "files::list_videos: {} entries", candidates->size());

  FolderListing listing{path_text, parent_folder(path), {}};
  listing.entries.reserve(candidates->size());
  for (const Candidate& c : *candidates) {
    std::string name = shown_name(c.name);
    listing.entries.push_back(FolderEntry{name, entry_path(path_text, name), c.is_dir});
  }
  return listing;
}

// A name as the natural order reads it: lower-cased, without white space.
std::string natural_key(std::string_view name) {
  std::string lower = lower_case(name);
  std::string key;
  key.reserve(lower.size());
  const auto* data = reinterpret_cast<const uint8_t*>(lower.data());
  int32_t length = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    key.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return key;
}

__extension__ using Natural = unsigned __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the run of ASCII digits at `at` and moves `at` past it. A run too large for 128 bits
// counts as 0.
Natural read_number(std::string_view text, std::size_t& at) {
  constexpr Natural kMax = ~Natural{0};
  Natural value = 0;
  bool overflow = false;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    auto digit = static_cast<unsigned>(text[at] - '0');
    if (value > (kMax - digit) / 10) overflow = true;
    else value = value * 10 + digit;
  }
  return overflow ? 0 : value;
}

// Compares prepared keys byte by byte: on valid UTF-8 the first differing byte orders two
// characters as their code points do, and digits only ever stand at character starts.
bool natural_key_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (j == b.size()) return false;
    if (i == a.size()) return true;
    if (is_digit(a[i]) && is_digit(b[j])) {
      Natural x = read_number(a, i);
      Natural y = read_number(b, j);
      if (x != y) return x < y;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
}

void sort_naturally(std::vector<FolderEntry>& entries) {
  struct Keyed {
    std::string key;
    FolderEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (FolderEntry& e : entries) keyed.push_back(Keyed{natural_key(e.name), std::move(e)});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return natural_key_less(a.key, b.key); });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

Json to_json(const FolderEntry& entry) {
  return Json{{"name", entry.name}, {"path", entry.path}, {"isDir", entry.is_dir}};
}

}  // namespace

DirectoryCalls& directory_calls() {
  static DirectoryCalls calls{::opendir, ::readdir};
  return calls;
}

bool natural_name_less(std::string_view a, std::string_view b) {
  return natural_key_less(natural_key(a), natural_key(b));
}

Result<FolderListing> list_videos(const std::optional<std::string>& path) {
  return list_directory(path, Wanted::FoldersAndVideos);
}

// Folders are left out before the listing is cut to 500, so sub-folders never crowd out videos.
Result<FolderListing> list_folder_videos(const std::string& path) {
  auto listing = list_directory(path, Wanted::VideosOnly);
  if (!listing) return listing;
  sort_naturally(listing->entries);
  log::info(log::kFiles, "files::list_folder_videos: {} videos", listing->entries.size());
  return listing;
}

Json to_json(const FolderListing& listing) {
  Json entries = Json::array();
  for (const FolderEntry& e : listing.entries) entries.push_back(to_json(e));
  return Json{{"path", listing.path},
              {"parent", listing.parent ? Json(*listing.parent) : Json(nullptr)},
              {"entries", std::move(entries)}};
}

}  // namespace kestrino
