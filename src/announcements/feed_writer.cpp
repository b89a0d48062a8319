/*
 * Writes a feed as compact JSON with no white space: camelCase keys in a fixed order, every field
 * present even when absent, an absent optional as `null`, and each text escaped by
 * append_json_string, so equal feeds always give the same bytes.
 */
#include <fmt/format.h>

#include <string>

#include "announcements/announcements.h"
#include "base/json_text.h"

namespace kestrino {
namespace {

// An empty optional becomes `null`, which the reader's optional fields take back as empty.
void append_optional(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) fmt::format_to(std::back_inserter(out), "{}", *value);
  else out += "null";
}

void append_announcement(std::string& out, const Announcement& a) {
  // The doubled brace is fmt's escape for a literal `{` that opens the object.
  fmt::format_to(std::back_inserter(out), "{{\"id\":{},\"title\":", a.id);
  append_json_string(out, a.title);
  out += ",\"body\":";
  append_json_string(out, a.body);
  out += ",\"level\":";
  append_json_string(out, a.level);
  fmt::format_to(std::back_inserter(out), ",\"priority\":{},\"publishedAt\":", a.priority);
  append_optional(out, a.published_at);
  out += ",\"expiresAt\":";
  append_optional(out, a.expires_at);
  out += '}';
}

}  // namespace

std::string write_announcement_feed(const AnnouncementFeed& feed) {
  std::string out = "{\"announcements\":[";
  for (std::size_t i = 0; i < feed.announcements.size(); ++i) {
    if (i > 0) out += ',';
    append_announcement(out, feed.announcements[i]);
  }
  out += "],\"serverTime\":";
  append_optional(out, feed.server_time);
  out += ",\"minIntervalSeconds\":";
  append_optional(out, feed.min_interval_seconds);
  out += '}';
  return out;
}

}  // namespace kestrino
