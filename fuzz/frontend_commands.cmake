# The front-end's commands as the device modules take them: the card dispenser's, the token
# sale and the coin deposit machine's counting and credits.
devctl_add_fuzzer(frontend_commands_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontend_commands_fuzz.cpp
  LIBS devices_dispenser devices_coins)
