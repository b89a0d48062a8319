// Placeholder bodies until the encrypted store lands.
#include "storage/marks.h"
#include "storage/migration.h"
#include "storage/screenshots.h"

namespace kestrino {
namespace {
// Every function in this namespace that returns an Error returns this same one, so a caller of any
// of them sees one message.
Error not_yet() { return Error{"本地存储尚未实现"}; }
}  // namespace

// The argument is checked first: an error from find_arg is passed on, and a key that is absent (a
// null pointer) gets the missing-key error, so only a present key reaches not_yet.
Result<std::vector<Mark>> read_marks_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = find_arg(call, command, key);
  if (!found) return found.error();
  if (*found == nullptr) return missing_key_error(command, key);
  return not_yet();
}
Result<std::vector<Mark>> load_marks(const std::string&) { return not_yet(); }
Result<void> save_marks(const std::string&, const std::vector<Mark>&) { return not_yet(); }
Json marks_to_json(const std::vector<Mark>&) { return Json::array(); }
Result<std::string> screenshot_path(const std::string&, const std::string&) { return not_yet(); }
Result<void> finalize_screenshot(const std::string&, const std::string&) { return not_yet(); }
Result<void> discard_screenshot_temp(const std::string&) { return not_yet(); }
Result<std::string> read_image(const std::string&) { return not_yet(); }
Result<void> save_image_data(const std::string&, const std::string&) { return not_yet(); }
Result<MigrationReport> migrate_local_data() { return not_yet(); }
Json to_json(const MigrationReport&) { return Json::object(); }
}  // namespace kestrino

#include <fstream>
#include <iterator>

#include "storage/local_file.h"

namespace kestrino {
// Plain read until the envelope lands.
Result<std::string> read_local_file(const std::string& path) {
  // Binary mode keeps the bytes as stored, and istreambuf_iterator copies the whole stream. A file
  // that cannot be opened yields an error that names the path.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"读取文件失败 " + path + ": cannot open"};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace kestrino
