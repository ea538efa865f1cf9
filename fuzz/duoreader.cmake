# Report frames of the dual-interface reader, as the library reads them.
devctl_add_fuzzer(duoreader_reply_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/duoreader_reply_fuzz.cpp
  LIBS duoreader_core)
