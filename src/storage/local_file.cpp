/*
 * Reads local files that may hold plaintext or an envelope, and stores plaintext files found
 * inside the data directory again as envelopes. read_local_file reads the content together with
 * its attributes. Plaintext is returned as read after a migration attempt that uses those
 * attributes to skip a file changed since; an envelope is decrypted.
 */
#include "storage/local_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/text.h"
#include "storage/atomic_write.h"
#include "storage/data_dir.h"
#include "storage/envelope.h"
#include "storage/os_files.h"

namespace kestrino {
namespace {

// A plaintext file inside the data directory is stored again as an envelope, unless it changed
// since it was read; failures only warn.
void encrypt_if_stored(const std::string& path, std::string_view plaintext, const struct stat& read) {
  auto dir = locate_data_dir();
  if (!dir) return;
  // Both paths are canonicalised before the prefix test, so a path through a link or ".." is
  // judged by where it leads.
  auto file = canonical_path(path);
  if (!file) return;
  auto canonical_dir = canonical_path(*dir);
  if (!canonical_dir || !path_starts_with(*file, *canonical_dir)) return;
  // A false answer (the file changed since it was read) is silent; only errors are logged.
  if (auto written = encrypt_if_unchanged(*file, plaintext, read); !written) {
    log::warn(log::kStorage, "迁移本地文件加密失败 {}: {}", path_text(*file), written.error().message);
  }
}

}  // namespace

Result<std::string> read_local_file(const std::string& path) {
  struct stat info {};
  auto content = read_whole_file(path, info);
  if (!content) return Error{fmt::format("读取文件失败 {}: {}", lossy_utf8(path), content.error().message)};
  if (!has_envelope_magic(*content)) {
    // The content is returned as read whether or not the migration succeeds.
    encrypt_if_stored(path, *content, info);
    return content;
  }
  auto plaintext = decrypt_local(std::move(*content));
  if (!plaintext) return Error{fmt::format("解密文件失败 {}: {}", lossy_utf8(path), plaintext.error().message)};
  return plaintext;
}

bool starts_with_envelope_magic(const ReadableFile& file) {
  char head[kEnvelopeMagic.size()];
  std::size_t filled = 0;
  while (filled < sizeof head) {
    // pread at offset `filled` leaves the file's read position unchanged. The loop retries after
    // EINTR, continues after short reads and stops at end of file or on an error.
    ssize_t n = ::pread(file.fd(), head + filled, sizeof head - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A file shorter than the six magic bytes answers false.
  return filled == sizeof head && std::string_view(head, sizeof head) == kEnvelopeMagic;
}

bool is_encrypted_file(const std::filesystem::path& path) {
  struct stat info {};
  auto file = open_regular_file(path, info);
  return file && starts_with_envelope_magic(*file);
}

}  // namespace kestrino
