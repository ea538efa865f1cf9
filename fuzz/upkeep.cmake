# The self-upgrade's information file as any server (or a man in the middle with a trusted
# certificate) may send it, and the checks of a downloaded file against its entry.
devctl_add_fuzzer(upgrade_info_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_info_fuzz.cpp
  LIBS upkeep)
