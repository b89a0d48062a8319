# cmake -DINPUT=<PEM bundle> -DOUTPUT=<source> -P embed_root_certificates.cmake
# Writes a source file that holds the bundle behind kestrino::root_certificates_pem().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT} at build time.
#include \"announcements/root_certificates.h\"

namespace kestrino {
namespace {
const unsigned char kRootCertificates[] = {${bytes}};
}  // namespace

std::string_view root_certificates_pem() {
  return {reinterpret_cast<const char*>(kRootCertificates), ${size}};
}

}  // namespace kestrino
")
