#!/bin/bash
# Starts the simulated kiosk for a devctl run folder. Simulators join as devices are built.
RUN=${1:?run folder}
echo "sim: simulated kiosk for $RUN"
wait
