# The same Windows wizard built for 64-bit Windows. Vestrel.exe ships as the 32-bit build; this
# one exists so the end-to-end runs under Wine work on machines whose kernel cannot execute
# 32-bit programs (Wine's 32-bit loader is one). Like the 32-bit build it uses the -win32 variant
# of the compiler, so the runs exercise the same C++ runtime as the shipped exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
