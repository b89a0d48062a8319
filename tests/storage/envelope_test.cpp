/*
 * Checks the envelope format that encrypt_local and decrypt_local produce: six magic bytes
 * "KNENC1", a 12-byte nonce, then the ciphertext with a 16-byte tag, 34 bytes beyond the
 * plaintext. The raw aead_seal_in_place and aead_open_in_place calls are tested against the RFC
 * 8439 AEAD vector. The envelope functions are then checked for layout, a fresh nonce per write,
 * distinct errors for foreign, truncated and damaged input, and is_encrypted_file's test of the
 * magic bytes.
 */
#include "storage/envelope.h"

#include <gtest/gtest.h>

#include "storage/local_file.h"
#include "storage_fixture.h"

namespace kestrino {
namespace {

using testing::open_envelope;
using testing::TempDir;

// Spaces and colons are skipped as separators, and the string is cut to the number of bytes
// actually decoded.
std::string from_hex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  std::size_t length = 0;
  sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), " :", &length,
                 nullptr);
  bytes.resize(length);
  return bytes;
}

std::span<std::uint8_t> span_of(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

std::string message_of(const Result<std::string>& result) { return result ? "<ok>" : result.error().message; }

const std::string kNotEnvelope = "文件不是 Kestrino 加密格式";
const std::string kIncomplete = "加密文件不完整";
const std::string kCorrupt = "解密失败：文件损坏或密钥不匹配";

TEST(StorageEnvelope, Rfc8439AeadTestVectorPassesThroughSealAndOpen) {
  AeadKey key;
  // Each key byte is 0x80 plus its index, as the test vector sets it.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  AeadNonce nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  std::string associated = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  std::string expected = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");

  // Sealing works in place, so the buffer holds the plaintext plus 16 zero bytes where the tag is
  // written; the result is ciphertext followed by tag.
  std::string sealed = plaintext + std::string(16, '\0');
  aead_seal_in_place(key, nonce, associated, span_of(sealed));
  EXPECT_EQ(sealed, expected);

  std::string opened = expected;
  ASSERT_TRUE(aead_open_in_place(key, nonce, associated, span_of(opened)));
  // After opening, only the first plaintext.size() bytes hold the plaintext; the trailing tag
  // bytes are left as they were.
  EXPECT_EQ(opened.substr(0, plaintext.size()), plaintext);
  opened = expected;
  // Opening with empty associated data must fail, because the tag also covers the associated bytes
  // used at sealing.
  EXPECT_FALSE(aead_open_in_place(key, nonce, "", span_of(opened))) << "the associated data is authenticated";
}

TEST(StorageEnvelope, LayoutIsMagicNonceCiphertextTagUnderTheConfiguredKey) {
  for (std::string plaintext : {std::string(), std::string("hello"), std::string(100000, '\x01')}) {
    auto envelope = encrypt_local(plaintext);
    ASSERT_TRUE(envelope);
    // For all three sizes (0, 5 and 100000 bytes) the overhead is the same 34: six magic bytes, a
    // 12-byte nonce and a 16-byte tag.
    EXPECT_EQ(envelope->size(), plaintext.size() + 34);
    EXPECT_EQ(envelope->substr(0, 6), "KNENC1");
    EXPECT_EQ(open_envelope(*envelope), plaintext) << "decrypted without the program's code";
    EXPECT_EQ(decrypt_local(*envelope).value(), plaintext);
  }
}

TEST(StorageEnvelope, EveryWriteDrawsAFreshNonce) {
  auto first = encrypt_local("same");
  auto second = encrypt_local("same");
  ASSERT_TRUE(first && second);
  // Bytes 6 to 17 are the nonce, so two sealings of the same text must differ there.
  EXPECT_NE(first->substr(6, 12), second->substr(6, 12));
  EXPECT_NE(*first, *second);
}

TEST(StorageEnvelope, ForeignTruncatedAndShortEnvelopesAreToldApart) {
  struct Case {
    std::string data;
    std::string expected;
  };
  // Under six bytes, or a wrong magic (lower case counts as wrong), means not an envelope. Magic
  // plus up to 12 nonce bytes, 18 bytes at most, is incomplete. From 19 bytes on, even short of a
  // full tag, authentication fails and the input counts as corrupt.
  std::vector<Case> cases = {
      {"", kNotEnvelope},
      {"KNENC", kNotEnvelope},
      {"knenc1" + std::string(40, 'x'), kNotEnvelope},
      {"{\"version\":1}", kNotEnvelope},
      {"KNENC1", kIncomplete},
      {"KNENC1" + std::string(12, 'n'), kIncomplete},
      {"KNENC1" + std::string(13, 'n'), kCorrupt},
      {"KNENC1" + std::string(27, 'n'), kCorrupt},
      {"KNENC1" + std::string(28, 'n'), kCorrupt},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(decrypt_local(c.data)), c.expected) << c.data.size();
}

TEST(StorageEnvelope, EverySingleBitFlipIsRefused) {
  auto envelope = encrypt_local("a short note").value();
  for (std::size_t byte = 0; byte < envelope.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = envelope;
      flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
      // A flip in the first six bytes breaks the magic; a flip anywhere after it, nonce and tag
      // included, fails authentication.
      EXPECT_EQ(message_of(decrypt_local(flipped)), byte < 6 ? kNotEnvelope : kCorrupt) << byte << ":" << bit;
    }
  }
}

TEST(StorageEnvelope, AnEnvelopeUnderAnotherKeyIsRefused) {
  AeadKey other{};
  other[0] = 1;
  AeadNonce nonce{};
  std::string body = "secret" + std::string(16, '\0');
  aead_seal_in_place(other, nonce, "", span_of(body));
  // The envelope has valid magic and nonce, so it is refused only because the tag does not verify
  // under the configured key.
  std::string foreign = "KNENC1" + std::string(12, '\0') + body;
  EXPECT_EQ(message_of(decrypt_local(foreign)), kCorrupt);
}

TEST(StorageEnvelope, EncryptedFileProbeLooksAtTheFirstSixBytesOnly) {
  TempDir dir;
  EXPECT_FALSE(is_encrypted_file(dir / "missing"));
  EXPECT_FALSE(is_encrypted_file(dir.path()));
  // Five bytes are too short to hold the magic, while six bytes of magic alone are enough; missing
  // paths and folders answer false.
  EXPECT_FALSE(is_encrypted_file(dir.write("five", "KNENC")));
  EXPECT_FALSE(is_encrypted_file(dir.write("plain", "{\"version\": 1}")));
  EXPECT_TRUE(is_encrypted_file(dir.write("magic-only", "KNENC1")));
  EXPECT_TRUE(is_encrypted_file(dir.write("envelope", encrypt_local("x").value())));
}

}  // namespace
}  // namespace kestrino
