# Cross build for 64-bit Windows, whose tests run under Wine: cmake --preset win64
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VORLYN_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
