# The member-card readers: what any card laid on a reader or put into the contact reader holds
# (serials, the records of blocks 1 and 9, the contact card's memory), with readers coming and
# going, through the card poll and the reader test on a simulated field.
devctl_add_fuzzer(iccard_card_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iccard_card_fuzz.cpp
  LIBS devices_iccard)
target_include_directories(iccard_card_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
