# Cross build of the 32-bit Windows program with Debian's mingw-w64 (i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The compilers of the posix thread model: GCC 12's win32 model has no std::mutex, which
# GoogleTest needs. Named with their suffix, since the unsuffixed names point to the win32
# model whenever both are installed.
set(mingwTriple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriple}-windres)

# Headers, libraries and CMake packages come from the mingw tree only, so that the host's
# Linux GoogleTest is never picked up; programs (windres, the runner) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so every .exe runs without a DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
