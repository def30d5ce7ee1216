# Cross-building for 64-bit Windows with Debian's mingw-w64 (POSIX thread
# model, which std::thread needs): the suite (the `windows` preset) and the
# libraries Debian has no Windows build of, which scripts/windows-deps builds.
# That script gives each library the lines between the two "compilers" marks
# as its toolchain, as they stand; the hash naming its cache covers them, so a
# change there builds the libraries again (Qt takes most of an hour).
# The file TALVO_WINDOWS_DEPS_FILE, written by scripts/windows-deps, lists the
# libraries' folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALVO_WINDOWS_DEPS_FILE)
set(TALVO_WINDOWS_DEPS "")
if(TALVO_WINDOWS_DEPS_FILE AND EXISTS "${TALVO_WINDOWS_DEPS_FILE}")
  include("${TALVO_WINDOWS_DEPS_FILE}")
endif()
set(TALVO_DEPS_ROOT ${TALVO_WINDOWS_DEPS})

# >>> compilers
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TALVO_DEPS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# <<< compilers

set(CMAKE_PREFIX_PATH ${TALVO_WINDOWS_DEPS})

# One executable file each: the C and C++ runtimes and winpthread linked in,
# so nothing but BFdll.dll ships beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
