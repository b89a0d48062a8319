# Tests of the screenshot pictures of the PDF export. Included by this folder's CMakeLists.txt.
# The fixtures are made by the tests themselves, with the codec libraries and ImageMagick.
include_guard(GLOBAL)

find_package(OpenEXR 3 REQUIRED CONFIG)

kestrino_test(kestrino_export_image_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_image_test.cpp
  LIBS kestrino_export_images PkgConfig::KESTRINO_IMAGE_CODECS OpenEXR::OpenEXR)
target_include_directories(kestrino_export_image_tests PRIVATE ${KESTRINO_QOI_INCLUDE_DIR})

# Replaces operator new to count what resampling holds, so it has an executable of its own.
kestrino_test(kestrino_export_resize_memory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_memory_test.cpp
  LIBS kestrino_export_images)
