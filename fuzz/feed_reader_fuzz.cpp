// The feed reader gives the same answer however the body is cut into pieces, and a feed it reads
// is written as a text that reads back to the same feed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "announcements/announcements.h"

namespace {

// Hands out the body in pieces of a fixed size (the whole body when it is zero).
class PieceSource final : public kestrino::ByteSource {
 public:
  PieceSource(std::string_view body, std::size_t piece) : rest_(body), piece_(piece ? piece : body.size()) {}

  kestrino::Result<std::string_view> read_some() override {
    std::string_view next = rest_.substr(0, piece_);
    rest_.remove_prefix(next.size());
    return next;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

// The written feed, or the reader's error marked so that no feed text can equal it.
std::string outcome(std::string_view body, std::size_t piece) {
  PieceSource source(body, piece);
  auto feed = kestrino::read_announcement_feed(source);
  return feed ? kestrino::write_announcement_feed(*feed) : "error: " + feed.error().message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the body.
  std::size_t piece = data[0] % 8;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole = outcome(body, 0);
  if (outcome(body, piece) != whole) std::abort();
  if (whole.starts_with("error: ")) return 0;
  if (outcome(whole, 0) != whole) std::abort();
  return 0;
}
