# The token seller and coin deposit machine: the frames the deposit machine's slot receives
# (split, merged, garbled), with the simulated devices' framer and models; and the deposit
# state file the program reads at start.
devctl_add_fuzzer(coins_frame_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coins_frame_fuzz.cpp ${CMAKE_SOURCE_DIR}/sim/coins/model.cpp
  LIBS devices_coins)
devctl_add_fuzzer(deposit_state_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deposit_state_fuzz.cpp
  LIBS devices_coins)
