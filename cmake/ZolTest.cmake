# zol_test(<name> SOURCES <files...> LIBS <targets...>)
#
# One GoogleTest executable per call, registered with CTest. Tests run in the
# build folder, so the programs they start are found beside them; the
# variables ZOLDEXP, ZOLDEMO and ZOLFIND in the environment name the built
# programs for tests that run them. Each links the shared test support
# (testing/). Nothing is defined without BUILD_TESTING.
function(zol_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test programs stay in their folder's part of the build; only the
  # system's programs land at the top.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zol_testing GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "ZOLDEXP=$<TARGET_FILE:zoldexp>;ZOLDEMO=$<TARGET_FILE:zoldemo>;ZOLFIND=$<TARGET_FILE:zolfind>;ZOL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
