# Ticket printing: the front-end's ticket record, and the EPL2 the simulated label printer reads
# (with the BMP reader the printer libraries share).
devctl_add_fuzzer(printer_ticket_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_ticket_fuzz.cpp
  LIBS devices_printer)
devctl_add_fuzzer(label_printer_epl2_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/label_printer_epl2_fuzz.cpp
  LIBS epl2_codec)
