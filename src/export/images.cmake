# The screenshot pictures of the PDF export: decoders of every supported format, resampling and
# JPEG encoding. Included by this folder's CMakeLists.txt.
include_guard(GLOBAL)

pkg_check_modules(KESTRINO_IMAGE_CODECS REQUIRED IMPORTED_TARGET GLOBAL
  spng libdeflate libturbojpeg libgif libwebp libwebpdemux libtiff-4)
# The pkg-config files of OpenEXR and libsquish name a bogus include folder ("/include"), which
# CMake refuses; OpenEXR's CMake package is clean, and libsquish is found by hand.
find_package(OpenEXR 3 REQUIRED CONFIG GLOBAL)
find_path(KESTRINO_SQUISH_INCLUDE_DIR squish.h REQUIRED)
find_library(KESTRINO_SQUISH_LIBRARY squish REQUIRED)
find_path(KESTRINO_QOI_INCLUDE_DIR qoi.h REQUIRED)  # the reference decoder is a single header
find_package(ZLIB REQUIRED)  # PNG rows too short for the one-call inflate

add_library(kestrino_export_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_codecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_png_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_tiff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_exr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_bmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_simple_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_resize.cpp)
target_include_directories(kestrino_export_images PRIVATE ${KESTRINO_QOI_INCLUDE_DIR} ${KESTRINO_SQUISH_INCLUDE_DIR})
target_link_libraries(kestrino_export_images
  PUBLIC kestrino_base kestrino_storage
  PRIVATE PkgConfig::KESTRINO_IMAGE_CODECS OpenEXR::OpenEXR ${KESTRINO_SQUISH_LIBRARY} ZLIB::ZLIB)
# Resampling and unfiltering PNG rows are the hot loops of the export; -O3 lets the compiler
# vectorise their inner loops.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/image_resize.cpp ${CMAKE_CURRENT_LIST_DIR}/image_png_rows.cpp
  PROPERTIES COMPILE_OPTIONS -O3)
