# Cross build of the 32-bit Windows DLL with MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VORAD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VORAD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORAD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VORAD_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VORAD_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VORAD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthreads are linked in statically: every program and the DLL
# need only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
