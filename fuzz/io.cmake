# The IO board: the chunks slot 8 receives (split, merged, noise) through the controller's
# sensor intake, and the same bytes through the simulated board's framer.
devctl_add_fuzzer(io_frame_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_frame_fuzz.cpp ${CMAKE_SOURCE_DIR}/sim/io/model.cpp
  LIBS devices_io)
