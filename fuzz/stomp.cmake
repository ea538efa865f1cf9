# The cloud link: the STOMP frames the broker sends devctl's client, cut by the one frame reader
# the client and the test peers share, and the envelope of each message body.
devctl_add_fuzzer(stomp_frame_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/stomp_frame_fuzz.cpp
  LIBS messaging_stomp)
