# Cross build of the 32-bit Windows DLL with MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VORAD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VORAD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORAD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VORAD_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VORAD_MINGW_PREFIX}-objdump)

# Libraries and packages are found under the MinGW-w64 tree, and under the roots that a project
# built with this file gives (-DCMAKE_FIND_ROOT_PATH=unpacked-package).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VORAD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 is the oldest system the DLL runs on (the threading runtime imports GetTickCount64, a
# Vista function): the headers offer nothing newer, and the images say so, so that an older
# system refuses to load them rather than fail on a missing import.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(vorad_windows_7 "-Wl,--major-subsystem-version,6,--minor-subsystem-version,1,--major-os-version,6,--minor-os-version,1")

# The C and C++ runtimes and winpthreads are linked in statically: every program and the DLL
# need only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${vorad_windows_7}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static ${vorad_windows_7}")
