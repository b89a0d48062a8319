#pragma once

#include <string>

#include "base/error.h"

namespace kestrino {

// Reads a whole local file; an encrypted envelope ("KNENC1…") is verified and decrypted, any other
// content is returned as stored. Errors: "读取文件失败 {path}: {reason}", "解密文件失败 {path}: {reason}".
Result<std::string> read_local_file(const std::string& path);

}  // namespace kestrino
