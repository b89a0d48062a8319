#include "export/markdown_export.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/paths.h"
#include "base/replacement_file.h"
#include "base/text.h"
#include "export/export_text.h"
#include "storage/local_file.h"
#include "storage/os_files.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;

// Creates the folder and every missing one above it; an existing folder is fine, an existing file
// of that name is not.
Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Error{os_error_text(error.value())};
  return {};
}

bool names_existing_file(const std::string& path) {
  auto info = stat_of(path);
  return info && !S_ISDIR(info->st_mode);
}

// The extension of the path's file name.
std::optional<std::string> file_extension(const std::string& path) {
  auto name = lexical_file_name(path);
  if (!name) return std::nullopt;
  auto extension = extension_of(*name);
  if (!extension) return std::nullopt;
  return std::string(*extension);
}

// Copies the decrypted screenshot into the images folder.
Result<void> copy_screenshot(const std::string& screenshot, const fs::path& image_path) {
  auto bytes = read_local_file(screenshot);
  if (!bytes) return Error{"读取截图失败：" + bytes.error().message};
  if (auto written = replace_file(image_path, *bytes); !written)
    return Error{"复制截图失败：" + written.error().message};
  return {};
}

// Ids that differ only in characters the file name replaces ("a b", "a_b") or that repeat would
// otherwise give one image file for two marks, the later screenshot over the earlier: a name this
// export has already given gets "-2", "-3", … before its extension.
std::string unused_image_name(const std::string& name, std::unordered_set<std::string>& used) {
  std::string candidate = name;
  // A sanitised id holds no dot, so the first one starts the extension.
  std::size_t dot = name.find('.');
  for (int suffix = 2; !used.insert(candidate).second; ++suffix) {
    candidate = name.substr(0, dot) + "-" + std::to_string(suffix) + name.substr(dot);
  }
  return candidate;
}

}  // namespace

std::string exported_image_name(const std::string& mark_id, const std::string& screenshot_path) {
  return safe_mark_id(mark_id) + "." + file_extension(screenshot_path).value_or("png");
}

Result<void> write_markdown_export(const std::string& video_path, const std::vector<Mark>& marks,
                                   const std::string& target, const std::string& timestamp) {
  fs::path target_path(target);
  // A bare file name has the empty parent; an empty path or the root alone has none.
  auto parent = lexical_parent(target_path);
  if (parent && !parent->empty()) {
    if (auto created = create_folder(*parent); !created) return Error{"创建导出目录失败：" + created.error().message};
  }
  fs::path images = parent.value_or(fs::path()) / "images";
  if (auto created = create_folder(images); !created) return Error{"创建图片目录失败：" + created.error().message};

  std::string document = "# " + export_title(video_path) + "\n\n";
  document += "- 视频：`" + video_path + "`\n";
  document += "- 导出时间：" + timestamp + "\n\n";
  std::unordered_set<std::string> image_names;
  for (const auto& mark : marks) {
    document += "## " + mark.timecode + "\n\n";
    if (mark.screenshot && names_existing_file(*mark.screenshot)) {
      std::string name = unused_image_name(exported_image_name(mark.id, *mark.screenshot), image_names);
      if (auto copied = copy_screenshot(*mark.screenshot, images / name); !copied) return copied;
      document += "![" + mark.timecode + "](images/" + name + ")\n\n";
    }
    if (auto note = trim_white_space(mark.note); !note.empty()) {
      document.append(note);
      document += "\n\n";
    }
  }
  if (auto written = replace_file(target_path, document); !written) {
    return Error{"写入 Markdown 失败：" + written.error().message};
  }
  return {};
}

}  // namespace kestrino
