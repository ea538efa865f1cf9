# Ticket printing: the front-end's ticket record, the EPL2 and ZPL the simulated printer reads
# (with the BMP reader the printer libraries share), and the printers' device IDs.
devctl_add_fuzzer(printer_ticket_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_ticket_fuzz.cpp
  LIBS devices_printer)
devctl_add_fuzzer(label_printer_epl2_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/label_printer_epl2_fuzz.cpp
  LIBS epl2_codec)
devctl_add_fuzzer(wristband_zpl_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wristband_zpl_fuzz.cpp
  LIBS zpl_codec)
