# zol_test(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value...>])
#
# One GoogleTest executable per call, each of its test cases registered with
# CTest on its own (as <name>.<Suite>.<Case>, a case of a table of values by
# its number), so that `ctest -j` runs the cases of a long executable side
# by side. Tests run in the build folder, so the programs they start are
# found beside them; the variables ZOLDEXP, ZOLDEMO and ZOLFIND in the
# environment name the built programs for tests that run them, and
# ENVIRONMENT adds the test's own. Each links the shared test support
# (testing/). Nothing is defined without BUILD_TESTING.
include(GoogleTest)

function(zol_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test programs stay in their folder's part of the build; only the
  # system's programs land at the top.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zol_testing GTest::gtest GTest::gtest_main)
  # The cases are listed by the executable itself once it is built; a
  # sanitized one on a loaded machine may take a while to start.
  gtest_discover_tests(${name} TEST_PREFIX ${name}. WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 TEST_LIST ${name}_CASES)
  # The environment goes to the listed cases from a file of its own, read by
  # CTest after the list: the variables' list cannot pass through the
  # listing's own properties.
  set(environment "ZOLDEXP=$<TARGET_FILE:zoldexp>;ZOLDEMO=$<TARGET_FILE:zoldemo>;ZOLFIND=$<TARGET_FILE:zolfind>")
  string(APPEND environment ";ZOL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  foreach(variable IN LISTS ARG_ENVIRONMENT)
    string(APPEND environment ";${variable}")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(GENERATE OUTPUT ${file} CONTENT
    "if(${name}_CASES)\n  set_tests_properties(\${${name}_CASES} PROPERTIES ENVIRONMENT [==[${environment}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
