# The MQTT packets the broker reads from its clients and the client reads from a broker, through
# the one codec both share.
devctl_add_fuzzer(mqtt_broker_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_broker_fuzz.cpp
  LIBS messaging_mqtt_codec)
devctl_add_fuzzer(mqtt_client_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_client_fuzz.cpp
  LIBS messaging_mqtt_codec)
