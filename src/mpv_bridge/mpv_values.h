#pragma once

#include <mpv/client.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kestrino::mpv {

// An mpv_node tree made from a JSON value; it owns every string and list the tree points to.
class NodeTree {
 public:
  explicit NodeTree(const Json& value);
  NodeTree(const NodeTree&) = delete;
  NodeTree& operator=(const NodeTree&) = delete;

  mpv_node* root() { return &root_; }

 private:
  mpv_node build(const Json& value);
  char* keep(std::string text);

  std::deque<std::string> strings_;
  std::deque<std::vector<mpv_node>> values_;
  std::deque<std::vector<char*>> keys_;
  std::deque<mpv_node_list> lists_;
  mpv_node root_{};
};

// The format names the page uses for observed properties: "flag", "double", "int64", "string".
std::optional<mpv_format> property_format(std::string_view name);

// The page's view of one libmpv event: {event: "<libmpv event name>", ...}; property changes add
// `name` and `data` (null while the property has no value); the start and the end of a file add
// `playlistEntryId`, libmpv's id of the file's playlist entry, and the end adds `reason` and, for
// an error, `error`.
Json event_payload(const mpv_event& event);

// A property's value as JSON: null when it has none.
Json property_data(const mpv_event_property& property);

std::string_view end_file_reason(mpv_end_file_reason reason);

// libmpv's description of an error code.
std::string error_text(int code);

}  // namespace kestrino::mpv
