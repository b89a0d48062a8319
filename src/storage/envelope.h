#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrino {

// Every stored file: "KNENC1", a 12-byte nonce, the ChaCha20 ciphertext and the 16-byte Poly1305
// tag (RFC 8439, empty associated data) under the local file key.
inline constexpr std::string_view kEnvelopeMagic = "KNENC1";
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kEnvelopeOverhead = kEnvelopeMagic.size() + kNonceBytes + kTagBytes;

using AeadKey = std::array<std::uint8_t, 32>;
using AeadNonce = std::array<std::uint8_t, kNonceBytes>;

// AEAD_CHACHA20_POLY1305 of RFC 8439, in place. Sealing: `text` holds the plaintext followed by
// room for the tag, and ends up holding the ciphertext and the tag. Opening: `text` holds the
// ciphertext and the tag; when the tag matches, its first bytes become the plaintext.
void aead_seal_in_place(const AeadKey& key, const AeadNonce& nonce, std::string_view associated,
                        std::span<std::uint8_t> text);
bool aead_open_in_place(const AeadKey& key, const AeadNonce& nonce, std::string_view associated,
                        std::span<std::uint8_t> text);

// The whole envelope of `plaintext` under a fresh nonce.
Result<std::string> encrypt_local(std::string_view plaintext);
// Large texts are written straight into their envelope: start from envelope_frame(), append the
// plaintext, then seal_envelope() encrypts it in place and appends the tag.
std::string envelope_frame(std::size_t plaintext_capacity);
Result<std::string> seal_envelope(std::string framed);
// The plaintext of a whole envelope; tells a foreign format, a truncated envelope and a failed
// authentication apart by message. The overload for a whole file's bytes decrypts in place.
Result<std::string> decrypt_local(std::string_view data);
Result<std::string> decrypt_local(std::string&& data);
bool has_envelope_magic(std::string_view data);

}  // namespace kestrino
