#pragma once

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

// Held by every write above around its rename, and by whoever reads a stored file to replace it
// from the read to the rename, so that a replacement built from an older read never lands over a
// newer write.
std::recursive_mutex& stored_files_mutex();

}  // namespace kestrino
