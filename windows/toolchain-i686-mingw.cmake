# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
# The posix thread model gives the standard library its threads and mutexes;
# with -static its thread library is linked into each DLL like the rest of
# the runtime, so the DLLs still need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VANTRY_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTRY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTRY_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTRY_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VANTRY_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTRY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
