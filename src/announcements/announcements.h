#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"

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

// Fetches the feed from the announcement server (a blocking call).
Result<AnnouncementFeed> fetch_announcements();
// The canonical JSON text of a feed.
std::string write_announcement_feed(const AnnouncementFeed& feed);

}  // namespace kestrino
