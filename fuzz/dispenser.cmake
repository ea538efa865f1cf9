# Card dispenser replies: the reply intake and the state machine that acts on them, and the
# frame scanner of the simulated dispenser.
devctl_add_fuzzer(dispenser_reply_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispenser_reply_fuzz.cpp
  LIBS devices_dispenser)
