#include "storage/envelope.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "storage/local_file_key_pieces.h"

namespace kestrino {
namespace {

// 2^38 - 64: the most RFC 8439 can encrypt under one nonce is one byte less.
constexpr std::uint64_t kPlaintextLimit = (std::uint64_t{1} << 38) - 64;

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
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(first[i] ^ second[i]);
  }
  ~LocalFileKey() { sodium_memzero(key_.data(), key_.size()); }
  LocalFileKey(const LocalFileKey&) = delete;
  LocalFileKey& operator=(const LocalFileKey&) = delete;
  const AeadKey& get() const { return key_; }

 private:
  AeadKey key_{};
};

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

void seal_into(unsigned char* out, const AeadKey& key, const AeadNonce& nonce, std::string_view associated,
               std::string_view plaintext) {
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + plaintext.size(), nullptr, bytes(plaintext),
                                                      plaintext.size(), bytes(associated), associated.size(),
                                                      nullptr, nonce.data(), key.data());
}

}  // namespace

std::string aead_seal(const AeadKey& key, const AeadNonce& nonce, std::string_view associated,
                      std::string_view plaintext) {
  require_sodium();
  std::string sealed(plaintext.size() + kTagBytes, '\0');
  seal_into(bytes(sealed), key, nonce, associated, plaintext);
  return sealed;
}

bool aead_open(const AeadKey& key, const AeadNonce& nonce, std::string_view associated, std::string_view sealed,
               std::string& plaintext) {
  require_sodium();
  if (sealed.size() < kTagBytes) return false;
  std::size_t length = sealed.size() - kTagBytes;
  plaintext.assign(sealed.substr(0, length));
  int status = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
      bytes(plaintext), nullptr, bytes(plaintext), length, bytes(sealed.substr(length)), bytes(associated),
      associated.size(), nonce.data(), key.data());
  if (status != 0) {
    plaintext.clear();
    return false;
  }
  return true;
}

Result<std::string> encrypt_local(std::string_view plaintext) {
  require_sodium();
  if (plaintext.size() >= kPlaintextLimit) return Error{"加密失败：plaintext is too long for one envelope"};
  AeadNonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  std::string envelope(plaintext.size() + kEnvelopeOverhead, '\0');
  std::copy(kEnvelopeMagic.begin(), kEnvelopeMagic.end(), envelope.begin());
  std::copy(nonce.begin(), nonce.end(), envelope.begin() + kEnvelopeMagic.size());
  LocalFileKey key;
  seal_into(bytes(envelope) + kEnvelopeMagic.size() + kNonceBytes, key.get(), nonce, {}, plaintext);
  return envelope;
}

bool has_envelope_magic(std::string_view data) { return data.starts_with(kEnvelopeMagic); }

Result<std::string> decrypt_local(std::string_view data) {
  if (!has_envelope_magic(data)) return Error{"文件不是 Kestrino 加密格式"};
  if (data.size() < kEnvelopeMagic.size() + kNonceBytes + 1) return Error{"加密文件不完整"};
  AeadNonce nonce;
  std::copy_n(data.begin() + kEnvelopeMagic.size(), kNonceBytes, nonce.begin());
  std::string plaintext;
  LocalFileKey key;
  if (!aead_open(key.get(), nonce, {}, data.substr(kEnvelopeMagic.size() + kNonceBytes), plaintext)) {
    return Error{"解密失败：文件损坏或密钥不匹配"};
  }
  return plaintext;
}

bool is_encrypted_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[kEnvelopeMagic.size()];
  std::size_t filled = 0;
  while (filled < sizeof head) {
    ssize_t n = ::read(fd, head + filled, sizeof head - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return filled == sizeof head && std::string_view(head, sizeof head) == kEnvelopeMagic;
}

}  // namespace kestrino
