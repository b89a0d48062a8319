/*
 * Seals and opens the envelope format with libsodium's IETF ChaCha20-Poly1305, under a key
 * assembled anew for each operation. Sealing works in one buffer: envelope_frame writes the magic
 * and an empty nonce slot, and the caller appends the plaintext. seal_envelope then fills in a
 * random nonce, appends room for the tag and encrypts from the header on. decrypt_local reverses
 * this in the same buffer and trims the header and tag.
 */
#include "storage/envelope.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "storage/local_file_key_pieces.h"

namespace kestrino {
namespace {

// 2^38 - 64: the most RFC 8439 can encrypt under one nonce is one byte less.
constexpr std::uint64_t kPlaintextLimit = (std::uint64_t{1} << 38) - 64;

// libsodium must be initialised before use; the static runs sodium_init once, and a failure aborts
// because no operation could continue.
void require_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// The local file key, assembled from its two pieces for one operation and wiped afterwards.
class LocalFileKey {
 public:
  LocalFileKey() {
    // Read through volatile so the compiler cannot fold the pieces into one stored constant.
    const volatile std::uint8_t* first = kLocalFileKeyPieceA;
    const volatile std::uint8_t* second = kLocalFileKeyPieceB;
    // Each key byte is the XOR of the matching bytes of the two pieces, so both must hold at least
    // 32 bytes.
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(first[i] ^ second[i]);
  }
  // The key is wiped on destruction, so it lasts only for the operation that built it.
  ~LocalFileKey() { sodium_memzero(key_.data(), key_.size()); }
  LocalFileKey(const LocalFileKey&) = delete;
  LocalFileKey& operator=(const LocalFileKey&) = delete;
  const AeadKey& get() const { return key_; }

 private:
  AeadKey key_{};
};

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The bytes of `text` from `offset` on.
std::span<std::uint8_t> bytes_from(std::string& text, std::size_t offset) {
  return {reinterpret_cast<std::uint8_t*>(text.data()) + offset, text.size() - offset};
}

constexpr std::size_t kHeaderBytes = kEnvelopeMagic.size() + kNonceBytes;

}  // namespace

void aead_seal_in_place(const AeadKey& key, const AeadNonce& nonce, std::string_view associated,
                        std::span<std::uint8_t> text) {
  require_sodium();
  // The span must hold at least kTagBytes. For a 100-byte span, bytes 0–83 are the plaintext and
  // the tag goes at offset 84.
  std::size_t length = text.size() - kTagBytes;
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(text.data(), text.data() + length, nullptr, text.data(), length,
                                                      bytes(associated), associated.size(), nullptr, nonce.data(),
                                                      key.data());
}

bool aead_open_in_place(const AeadKey& key, const AeadNonce& nonce, std::string_view associated,
                        std::span<std::uint8_t> text) {
  require_sodium();
  // A span shorter than a tag cannot be authenticated and is rejected before libsodium is called.
  if (text.size() < kTagBytes) return false;
  std::size_t length = text.size() - kTagBytes;
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(text.data(), nullptr, text.data(), length,
                                                            text.data() + length, bytes(associated),
                                                            associated.size(), nonce.data(), key.data()) == 0;
}

std::string envelope_frame(std::size_t plaintext_capacity) {
  std::string frame;
  // Reserving the whole envelope lets the plaintext and tag be appended without reallocating.
  frame.reserve(kEnvelopeOverhead + plaintext_capacity);
  frame.append(kEnvelopeMagic);
  frame.append(kNonceBytes, '\0');
  return frame;
}

Result<std::string> seal_envelope(std::string framed) {
  require_sodium();
  // `framed` must begin with a frame from envelope_frame; everything after the header is
  // plaintext.
  std::size_t length = framed.size() - kHeaderBytes;
  if (length >= kPlaintextLimit) return Error{"加密失败：plaintext is too long for one envelope"};
  AeadNonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  std::copy(nonce.begin(), nonce.end(), framed.begin() + kEnvelopeMagic.size());
  framed.append(kTagBytes, '\0');
  LocalFileKey key;
  // The span covers the plaintext and the zeroed tag room, so encryption overwrites both in place.
  aead_seal_in_place(key.get(), nonce, {}, bytes_from(framed, kHeaderBytes));
  return framed;
}

Result<std::string> encrypt_local(std::string_view plaintext) {
  std::string framed = envelope_frame(plaintext.size());
  framed.append(plaintext);
  return seal_envelope(std::move(framed));
}

bool has_envelope_magic(std::string_view data) { return data.starts_with(kEnvelopeMagic); }

Result<std::string> decrypt_local(std::string_view data) { return decrypt_local(std::string(data)); }

Result<std::string> decrypt_local(std::string&& data) {
  if (!has_envelope_magic(data)) return Error{"文件不是 Kestrino 加密格式"};
  // A file of 19 to 33 bytes passes this check but is shorter than header plus tag, so the open
  // below reports it as a failed decryption.
  if (data.size() < kHeaderBytes + 1) return Error{"加密文件不完整"};
  AeadNonce nonce;
  std::copy_n(data.begin() + kEnvelopeMagic.size(), kNonceBytes, nonce.begin());
  LocalFileKey key;
  if (!aead_open_in_place(key.get(), nonce, {}, bytes_from(data, kHeaderBytes))) {
    return Error{"解密失败：文件损坏或密钥不匹配"};
  }
  // The tag is cut first and then the header, leaving the plaintext alone in the same buffer.
  data.resize(data.size() - kTagBytes);
  data.erase(0, kHeaderBytes);
  return std::move(data);
}

}  // namespace kestrino
