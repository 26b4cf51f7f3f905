# Native 32-bit x86 Linux build with clang, for the libFuzzer targets: the
# same ABI and flags as linux-i386.cmake, with the compiler whose runtime
# brings libFuzzer (libclang-rt-14-dev ships the i386 one).
include(${CMAKE_CURRENT_LIST_DIR}/linux-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
