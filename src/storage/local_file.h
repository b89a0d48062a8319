#pragma once

#include <string>

#include "base/error.h"
#include "base/file_read.h"

namespace kestrino {

// Reads a whole local file; an encrypted envelope ("KNENC1…") is verified and decrypted, any other
// content is returned as stored. Errors: "读取文件失败 {path}: {reason}", "解密文件失败 {path}: {reason}".
Result<std::string> read_local_file(const std::string& path);

// Whether the file's first six bytes are the envelope magic; false on every failure and for
// anything but a regular file.
bool is_encrypted_file(const std::filesystem::path& path);
bool starts_with_envelope_magic(const ReadableFile& file);

}  // namespace kestrino
