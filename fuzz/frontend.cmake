# The front-end receive path: framer, parser and dispatch of the link.
devctl_add_fuzzer(frontend_receive_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frontend_receive_fuzz.cpp
  LIBS frontend_core)
