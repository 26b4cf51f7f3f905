# Native 32-bit x86 Linux build with clang, for the libFuzzer targets: the
# same ABI and flags as linux-i386.cmake, with the compiler whose runtime
# brings libFuzzer (libclang-rt-14-dev ships the i386 one).
include(${CMAKE_CURRENT_LIST_DIR}/linux-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
# gcc, which builds the product, keeps floating-point operations in their
# place relative to MXCSR reads and writes by default (-ftrapping-math); the
# module's MXCSR save/restore relies on that. clang needs to be asked, or it
# moves a comparison past the restore and leaks its status flag to the host.
string(APPEND CMAKE_C_FLAGS_INIT " -ftrapping-math")
string(APPEND CMAKE_CXX_FLAGS_INIT " -ftrapping-math")
