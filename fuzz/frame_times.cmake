# Frame times: the reader over any bytes named as a video, from its own input through libavformat's
# demuxers to the segments. Its sources are taken from the module itself, with the few base sources
# it needs (the rest of the base library does not compile with the Debian clang yet; see
# storage.cmake).
get_target_property(frame_times_dir kestrino_frame_times SOURCE_DIR)
get_target_property(frame_times_sources kestrino_frame_times SOURCES)
list(TRANSFORM frame_times_sources PREPEND ${frame_times_dir}/)
add_library(kestrino_frame_times_fuzzed STATIC ${frame_times_sources}
  ${CMAKE_SOURCE_DIR}/src/base/file_read.cpp ${CMAKE_SOURCE_DIR}/src/base/json_text.cpp
  ${CMAKE_SOURCE_DIR}/src/base/text.cpp)
target_include_directories(kestrino_frame_times_fuzzed PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kestrino_frame_times_fuzzed PUBLIC fmt::fmt nlohmann_json::nlohmann_json PkgConfig::ICU
  PkgConfig::LIBAV)

kestrino_fuzz_target(frame_times_fuzz frame_times_fuzz.cpp kestrino_frame_times_fuzzed)
# The reader's own reading of Matroska elements libavformat does not pass on.
kestrino_fuzz_target(matroska_layout_fuzz matroska_layout_fuzz.cpp kestrino_frame_times_fuzzed)
