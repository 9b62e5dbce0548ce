# Cross build for 32-bit Windows (the host's own platform): cmake --preset win32
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VORLYN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
