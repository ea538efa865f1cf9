# devctl.ini as staff or a broken disk may leave it: the INI parser and the loading rules.
devctl_add_fuzzer(settings_load_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_load_fuzz.cpp
  LIBS core)
