# Cross-compiles a 64-bit Windows build on Debian with mingw-w64
# (scripts/install-deps.sh --windows installs it).
#
# The posix thread model is the one whose libstdc++ has std::thread and
# std::mutex; the win32 model lacks them in GCC 12. Its runtime lives in
# DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) that a Windows user
# does not have, so everything is linked in: the .exe stands alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TANDREL_MINGW_TRIPLET x86_64-w64-mingw32)
# GoogleTest, built from source for the unit tests, is a C and C++ project.
set(CMAKE_C_COMPILER ${TANDREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDREL_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree only, never from the
# Linux system; programs (ninja, the emulator) come from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${TANDREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
