# The Windows build, with a mingw-w64 toolchain file (cmake/mingw-w64-*.cmake): the plug-in,
# the tracker and their tests only. No ICU: the platform layer (platform/win32) uses the
# Windows calls. GoogleTest is built from Debian's source package; the 64-bit test programs
# run under Wine.
enable_language(RC)
# The export checks are tests even in a build without the GoogleTest programs.
enable_testing()
find_package(Threads REQUIRED)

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
