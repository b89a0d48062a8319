#include "storage/marks.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <functional>

#include "base/json_text.h"
#include "base/log.h"
#include "base/text.h"
#include "storage/atomic_write.h"
#include "storage/data_dir.h"
#include "storage/envelope.h"
#include "storage/mark_document.h"
#include "storage/os_files.h"

namespace kestrino {
namespace {

// Marks the input of a video key apart from every case-folded key's input, which is text.
constexpr char kKeyDomain = '\xFF';

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The path a video's keys are made from: its canonical path, or the path as given when it cannot
// be resolved.
std::string resolved_video_path(const std::string& video_path) {
  auto canonical = canonical_path(video_path);
  return canonical ? canonical->native() : video_path;
}

Result<std::filesystem::path> document_path_of(const std::string& video_path) {
  if (is_blank(video_path)) return Error{"视频路径为空"};
  return marks_file_path(video_path);
}

// Moves an unreadable document out of the way and says so on standard error. A document saved
// since it was read is newer than the unreadable one and stays.
void set_aside(const std::filesystem::path& document, const struct stat& read, std::string_view failure,
               std::string_view reason) {
  auto moved = document;
  moved.replace_extension(fmt::format("corrupt-{}.json", unix_millis_now()));
  {
    std::lock_guard lock(stored_files_mutex());
    if (!unchanged_since(document, read)) return;
    (void)std::rename(document.c_str(), moved.c_str());
  }
  std::string line = fmt::format("Kestrino: failed to {} {} ({}); moved to {}\n", failure, path_text(document),
                                 reason, path_text(moved));
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The marks of the document at `path`, which exists, or none when `belongs` (if given) refuses the
// document. An unreadable document is set aside; a plaintext one that is kept is stored encrypted.
Result<std::vector<Mark>> load_document(const std::filesystem::path& path,
                                        const std::function<bool(const MarkDocument&)>& belongs) {
  struct stat info {};
  auto stored = read_whole_file(path, info);
  if (!stored) return Error{fmt::format("读取笔记失败 {}: {}", path_text(path), stored.error().message)};

  bool encrypted = has_envelope_magic(*stored);
  std::string plaintext;
  if (encrypted) {
    auto decrypted = decrypt_local(std::move(*stored));
    if (!decrypted) {
      set_aside(path, info, "decrypt", decrypted.error().message);
      return std::vector<Mark>{};
    }
    plaintext = std::move(*decrypted);
  } else {
    plaintext = std::move(*stored);
  }

  auto document = read_mark_document(plaintext);
  if (!document) {
    set_aside(path, info, "parse", document.error().message);
    return std::vector<Mark>{};
  }
  if (belongs && !belongs(*document)) return std::vector<Mark>{};
  if (!encrypted) {
    if (auto restored = encrypt_if_unchanged(path, plaintext, info); !restored) {
      log::warn(log::kStorage, "迁移笔记加密失败 {}: {}", path_text(path), restored.error().message);
    }
  }
  return std::move(document->marks);
}

}  // namespace

std::string video_key(const std::string& video_path) {
  return sha256_hex(kKeyDomain + resolved_video_path(video_path));
}

std::string case_folded_video_key(const std::string& video_path) {
  return sha256_hex(unicode_lower(resolved_video_path(video_path)));
}

Result<std::filesystem::path> marks_file_path(const std::string& video_path) {
  std::string key = video_key(video_path);
  auto dir = locate_data_dir();
  if (!dir) return dir.error();
  return *dir / "marks" / (key + ".json");
}

std::uint64_t unix_millis_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

Result<std::vector<Mark>> load_marks(const std::string& video_path) {
  auto path = document_path_of(video_path);
  if (!path) return path.error();
  if (stat_of(*path)) return load_document(*path, nullptr);
  // Earlier versions stored the notes under the case-folded key, which videos whose paths differ
  // only in letter case share: such a document is this video's only when the path it was saved
  // for resolves to this very path. It is read where it lies; the next save stores the notes under
  // this video's own key, and the earlier document stays as it was.
  auto earlier = path->parent_path() / (case_folded_video_key(video_path) + ".json");
  if (!stat_of(earlier)) return std::vector<Mark>{};
  std::string resolved = resolved_video_path(video_path);
  return load_document(earlier, [&](const MarkDocument& document) {
    return resolved_video_path(document.video_path) == resolved;
  });
}

Result<void> save_marks(const std::string& video_path, const std::vector<Mark>& marks) {
  auto path = document_path_of(video_path);
  if (!path) return path.error();
  auto folder = path->parent_path();
  if (auto created = create_private_folders(folder); !created) {
    return Error{fmt::format("创建数据目录失败 {}: {}", path_text(folder), created.error().message)};
  }
  // A long list makes a document of megabytes: it is written straight into its envelope.
  MarkDocument document{1, video_path, marks};
  std::string framed = envelope_frame(estimated_document_size(document));
  append_mark_document(framed, document);
  auto envelope = seal_envelope(std::move(framed));
  if (!envelope) return envelope.error();
  return write_envelope_atomic(*path, *envelope);
}

Result<std::vector<Mark>> read_marks_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = find_arg(call, command, key);
  if (!found) return found.error();
  if (*found == nullptr) return missing_key_error(command, key);
  // The call's JSON is read again as text so that one set of reading rules serves the stored
  // documents and the page's arguments alike.
  std::string text = (*found)->dump(-1, ' ', false, Json::error_handler_t::replace);
  auto marks = read_marks_text(text);
  if (!marks) return argument_error(command, key, marks.error().message);
  return marks;
}

}  // namespace kestrino
