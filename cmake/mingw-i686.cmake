# Cross-compiling Vestrel.exe for 32-bit Windows with Debian's mingw-w64.
# The -win32 variant of the compiler is chosen on purpose: its C++ runtime uses nothing newer than
# Windows XP (the -posix variant's threading runtime imports functions XP lacks). The program's
# own threads, locks and waits are Win32 ones. The runtime is linked statically so the exe needs
# no extra DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
