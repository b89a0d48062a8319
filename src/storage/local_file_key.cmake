# The local file key is a build setting. It is written into the build folder as two pieces whose
# byte-wise exclusive or is the key, so no single stored constant in the program is the key.
set(KESTRINO_LOCAL_FILE_KEY "15b94f3e9961a458a533c94ea10326d56d797029e934558a3b362f13e634bff7"
  CACHE STRING "The 32-byte key of every stored file, as 64 hexadecimal digits")
mark_as_advanced(KESTRINO_LOCAL_FILE_KEY)

# kestrino_write_local_file_key(HEADER): writes the two pieces of the key into HEADER.
function(kestrino_write_local_file_key header)
  string(TOLOWER "${KESTRINO_LOCAL_FILE_KEY}" key)
  if(NOT key MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESTRINO_LOCAL_FILE_KEY must be 64 hexadecimal digits")
  endif()
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "KESTRINO_LOCAL_FILE_KEY must be 64 hexadecimal digits")
  endif()
  string(SHA256 mask "kestrino local file key mask ${key}")
  set(piece_a "")
  set(piece_b "")
  foreach(i RANGE 0 31)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${key}" ${at} 2 key_byte)
    string(SUBSTRING "${mask}" ${at} 2 mask_byte)
    math(EXPR other "0x${key_byte} ^ 0x${mask_byte}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND piece_a "0x${mask_byte}, ")
    string(APPEND piece_b "${other}, ")
  endforeach()
  file(CONFIGURE OUTPUT "${header}" CONTENT "#pragma once
// Generated at configure time from KESTRINO_LOCAL_FILE_KEY; do not edit.
#include <cstdint>
namespace kestrino {
inline constexpr std::uint8_t kLocalFileKeyPieceA[32] = {${piece_a}};
inline constexpr std::uint8_t kLocalFileKeyPieceB[32] = {${piece_b}};
}  // namespace kestrino
")
endfunction()
