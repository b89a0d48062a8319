# kestrino_test(NAME SOURCES... [LIBS libs...] [X_DISPLAY]): one GoogleTest executable registered
# with CTest. X_DISPLAY marks tests that type into windows of the shared X display: they run one
# at a time, so keyboard focus is never taken by another test's window.
function(kestrino_test name)
  cmake_parse_arguments(T "X_DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main kestrino_test_support)
  set(properties TIMEOUT 300)
  if(T_X_DISPLAY)
    list(APPEND properties RESOURCE_LOCK kestrino_x_display)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
