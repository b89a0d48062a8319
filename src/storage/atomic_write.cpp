#include "storage/atomic_write.h"

#include <fmt/format.h>

#include "base/replacement_file.h"
#include "base/text.h"
#include "storage/envelope.h"
#include "storage/os_files.h"

namespace kestrino {

std::recursive_mutex& stored_files_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

Result<void> write_encrypted_atomic(const std::filesystem::path& target, std::string_view plaintext) {
  auto envelope = encrypt_local(plaintext);
  if (!envelope) return envelope.error();
  return write_envelope_atomic(target, *envelope);
}

Result<void> write_envelope_atomic(const std::filesystem::path& target, std::string_view envelope) {
  std::filesystem::path folder = lexical_parent(target).value_or(".");
  if (auto created = create_private_folders(folder); !created) {
    return Error{fmt::format("创建数据目录失败 {}: {}", path_text(folder), created.error().message)};
  }
  if (folder.empty()) folder = ".";
  ReplacementFile file(target, folder, lossy_utf8(lexical_file_name(target).value_or("kestrino.tmp")));
  if (auto opened = file.open(0600); !opened) {
    return Error{fmt::format("创建临时文件失败 {}: {}", path_text(file.temporary()), opened.error().message)};
  }
  if (auto written = file.write(envelope); !written) {
    return Error{fmt::format("写入临时文件失败 {}: {}", path_text(file.temporary()), written.error().message)};
  }
  Result<void> renamed;
  {
    std::lock_guard lock(stored_files_mutex());
    renamed = file.commit();
  }
  if (!renamed) return Error{fmt::format("原子替换失败 {}: {}", path_text(target), renamed.error().message)};
  return {};
}

}  // namespace kestrino
