#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrino {

struct Announcement {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string level;
  std::int64_t priority = 0;
  std::optional<std::int64_t> published_at;
  std::optional<std::int64_t> expires_at;
};

struct AnnouncementFeed {
  std::vector<Announcement> announcements;
  std::optional<std::int64_t> server_time;
  std::optional<std::int64_t> min_interval_seconds;
};

// A body that arrives in pieces. Each call hands out the next piece, which stays valid until the
// next call; an empty piece means the body has ended.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::string_view> read_some() = 0;
};

// Reads the server's feed while it arrives: objects or positional arrays, camelCase or snake_case
// keys, unknown members skipped, value types strict. A problem gives one error that ends in its
// line and column; a failure of the source is returned as it is.
Result<AnnouncementFeed> read_announcement_feed(ByteSource& body);
// The canonical JSON text of a feed.
std::string write_announcement_feed(const AnnouncementFeed& feed);

// The server's base address without a trailing "/", from KESTRINO_BACKEND_API_URL or the
// built-in default.
std::string backend_base_url();

struct FetchOptions {
  std::chrono::milliseconds deadline = std::chrono::seconds(15);
  // PEM certificates trusted in addition to the built-in roots.
  std::string extra_root_pem;
};

// Fetches the feed from the announcement server (a blocking call).
Result<AnnouncementFeed> fetch_announcements();
// The whole request against one address.
Result<AnnouncementFeed> fetch_announcements_from(const std::string& url, const FetchOptions& options);

}  // namespace kestrino
