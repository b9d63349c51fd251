# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
# The win32 thread model: its runtime needs nothing from kernel32 beyond
# what Windows XP has (the posix model's thread library imports
# GetTickCount64, Vista and later), and it has no std::mutex, which our code
# does not use on Windows (platform/critical_section.h).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VANTRY_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTRY_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VANTRY_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${VANTRY_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VANTRY_MINGW_PREFIX}-objdump)

# Doubles round like the 64-bit build's: x87 registers hold 80 bits, and a
# value kept there between operations can round differently from the
# 64-bit build's SSE2 doubles. -ffloat-store rounds every stored double to
# 64 bits; SSE2 math would do it too, but not every CPU that runs Windows
# XP has SSE2.
set(CMAKE_C_FLAGS_INIT "-ffloat-store")
set(CMAKE_CXX_FLAGS_INIT "-ffloat-store")

set(CMAKE_FIND_ROOT_PATH /usr/${VANTRY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
