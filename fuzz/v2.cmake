# V2 device frames: kind-5 slot chunks through the assembly, frames of the network channels
# straight into the queue, and the answering of the queue.
devctl_add_fuzzer(v2_frame_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/v2_frame_fuzz.cpp
  LIBS devices_v2)
