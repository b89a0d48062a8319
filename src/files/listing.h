#pragma once

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kestrino {

struct FolderEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

struct FolderListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<FolderEntry> entries;
};

// The sub-folders and video files of one folder (the home folder when `path` is absent or only
// white space): folders first, each group by lower-cased name, at most 500 entries.
Result<FolderListing> list_videos(const std::optional<std::string>& path);
// The video files of one folder in natural order.
Result<FolderListing> list_folder_videos(const std::string& path);
Json to_json(const FolderListing& listing);

// True when `a` sorts strictly before `b` in the natural order of names: letter case and white
// space ignored, runs of ASCII digits compared as numbers.
bool natural_name_less(std::string_view a, std::string_view b);

// The two system calls through which a listing reads its folder. Tests replace them to make
// the system refuse a folder, which permissions cannot do for root.
struct DirectoryCalls {
  DIR* (*open)(const char* path);
  dirent* (*read)(DIR* folder);
};
DirectoryCalls& directory_calls();

}  // namespace kestrino
