# The PPLA the simulated Argox label printer reads, with the downloaded BMP pictures in it.
devctl_add_fuzzer(winppla_ppla_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/winppla_ppla_fuzz.cpp
  LIBS ppla_codec)
