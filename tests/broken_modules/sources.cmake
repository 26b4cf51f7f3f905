# The broken modules' sources, listed once: this folder builds them with the
# build's own toolchain, and fuzz/ builds them with g++ beside its clang build.
set(broken_module_sources
  proxy.cpp
  engine.cpp engine.h
  runtime_faults.cpp runtime_faults.h
  chosen_faults.cpp chosen_faults.h)
list(TRANSFORM broken_module_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
