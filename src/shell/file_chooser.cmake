# The GTK file chooser behind the shell's Host; the shell and its tests include this file.
include_guard(GLOBAL)
if(NOT TARGET PkgConfig::GTK4)
  pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET GLOBAL gtk4)
endif()
add_library(kestrino_file_chooser STATIC ${CMAKE_CURRENT_LIST_DIR}/file_chooser.cpp)
target_link_libraries(kestrino_file_chooser PUBLIC kestrino_base PkgConfig::GTK4)
