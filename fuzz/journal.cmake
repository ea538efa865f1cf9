# The journal: a line of a journal file, as the start's read and the export take it.
devctl_add_fuzzer(journal_record_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/journal_record_fuzz.cpp
  LIBS journal)
