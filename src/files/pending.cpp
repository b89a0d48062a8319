// Placeholder bodies until the folder listing and pickers land.
#include "files/listing.h"
#include "files/pickers.h"

namespace kestrino {
// Both listing calls return an error message instead of a listing. to_json gives an empty object
// whatever it is handed.
Result<FolderListing> list_videos(const std::optional<std::string>&) { return Error{"文件夹浏览尚未实现"}; }
Result<FolderListing> list_folder_videos(const std::string&) { return Error{"文件夹浏览尚未实现"}; }
Json to_json(const FolderListing&) { return Json::object(); }
// Each picker calls `done` at once with `available` false, no path and no error. The page is never
// shown a chooser.
void pick_folder(Host&, std::function<void(PickerResult)> done) { done({false, std::nullopt, std::nullopt}); }
void pick_save_path(Host&, const std::string&, const std::string&, std::function<void(PickerResult)> done) {
  done({false, std::nullopt, std::nullopt});
}
PickerResult pick_video_file() { return {false, std::nullopt, std::nullopt}; }
Json to_json(const PickerResult& r) {
  return Json{{"available", r.available}, {"path", r.path ? Json(*r.path) : Json(nullptr)},
              {"error", r.error ? Json(*r.error) : Json(nullptr)}};
}
}  // namespace kestrino
