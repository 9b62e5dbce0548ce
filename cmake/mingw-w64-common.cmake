# Shared part of the mingw-w64 toolchain files: Debian's cross compilers with the posix thread
# model, and a static runtime so that the DLLs and test programs need no other DLL beside them.
# The including file sets VORLYN_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VORLYN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLYN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLYN_MINGW_TRIPLET}-windres)
# The "-posix" suffix hides the tool prefix from CMake: name the binutils outright.
set(CMAKE_AR ${VORLYN_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VORLYN_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${VORLYN_MINGW_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VORLYN_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${VORLYN_MINGW_TRIPLET}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VORLYN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# --kill-at: exported names carry no "@n" suffix, whatever their calling convention.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--kill-at")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--kill-at")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--kill-at")
