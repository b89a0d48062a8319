// The page's view of libmpv events and the JSON → mpv_node conversion of the bridge's arguments.
#include "mpv_bridge/mpv_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace kestrino::mpv {
namespace {

// Builds a property-change event whose data points at the caller's property, so the property must
// outlive every use of the returned event.
mpv_event property_change(mpv_event_property& property) {
  mpv_event event{};
  event.event_id = MPV_EVENT_PROPERTY_CHANGE;
  event.data = &property;
  return event;
}

// Each case pairs a value in the format mpv reports with the JSON the page receives; the property
// name travels unchanged beside it.
TEST(ShellMpvEventPayload, PropertyChangesCarryTheValueInTheObservedFormat) {
  int flag = 1;
  double number = 2.5;
  // A NaN cannot be written as a JSON number, so the expected payload carries null in its place.
  double not_a_number = std::nan("");
  std::int64_t count = 42;
  char text[] = "abc";
  // For MPV_FORMAT_STRING the event data points at a char pointer, not at the characters, hence
  // the extra indirection.
  char* text_pointer = text;
  // A lone 0xFF byte is not valid UTF-8; the expected text shows it replaced by the three bytes of
  // U+FFFD rather than the event being dropped.
  char broken[] = "a\xff";
  char* broken_pointer = broken;
  struct Case {
    const char* name;
    mpv_format format;
    void* data;
    Json expected;
  } cases[] = {
      {"pause", MPV_FORMAT_FLAG, &flag, true},
      {"time-pos", MPV_FORMAT_DOUBLE, &number, 2.5},
      {"time-pos", MPV_FORMAT_DOUBLE, &not_a_number, nullptr},
      {"estimated-frame-number", MPV_FORMAT_INT64, &count, 42},
      {"path", MPV_FORMAT_STRING, &text_pointer, "abc"},
      {"path", MPV_FORMAT_STRING, &broken_pointer, "a\xEF\xBF\xBD"},
      {"duration", MPV_FORMAT_NONE, nullptr, nullptr},
  };
  for (auto& c : cases) {
    // The property is rebuilt each pass so every case reads its own data pointer and format.
    mpv_event_property property{c.name, c.format, c.data};
    EXPECT_EQ(event_payload(property_change(property)),
              (Json{{"event", "property-change"}, {"name", c.name}, {"data", c.expected}}))
        << c.name;
  }
}

// The reason is mapped to a fixed word, an out-of-range value falls back to "unknown", and only
// the error reason adds an error text.
TEST(ShellMpvEventPayload, EndOfFileNamesItsEntryTheReasonAndOnlyAnErrorItsText) {
  struct Case {
    mpv_end_file_reason reason;
    Json expected;
  } cases[] = {
      {MPV_END_FILE_REASON_EOF, {{"event", "end-file"}, {"playlistEntryId", 7}, {"reason", "eof"}}},
      {MPV_END_FILE_REASON_STOP, {{"event", "end-file"}, {"playlistEntryId", 7}, {"reason", "stop"}}},
      {MPV_END_FILE_REASON_QUIT, {{"event", "end-file"}, {"playlistEntryId", 7}, {"reason", "quit"}}},
      {MPV_END_FILE_REASON_REDIRECT, {{"event", "end-file"}, {"playlistEntryId", 7}, {"reason", "redirect"}}},
      {MPV_END_FILE_REASON_ERROR,
       {{"event", "end-file"}, {"playlistEntryId", 7}, {"reason", "error"}, {"error", "loading failed"}}},
      {static_cast<mpv_end_file_reason>(99), {{"event", "end-file"}, {"playlistEntryId", 7}, {"reason", "unknown"}}},
  };
  for (auto& c : cases) {
    mpv_event_end_file end{};
    end.reason = c.reason;
    // The error code is set on every case, so the cases prove that it is reported only when the
    // reason is an error.
    end.error = MPV_ERROR_LOADING_FAILED;
    end.playlist_entry_id = 7;
    mpv_event event{};
    event.event_id = MPV_EVENT_END_FILE;
    event.data = &end;
    EXPECT_EQ(event_payload(event), c.expected);
  }
}

// A start-file event reports only the playlist entry id it carries, here 12.
TEST(ShellMpvEventPayload, TheStartOfAFileNamesItsEntry) {
  mpv_event_start_file start{};
  start.playlist_entry_id = 12;
  mpv_event event{};
  event.event_id = MPV_EVENT_START_FILE;
  event.data = &start;
  EXPECT_EQ(event_payload(event), (Json{{"event", "start-file"}, {"playlistEntryId", 12}}));
}

// These events are given no data, so the payload can hold nothing but the event's name.
TEST(ShellMpvEventPayload, OtherEventsCarryTheirNameOnly) {
  for (auto [id, name] : {std::pair{MPV_EVENT_FILE_LOADED, "file-loaded"}, {MPV_EVENT_SEEK, "seek"},
                          {MPV_EVENT_PLAYBACK_RESTART, "playback-restart"}, {MPV_EVENT_SHUTDOWN, "shutdown"}}) {
    mpv_event event{};
    event.event_id = id;
    EXPECT_EQ(event_payload(event), (Json{{"event", name}}));
  }
}

TEST(ShellMpvNodeTree, KeepsEveryJsonValueWithItsType) {
  NodeTree tree(Json::array({"seek", 2.4, 7, true, Json::object({{"left", 0.5}}), nullptr}));
  // The nodes belong to the tree, so root and every pointer read below stay valid only while tree
  // lives.
  const mpv_node& root = *tree.root();
  ASSERT_EQ(root.format, MPV_FORMAT_NODE_ARRAY);
  ASSERT_EQ(root.u.list->num, 6);
  const mpv_node* items = root.u.list->values;
  EXPECT_EQ(items[0].format, MPV_FORMAT_STRING);
  EXPECT_STREQ(items[0].u.string, "seek");
  EXPECT_EQ(items[1].format, MPV_FORMAT_DOUBLE);
  EXPECT_DOUBLE_EQ(items[1].u.double_, 2.4);
  EXPECT_EQ(items[2].format, MPV_FORMAT_INT64);
  EXPECT_EQ(items[2].u.int64, 7);
  EXPECT_EQ(items[3].format, MPV_FORMAT_FLAG);
  EXPECT_EQ(items[3].u.flag, 1);
  ASSERT_EQ(items[4].format, MPV_FORMAT_NODE_MAP);
  ASSERT_EQ(items[4].u.list->num, 1);
  EXPECT_STREQ(items[4].u.list->keys[0], "left");
  EXPECT_DOUBLE_EQ(items[4].u.list->values[0].u.double_, 0.5);
  EXPECT_EQ(items[5].format, MPV_FORMAT_NONE);
}

}  // namespace
}  // namespace kestrino::mpv
