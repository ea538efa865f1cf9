# The ticket eater: the frames its slot receives (split, merged, noise) through the deposit link
# and the simulated eater's reader; and the deposit service's messages as socket reads.
devctl_add_fuzzer(eater_frame_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eater_frame_fuzz.cpp ${CMAKE_SOURCE_DIR}/sim/eater/model.cpp
          ${CMAKE_SOURCE_DIR}/sim/coins/model.cpp
  LIBS devices_eater devices_coins)
devctl_add_fuzzer(deposit_link_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deposit_link_fuzz.cpp
  LIBS devices_eater)
