#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "base/replacement_file.h"

namespace kestrino {

// Encrypts `plaintext` into an envelope and replaces `target` with it through a temporary file in
// the target's folder (".<name>.<16 hex>.tmp", owner-only), flushed before the rename. After any
// failure the target is as it was and the temporary file is gone.
Result<void> write_encrypted_atomic(const std::filesystem::path& target, std::string_view plaintext);
// The same for an envelope already built (see seal_envelope).
Result<void> write_envelope_atomic(const std::filesystem::path& target, std::string_view envelope);

// The same, replacing the target only when `still_wanted`, asked under the store lock just before
// the rename, answers true; otherwise the temporary file is removed and the answer is false.
Result<bool> write_encrypted_atomic_if(const std::filesystem::path& target, std::string_view plaintext,
                                       const std::function<bool()>& still_wanted);

// Replaces a stored file that was read as `read` (its attributes when it was opened) with the
// encrypted `plaintext`, unless it changed or was replaced since; false when it was left alone.
Result<bool> encrypt_if_unchanged(const std::filesystem::path& path, std::string_view plaintext,
                                  const struct stat& read);
// Whether the file at `path` is still the very version described by `read`.
bool unchanged_since(const std::filesystem::path& path, const struct stat& read);

// Held by every write above around its rename, and by whoever reads a stored file to replace it
// from the read to the rename, so that a replacement built from an older read never lands over a
// newer write.
std::recursive_mutex& stored_files_mutex();

}  // namespace kestrino
