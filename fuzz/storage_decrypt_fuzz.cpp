// Any bytes given to the decryption either fail with one of its messages or, for a genuine
// envelope, give the plaintext; and every input survives a round trip through a fresh envelope.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto plaintext = kestrino::decrypt_local(input);
  if (plaintext && plaintext->size() + kestrino::kEnvelopeOverhead != size) std::abort();

  auto envelope = kestrino::encrypt_local(input);
  if (!envelope) std::abort();
  auto back = kestrino::decrypt_local(*envelope);
  if (!back || *back != input) std::abort();
  return 0;
}
