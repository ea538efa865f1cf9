# Reader replies to the PC/SC bridge's pseudo-APDUs, and command texts.
devctl_add_fuzzer(pcscbridge_reply_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcscbridge_reply_fuzz.cpp
  LIBS pcscbridge_apdu)
