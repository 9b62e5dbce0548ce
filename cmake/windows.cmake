# The Windows build, with a mingw-w64 toolchain file (cmake/mingw-w64-*.cmake): the plug-in,
# the tracker, the add-ons and their tests. No ICU: the platform layer (platform/win32) uses the
# Windows calls. GoogleTest is built from Debian's source package; the 64-bit test programs
# run under Wine.
enable_language(RC)
# The export checks are tests even in a build without the GoogleTest programs.
enable_testing()
find_package(Threads REQUIRED)

# c-ares for dravix.dll, cross-built as a static library from Debian's source, which
# scripts/deps-windows.sh unpacks into build/third_party/c-ares.
set(VORLYN_CARES_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/third_party/c-ares CACHE PATH
    "c-ares source tree for the Windows build (scripts/deps-windows.sh fetches it)")
if(NOT EXISTS ${VORLYN_CARES_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "no c-ares source in ${VORLYN_CARES_SOURCE_DIR}: run scripts/deps-windows.sh")
endif()
set(CARES_STATIC ON CACHE BOOL "" FORCE)
set(CARES_SHARED OFF CACHE BOOL "" FORCE)
set(CARES_INSTALL OFF CACHE BOOL "" FORCE)
set(CARES_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(CARES_BUILD_TESTS OFF CACHE BOOL "" FORCE)
# Built with its own warning settings, not the project's -Werror.
get_directory_property(vorlyn_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${VORLYN_CARES_SOURCE_DIR} ${CMAKE_BINARY_DIR}/c-ares EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${vorlyn_options}")
# Debian's fix for CVE-2023-31130 uses INADDRSZ, which Linux's <arpa/nameser_compat.h> defines
# and Windows has not: the size of an IPv4 address.
target_compile_definitions(c-ares PRIVATE INADDRSZ=4)

# Standalone Asio is header-only: Debian's headers serve the cross compiler as they are, from a
# folder of their own (all of /usr/include would put the Linux C headers before mingw-w64's).
if(NOT EXISTS /usr/include/asio.hpp)
  message(FATAL_ERROR "no /usr/include/asio.hpp: install libasio-dev")
endif()
set(ASIO_INCLUDE_DIR ${CMAKE_BINARY_DIR}/asio-include)
file(MAKE_DIRECTORY ${ASIO_INCLUDE_DIR})
file(CREATE_LINK /usr/include/asio.hpp ${ASIO_INCLUDE_DIR}/asio.hpp SYMBOLIC)
file(CREATE_LINK /usr/include/asio ${ASIO_INCLUDE_DIR}/asio SYMBOLIC)

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest builds with its own warning settings, not the project's -Werror.
  get_directory_property(vorlyn_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${vorlyn_options}")
  include(GoogleTest)
  # Tests are listed when ctest runs, not at build time, so building needs no Wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  # Wine's drive Z: is the Linux root: test programs reach the build folder through it.
  set(VORLYN_TEST_PATH_PREFIX "Z:")
endif()

# A DLL that exports exactly the given C names, undecorated: a generated module-definition
# file lists them (so nothing else is exported), and a test reads the built DLL's export table.
function(vorlyn_windows_exports target)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  list(JOIN ARGN "\n  " names)
  file(CONFIGURE OUTPUT ${def} CONTENT "EXPORTS\n  ${names}\n")
  target_sources(${target} PRIVATE ${def})
  add_test(NAME ${target}_exports_only
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIB=$<TARGET_FILE:${target}>
            "-DWANT=${ARGN}" -P ${PROJECT_SOURCE_DIR}/cmake/check_pe_exports.cmake)
endfunction()
