# Announcements: the feed reader, fed the body in pieces as the request hands it out.
add_library(kestrino_feed_fuzzed STATIC
  ${CMAKE_SOURCE_DIR}/src/announcements/feed_reader.cpp ${CMAKE_SOURCE_DIR}/src/announcements/feed_writer.cpp
  ${CMAKE_SOURCE_DIR}/src/base/json_cursor.cpp ${CMAKE_SOURCE_DIR}/src/base/text.cpp
  ${CMAKE_SOURCE_DIR}/src/base/json_text.cpp)
target_include_directories(kestrino_feed_fuzzed PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kestrino_feed_fuzzed PUBLIC fmt::fmt nlohmann_json::nlohmann_json PkgConfig::ICU)

kestrino_fuzz_target(feed_reader_fuzz feed_reader_fuzz.cpp kestrino_feed_fuzzed)
