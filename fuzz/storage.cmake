# Storage: the envelope decryption, the notes document reader and the data-URL decoder. They are
# compiled here from their own sources, which need nothing of the base library (whose
# std::source_location the Debian clang cannot compile yet).
set(storage_sources ${CMAKE_SOURCE_DIR}/src/storage)
add_library(kestrino_storage_fuzzed STATIC
  ${storage_sources}/data_url.cpp ${storage_sources}/envelope.cpp ${storage_sources}/mark_document.cpp
  ${CMAKE_SOURCE_DIR}/src/base/json_cursor.cpp ${CMAKE_SOURCE_DIR}/src/base/json_text.cpp
  ${CMAKE_SOURCE_DIR}/src/base/text.cpp)
target_include_directories(kestrino_storage_fuzzed PUBLIC ${CMAKE_SOURCE_DIR}/src
  PRIVATE ${CMAKE_BINARY_DIR}/src/storage/generated)
target_link_libraries(kestrino_storage_fuzzed PUBLIC fmt::fmt PkgConfig::SODIUM PkgConfig::ICU)

kestrino_fuzz_target(storage_decrypt_fuzz storage_decrypt_fuzz.cpp kestrino_storage_fuzzed)
kestrino_fuzz_target(storage_marks_fuzz storage_marks_fuzz.cpp kestrino_storage_fuzzed)
kestrino_fuzz_target(storage_data_url_fuzz storage_data_url_fuzz.cpp kestrino_storage_fuzzed)
