# What `cmake --install` puts where (GNU folders under the prefix):
#   bin/                        the programs
#   share/man/man1/             their man pages (man/*.1)
#   lib/                        libzolunit.a, libconsole.a
#   include/zoldex/{zolunit,console}/   the public headers (each library's
#                               HEADERS file set); programs include
#                               "zolunit/zolunit.h" with include/zoldex on
#                               their include path
#   lib/cmake/zoldex/           the CMake package: find_package(zoldex)
#                               gives zoldex::zolunit and zoldex::console
#   lib/pkgconfig/zoldex.pc     the same for pkg-config
include(CMakePackageConfigHelpers)

set(ZOL_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/zoldex)
set(ZOL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zoldex)

install(TARGETS zoldexp zolfind zoldemo zolconv zolcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS zolunit console EXPORT zoldexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${ZOL_INCLUDE_SUBDIR}
  INCLUDES DESTINATION ${ZOL_INCLUDE_SUBDIR})

install(EXPORT zoldexTargets NAMESPACE zoldex:: DESTINATION ${ZOL_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zoldexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zoldexConfig.cmake INSTALL_DESTINATION ${ZOL_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zoldexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zoldexConfig.cmake ${CMAKE_BINARY_DIR}/zoldexConfigVersion.cmake
  DESTINATION ${ZOL_PACKAGE_DIR})

if(ZOL_SANITIZE)
  set(ZOL_PC_LINK_EXTRA " -fsanitize=address,undefined")
endif()
# The libraries are static only, so what they link is on the Libs line.
set(ZOL_PC_REQUIRES "Requires.private: re2")
string(PREPEND ZOL_PC_LINK_EXTRA " -lre2")
if(ZOL_IO_URING)
  string(APPEND ZOL_PC_REQUIRES " liburing")
  string(PREPEND ZOL_PC_LINK_EXTRA " -luring")
endif()
string(APPEND ZOL_PC_REQUIRES "\n")
file(RELATIVE_PATH ZOL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZOL_PC_TO_PREFIX "${ZOL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zoldex.pc.in ${CMAKE_BINARY_DIR}/zoldex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zoldex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${ZOL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
