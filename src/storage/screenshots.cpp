#include "storage/screenshots.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "base/paths.h"
#include "base/text.h"
#include "storage/atomic_write.h"
#include "storage/data_dir.h"
#include "storage/data_url.h"
#include "storage/local_file.h"
#include "storage/marks.h"
#include "storage/os_files.h"

namespace kestrino {
namespace {

// The messages of one command's containment test.
struct Containment {
  std::string_view no_parent;
  std::string_view bad_folder;
  std::string_view outside;
};

constexpr Containment kScreenshotPath{"截图路径无效", "截图目录无效：{}", "截图路径不在 Kestrino 数据目录内"};
constexpr Containment kImagePath{"图片路径无效", "图片目录无效：{}", "图片路径不在 Kestrino 数据目录内"};

Result<std::filesystem::path> canonical_screenshots_folder() {
  auto dir = locate_data_dir();
  if (!dir) return dir.error();
  auto folder = canonical_path(*dir / "screenshots");
  if (!folder) return Error{fmt::format("截图目录不存在：{}", folder.error().message)};
  return folder;
}

// Whether the folder that holds `path` (which need not exist) lies in the screenshots folder.
Result<void> check_folder_contained(const std::string& path, const Containment& texts) {
  auto screenshots = canonical_screenshots_folder();
  if (!screenshots) return screenshots.error();
  auto parent = lexical_parent(path);
  if (!parent) return Error{std::string(texts.no_parent)};
  auto folder = canonical_path(*parent);
  if (!folder) return Error{fmt::format(fmt::runtime(texts.bad_folder), folder.error().message)};
  if (!path_starts_with(*folder, *screenshots)) return Error{std::string(texts.outside)};
  return {};
}

// The canonical path of an existing file in the screenshots folder.
Result<std::filesystem::path> check_file_contained(const std::string& path) {
  auto screenshots = canonical_screenshots_folder();
  if (!screenshots) return screenshots.error();
  auto file = canonical_path(path);
  if (!file) return Error{fmt::format("截图文件不存在：{}", file.error().message)};
  if (!path_starts_with(*file, *screenshots)) return Error{std::string(kScreenshotPath.outside)};
  return file;
}

// Whether both paths lead to one file, so that deleting one would delete the other.
bool same_file(const std::string& a, const std::string& b) {
  auto first = stat_of(a);
  auto second = stat_of(b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

}  // namespace

Result<std::string> screenshot_path(const std::string& video_path, const std::string& mark_id) {
  auto dir = locate_data_dir();
  if (!dir) return dir.error();
  auto folder = *dir / "screenshots" / video_key(video_path);
  if (auto created = create_private_folders(folder); !created) {
    return Error{fmt::format("创建截图目录失败：{}", created.error().message)};
  }
  // The page carries the path as text and hands it back: bytes that are not UTF-8 would not survive.
  auto path = folder / (safe_mark_id(mark_id) + ".png");
  if (!is_valid_utf8(path.native())) return Error{"截图路径不是有效的 UTF-8：" + path_text(path)};
  return path.native();
}

Result<void> finalize_screenshot(const std::string& source, const std::string& target) {
  if (auto contained = check_folder_contained(target, kScreenshotPath); !contained) return contained;
  if (auto contained = check_folder_contained(source, kScreenshotPath); !contained) return contained;
  // The capture's own name must not lead elsewhere: its folder was checked, a final link was not.
  auto capture = read_whole_file(source, FinalLink::Refuse);
  if (!capture) return Error{fmt::format("读取临时截图失败：{}", capture.error().message)};
  auto stored = write_encrypted_atomic(target, *capture);
  // A source that names the stored screenshot itself must survive its own finalising.
  if (!same_file(source, target)) ::unlink(source.c_str());
  if (!stored) return Error{fmt::format("加密截图失败：{}", stored.error().message)};
  return {};
}

Result<void> discard_screenshot_temp(const std::string& path) {
  if (auto contained = check_folder_contained(path, kScreenshotPath); !contained) return contained;
  ::unlink(path.c_str());
  return {};
}

Result<std::string> read_image(const std::string& path) {
  auto file = check_file_contained(path);
  if (!file) return file.error();
  auto content = read_local_file(file->native());
  if (!content) return Error{fmt::format("读取图片失败：{}", content.error().message)};
  std::string lowered = unicode_lower(path);
  bool jpeg = lowered.ends_with(".jpg") || lowered.ends_with(".jpeg");
  return fmt::format("data:{};base64,{}", jpeg ? "image/jpeg" : "image/png", encode_base64(*content));
}

Result<void> save_image_data(const std::string& path, const std::string& data_url) {
  if (auto contained = check_folder_contained(path, kImagePath); !contained) return contained;
  auto image = decode_data_url(data_url);
  if (!image) return Error{fmt::format("图片数据无效：{}", image.error().message)};
  if (auto stored = write_encrypted_atomic(path, *image); !stored) {
    return Error{fmt::format("保存图片失败：{}", stored.error().message)};
  }
  return {};
}

}  // namespace kestrino
