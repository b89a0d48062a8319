/*
 * Builds the title and time line shared by both exports, turning clock and formatting failures
 * into one error message.
 */
#include "export/export_text.h"

#include <filesystem>

#include "base/text.h"
#include "storage/os_files.h"

namespace kestrino {

std::string export_title(std::string_view video_path) {
  auto name = lexical_file_name(std::filesystem::path(video_path));
  // The file name goes through lossy_utf8, so "/v/talk.mp4" gives "talk.mp4 笔记" even when the name
  // holds bytes that are not UTF-8.
  return (name ? lossy_utf8(*name) : std::string("视频")) + " 笔记";
}

Result<std::string> export_timestamp(std::time_t when) {
  std::tm local{};
  char text[32];
  // strftime returns 0 when the text does not fit the 32 bytes, which is treated like a failed
  // conversion.
  if (localtime_r(&when, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return Error{"获取导出时间失败"};
  }
  return std::string(text);
}

Result<std::string> export_timestamp() {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return Error{"获取导出时间失败"};
  return export_timestamp(now);
}

}  // namespace kestrino
