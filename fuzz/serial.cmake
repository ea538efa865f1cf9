# The serial receive path (copy, gap check, dumps, dispatch by kind, scanner line), the hex
# send path and the port-name rules.
devctl_add_fuzzer(serial_receive_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_receive_fuzz.cpp
  LIBS devices_serial)
