# Export: the screenshot preparation of the PDF export, from the stored file through every image
# decoder to the JPEG encoder. Its sources are taken from the image library itself, with the few
# storage and base sources that reading a stored file needs (the rest of the base library does
# not compile with the Debian clang yet; see storage.cmake).
get_target_property(screenshot_sources kestrino_export_images SOURCES)
set(storage_sources ${CMAKE_SOURCE_DIR}/src/storage)
add_library(kestrino_screenshot_fuzzed STATIC ${screenshot_sources}
  ${storage_sources}/local_file.cpp ${storage_sources}/atomic_write.cpp ${storage_sources}/data_dir.cpp
  ${storage_sources}/os_files.cpp
  ${CMAKE_SOURCE_DIR}/src/base/log.cpp ${CMAKE_SOURCE_DIR}/src/base/text.cpp ${CMAKE_SOURCE_DIR}/src/base/file_read.cpp
  ${CMAKE_SOURCE_DIR}/src/base/replacement_file.cpp)
target_include_directories(kestrino_screenshot_fuzzed PRIVATE ${KESTRINO_QOI_INCLUDE_DIR} ${KESTRINO_SQUISH_INCLUDE_DIR})
find_package(ZLIB REQUIRED)
target_link_libraries(kestrino_screenshot_fuzzed PUBLIC kestrino_storage_fuzzed PkgConfig::ICU
  PRIVATE PkgConfig::KESTRINO_IMAGE_CODECS OpenEXR::OpenEXR ${KESTRINO_SQUISH_LIBRARY} PkgConfig::RE2 ZLIB::ZLIB)

kestrino_fuzz_target(screenshot_image_fuzz screenshot_image_fuzz.cpp kestrino_screenshot_fuzzed)
