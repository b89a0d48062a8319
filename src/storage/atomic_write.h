#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace kestrino {

// Encrypts `plaintext` into an envelope and replaces `target` with it through a temporary file in
// the target's folder (".<name>.<16 hex>.tmp"), flushed before the rename. After any failure the
// target is as it was and the temporary file is gone.
Result<void> write_encrypted_atomic(const std::filesystem::path& target, std::string_view plaintext);
// The same for an envelope already built (see seal_envelope).
Result<void> write_envelope_atomic(const std::filesystem::path& target, std::string_view envelope);

// Held by every write above around its rename, and by whoever reads a stored file to replace it
// from the read to the rename, so that a replacement built from an older read never lands over a
// newer write.
std::recursive_mutex& stored_files_mutex();

// Fault injection for tests: the steps of a write that touch the disk. A hook that answers a
// non-zero errno makes that step fail with it.
enum class WriteStep { CreateTemporary, Write, Flush, Rename };
using WriteFaultHook = std::function<int(WriteStep, const std::filesystem::path& target)>;
void set_write_fault_hook(WriteFaultHook hook);

}  // namespace kestrino
