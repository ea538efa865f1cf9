# The serial receive path (copy, gap check, dispatch by kind, the writers of bound kinds), the
# scanner module on kind 2, the hex send path and the port-name rules.
devctl_add_fuzzer(serial_receive_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_receive_fuzz.cpp
  LIBS devices_serial devices_scanner)
