/*
 * Converts between libmpv's value types and the page's JSON. Events and property values go out
 * through event_payload, which uses property_data and node_to_json to turn libmpv values into
 * JSON. On the way out, doubles that are not finite become null and strings pass through lossy
 * UTF-8 conversion. In the other direction, NodeTree builds an mpv_node tree from JSON and keeps
 * every string and list the nodes point into, so the tree stays valid for as long as the NodeTree
 * lives. property_format and end_file_reason translate between libmpv enums and the page's names.
 */
#include "mpv_bridge/mpv_values.h"

#include <cmath>

#include "base/text.h"

namespace kestrino::mpv {
namespace {

// JSON has no place for NaN or the infinities; the page reads such a value as "no value".
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Arrays and maps convert each child recursively, in order. Assigning through object[] means a
// repeated map key ends with the later value. Any format not listed here, such as MPV_FORMAT_NONE,
// becomes null.
Json node_to_json(const mpv_node& node) {
  switch (node.format) {
    case MPV_FORMAT_STRING: return lossy_utf8(node.u.string);
    case MPV_FORMAT_FLAG: return node.u.flag != 0;
    case MPV_FORMAT_INT64: return node.u.int64;
    case MPV_FORMAT_DOUBLE: return number_or_null(node.u.double_);
    case MPV_FORMAT_NODE_ARRAY: {
      Json array = Json::array();
      for (int i = 0; i < node.u.list->num; ++i) array.push_back(node_to_json(node.u.list->values[i]));
      return array;
    }
    case MPV_FORMAT_NODE_MAP: {
      Json object = Json::object();
      for (int i = 0; i < node.u.list->num; ++i) {
        object[lossy_utf8(node.u.list->keys[i])] = node_to_json(node.u.list->values[i]);
      }
      return object;
    }
    default: return nullptr;
  }
}

}  // namespace

NodeTree::NodeTree(const Json& value) { root_ = build(value); }

// Strings live in a deque, whose elements never move when more are appended, so the returned
// pointer stays valid for the tree's lifetime.
char* NodeTree::keep(std::string text) { return strings_.emplace_back(std::move(text)).data(); }

// All children are built before the list takes values.data(), so later push_backs cannot leave the
// list pointing into reallocated storage. Each array or object adds one entry to values_, keys_
// and lists_; keys stays empty for arrays. JSON null and any other type become MPV_FORMAT_NONE.
mpv_node NodeTree::build(const Json& value) {
  mpv_node node{};
  switch (value.type()) {
    case Json::value_t::string:
      node.format = MPV_FORMAT_STRING;
      node.u.string = keep(value.get<std::string>());
      break;
    case Json::value_t::boolean:
      node.format = MPV_FORMAT_FLAG;
      node.u.flag = value.get<bool>() ? 1 : 0;
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      node.format = MPV_FORMAT_INT64;
      node.u.int64 = value.get<std::int64_t>();
      break;
    case Json::value_t::number_float:
      node.format = MPV_FORMAT_DOUBLE;
      node.u.double_ = value.get<double>();
      break;
    case Json::value_t::array:
    case Json::value_t::object: {
      auto& values = values_.emplace_back();
      auto& keys = keys_.emplace_back();
      for (auto it = value.begin(); it != value.end(); ++it) {
        values.push_back(build(*it));
        if (value.is_object()) keys.push_back(keep(it.key()));
      }
      auto& list = lists_.emplace_back();
      list.num = static_cast<int>(values.size());
      list.values = values.data();
      list.keys = value.is_object() ? keys.data() : nullptr;
      node.format = value.is_object() ? MPV_FORMAT_NODE_MAP : MPV_FORMAT_NODE_ARRAY;
      node.u.list = &list;
      break;
    }
    default: node.format = MPV_FORMAT_NONE; break;
  }
  return node;
}

// Only these four names are known; any other name, including an empty one, gives nullopt.
std::optional<mpv_format> property_format(std::string_view name) {
  if (name == "flag") return MPV_FORMAT_FLAG;
  if (name == "double") return MPV_FORMAT_DOUBLE;
  if (name == "int64") return MPV_FORMAT_INT64;
  if (name == "string") return MPV_FORMAT_STRING;
  return std::nullopt;
}

Json property_data(const mpv_event_property& property) {
  if (property.data == nullptr) return nullptr;
  switch (property.format) {
    case MPV_FORMAT_FLAG: return *static_cast<int*>(property.data) != 0;
    case MPV_FORMAT_DOUBLE: return number_or_null(*static_cast<double*>(property.data));
    case MPV_FORMAT_INT64: return *static_cast<std::int64_t*>(property.data);
    case MPV_FORMAT_STRING: return lossy_utf8(*static_cast<char**>(property.data));
    case MPV_FORMAT_NODE: return node_to_json(*static_cast<mpv_node*>(property.data));
    default: return nullptr;
  }
}

// There is no default case, so a reason outside the five listed leaves the switch and reads as
// "unknown".
std::string_view end_file_reason(mpv_end_file_reason reason) {
  switch (reason) {
    case MPV_END_FILE_REASON_EOF: return "eof";
    case MPV_END_FILE_REASON_STOP: return "stop";
    case MPV_END_FILE_REASON_QUIT: return "quit";
    case MPV_END_FILE_REASON_ERROR: return "error";
    case MPV_END_FILE_REASON_REDIRECT: return "redirect";
  }
  return "unknown";
}

std::string error_text(int code) { return mpv_error_string(code); }

// Only property changes, file starts and file ends add fields, and only when libmpv attached data.
// Every other event carries just its name, or "unknown" when libmpv gives none.
Json event_payload(const mpv_event& event) {
  const char* name = mpv_event_name(event.event_id);
  Json payload = {{"event", name != nullptr ? name : "unknown"}};
  if (event.event_id == MPV_EVENT_PROPERTY_CHANGE && event.data != nullptr) {
    const auto& property = *static_cast<const mpv_event_property*>(event.data);
    payload["name"] = lossy_utf8(property.name);
    payload["data"] = property_data(property);
  } else if (event.event_id == MPV_EVENT_START_FILE && event.data != nullptr) {
    payload["playlistEntryId"] = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
  } else if (event.event_id == MPV_EVENT_END_FILE && event.data != nullptr) {
    const auto& end = *static_cast<const mpv_event_end_file*>(event.data);
    payload["playlistEntryId"] = end.playlist_entry_id;
    payload["reason"] = end_file_reason(end.reason);
    if (end.reason == MPV_END_FILE_REASON_ERROR) payload["error"] = error_text(end.error);
  }
  return payload;
}

}  // namespace kestrino::mpv
