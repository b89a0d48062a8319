#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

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

Result<FolderListing> list_videos(const std::optional<std::string>& path);
Result<FolderListing> list_folder_videos(const std::string& path);
Json to_json(const FolderListing& listing);

}  // namespace kestrino
