# The ticket-machine forwarder's block reader: blocks of the machines and of the forwarding
# server interleaved with its links connecting and dropping.
devctl_add_fuzzer(forwarder_block_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/forwarder_block_fuzz.cpp
  LIBS messaging_forwarder)
