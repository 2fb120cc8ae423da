# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix-thread variant,
# which std::thread and std::mutex need). Programs are linked with the runtime
# inside, so each .exe runs on a bare Windows 10/11 without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TQ4_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TQ4_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQ4_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TQ4_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TQ4_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
