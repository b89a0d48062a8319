// Placeholder bodies until the announcement client lands.
#include "announcements/announcements.h"

namespace kestrino {
Result<AnnouncementFeed> fetch_announcements() { return Error{"无法连接公告服务器：尚未实现"}; }
std::string write_announcement_feed(const AnnouncementFeed&) { return "{}"; }
}  // namespace kestrino
