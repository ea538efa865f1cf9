#!/bin/bash
# Starts the simulated kiosk for a devctl run folder and points devctl.ini at it.
#   sim/start.sh <run folder> <bin folder>
# Each simulator runs in the background and reads commands from the pipe <run>/<name>.in. Its
# output is appended to <run>/sim-<name>.log, every line with the time it was written. Examples:
#   echo 5 > run/frontend.in          the front-end sends {"cmd":5}: issue a card
#   echo insert > run/dispenser.in    a customer pushes a card into the dispenser's mouth
#   echo 'A1B2C3' > run/scanner.in    the scanner reads a code
#   echo 'pour 20' > run/saver.in     a member pours 20 tokens into the coin deposit machine
#   echo start > run/depositsvc.in    the deposit service starts a ticket deposit (end: ends it
#                                     and asks for the receipt)
#   echo 'feed 30' > run/eater.in     a customer feeds 30 tickets into the ticket eater
#   echo 'jam on' > run/eater.in      a ticket jams in the eater (jam off; full on / full off)
#   echo paperout > run/labelprinter.in  the label printer reports paper out (paperok ends it)
# The label printer listens on 127.0.0.1:9100 and draws every label to <run>/labels/label-<n>.png
# (numbered on from the pictures already there);
# it stands for the wristband and OS-214 printers too (it reads EPL2, ZPL and PPLA).
#   echo 'on 1' > run/io.in           the IO board's presence sensor turns on (off 1, toggle N)
#   echo present > run/mifare.in      a member card on the contactless reader (pull: taken away)
#   echo insert > run/duoreader.in    a contact member card into the dual reader (remove: out)
#   echo send 5 > run/v2device.in     the V2 device sends a request frame (twice, update, noise)
#   echo all > run/ticketer.in        each networked ticket machine sends a frame (send 2,
#                                     raw 3 hello); the forwarding server listens on 23470
#   echo 'send hello' > run/cloud.in  the cloud sends "hello" to devctl's queue (test: the test
#                                     message "TEST_MQ" now; it goes every 30 s by itself)
# The simulators' process ids go to <run>/sim.pids.
set -euo pipefail
RUN=${1:?run folder}
BIN=${2:?bin folder}
: >"$RUN/sim.pids"

# Copies its input to its output with the date and the time to the millisecond in front of each
# line.
stamp() {
    local line now
    while IFS= read -r line; do
        now=$EPOCHREALTIME
        printf '%(%Y-%m-%d %H:%M:%S)T.%.3s %s\n' "${now%[.,]*}" "${now#*[.,]}" "$line"
    done
}

start() { # name, program and arguments
    local name=$1
    shift
    rm -f "$RUN/$name.in" "$RUN/$name.pty"
    mkfifo "$RUN/$name.in"
    echo "--- $name starts" | stamp >>"$RUN/sim-$name.log"
    # Held open read-write so the simulator never sees the end of its input.
    exec {fd}<>"$RUN/$name.in"
    "$@" <&"$fd" > >(stamp >>"$RUN/sim-$name.log") 2>&1 &
    echo $! >>"$RUN/sim.pids"
}

start frontend "$BIN/devctl-frontend-demo" --port 3456
start dispenser "$BIN/devctl-sim-dispenser" --link-file "$RUN/dispenser.pty"
start scanner "$BIN/devctl-sim-scanner" --link-file "$RUN/scanner.pty"
mkdir -p "$RUN/labels"
start labelprinter "$BIN/devctl-sim-label-printer" --port 9100 --out "$RUN/labels"
start seller "$BIN/devctl-sim-seller" --link-file "$RUN/seller.pty"
start saver "$BIN/devctl-sim-saver" --link-file "$RUN/saver.pty"
start io "$BIN/devctl-sim-io" --link-file "$RUN/io.pty"
start eater "$BIN/devctl-sim-eater" --link-file "$RUN/eater.pty"
start depositsvc "$BIN/devctl-deposit-service" --port 38000
start v2device "$BIN/devctl-sim-v2" --link-file "$RUN/v2device.pty"
start ticketer "$BIN/devctl-sim-ticketer" --devctl-port 23460 --server-port 23470 --machines 3

start duoreader "$BIN/devctl-sim-duoreader" --socket "$RUN/duoreader.sock"

# A wireless device (id 0A0B0C0D) on devctl's MQTT broker, which comes up with the serial slots
# about ten seconds after devctl starts: mosquitto_sub with a persistent session, trying again
# every 2 s while the broker is away. Its log shows each message as topic and payload in hex.
if command -v mosquitto_sub >/dev/null; then
    start mqttdev sh -c 'while :; do
        mosquitto_sub -h 127.0.0.1 -p 18830 -u admin -P qzeb5871 -i 0A0B0C0D -c -q 1 \
            -t DVES/0A0B0C0D -t GROUP/DVES -F "RECV %t %x" 2>&1
        sleep 2
    done'
fi

# The cloud: a RabbitMQ node of the run folder with its STOMP plugin on 127.0.0.1:16613 (AMQP on
# 15673, its Erlang distribution on 15674, all on loopback), and the demo cloud on it. The node
# takes a few seconds to start; devctl's cloud link and the demo cloud try again until it is up.
RABBIT=/usr/lib/rabbitmq/bin/rabbitmq-server
CLOUD_PORT=16613
if [ -x "$RABBIT" ]; then
    mkdir -p "$RUN/rabbitmq"
    echo "[rabbitmq_stomp]." >"$RUN/rabbitmq/enabled_plugins"
    {
        echo "listeners.tcp.default = 127.0.0.1:15673"
        echo "stomp.listeners.tcp.1 = 127.0.0.1:$CLOUD_PORT"
    } >"$RUN/rabbitmq/rabbitmq.conf"
    start rabbitmq env HOME="$RUN/rabbitmq" RABBITMQ_NODENAME=devctl-demo@localhost \
        RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 RABBITMQ_NODE_PORT=15673 RABBITMQ_DIST_PORT=15674 \
        RABBITMQ_MNESIA_BASE="$RUN/rabbitmq/mnesia" RABBITMQ_LOG_BASE="$RUN/rabbitmq/log" \
        RABBITMQ_ENABLED_PLUGINS_FILE="$RUN/rabbitmq/enabled_plugins" \
        RABBITMQ_CONFIG_FILE="$RUN/rabbitmq/rabbitmq.conf" \
        RABBITMQ_PLUGINS_EXPAND_DIR="$RUN/rabbitmq/plugins-expand" ERL_EPMD_ADDRESS=127.0.0.1 \
        "$RABBIT"
    start cloud "$BIN/devctl-sim-cloud" --port $CLOUD_PORT --queue devctl.demo --every 30
else
    echo "sim: rabbitmq-server is not installed (scripts/setup.sh installs it): no cloud"
fi

# The contactless reader: a vpcd reader of pcscd with our virtual member card. pcscd runs once
# per machine, so only where none runs yet.
VPCD=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
if [ -x /usr/sbin/pcscd ] && [ -e "$VPCD" ] && ! pgrep -x pcscd >/dev/null; then
    mkdir -p "$RUN/pcscd"
    {
        echo 'FRIENDLYNAME "ACS ACR1281 1S Dual Reader PICC 0"'
        echo "DEVICENAME /dev/null:23963"
        echo "LIBPATH $VPCD"
        echo "CHANNELID 23963"
    } >"$RUN/pcscd/vpcd"
    /usr/sbin/pcscd --foreground --config "$RUN/pcscd" >"$RUN/sim-pcscd.log" 2>&1 &
    echo $! >>"$RUN/sim.pids"
    start mifare "$BIN/devctl-sim-mifare" --port 23963
else
    echo "sim: pcscd cannot run here (not installed, or another one runs): no contactless reader"
fi

for f in dispenser scanner seller saver io eater v2device; do
    for _ in $(seq 100); do [ -s "$RUN/$f.pty" ] && break; sleep 0.05; done
    [ -s "$RUN/$f.pty" ] || { echo "sim: $f did not start, see $RUN/sim-$f.log" >&2; exit 1; }
done

# Pseudo-terminal numbers change from run to run: rewrite the SerialPorts section.
INI="$RUN/devctl.ini"
# The outputs of the label, wristband and OS-214 printers are the simulated printer; slot 5 is
# the simulated V2 device, slot 7 the simulated ticket eater and slot 8 the simulated IO board
# (a run folder from before they were simulated had them switched off).
awk 'BEGIN { skip = 0 }
     /^\[/ { skip = ($0 == "[SerialPorts]" || $0 == "[LabelPrinter]" ||
                     $0 == "[WristbandPrinter]" || $0 == "[LabelOS214]" ||
                     $0 == "[ConfigComm5]" || $0 == "[ConfigComm7]" || $0 == "[ConfigComm8]" ||
                     $0 == "[Ticketer]" || $0 == "[Cloud]") }
     !skip { print }' "$INI" >"$INI.new"
{
    echo "[SerialPorts]"
    echo "COM1=$(cat "$RUN/dispenser.pty")"
    echo "COM2=$(cat "$RUN/scanner.pty")"
    echo "COM3=$(cat "$RUN/seller.pty")"
    echo "COM4=$(cat "$RUN/saver.pty")"
    echo "COM5=$(cat "$RUN/v2device.pty")"
    echo "COM7=$(cat "$RUN/eater.pty")"
    echo "COM8=$(cat "$RUN/io.pty")"
    # The V2 device on slot 5; the ticket machines' forwarding server beside devctl's forwarder.
    echo "[ConfigComm5]"
    echo "Comm5Use=1"
    echo "[ConfigComm7]"
    echo "Comm7Use=1"
    echo "[ConfigComm8]"
    echo "Comm8Use=1"
    echo "Comm8Port=COM8"
    echo "[Ticketer]"
    echo "LocalPort=23460"
    echo "RemoteHost=127.0.0.1"
    echo "RemotePort=23470"
    # The cloud link to the demo's broker; without one the link stays off.
    if [ -x "$RABBIT" ]; then
        echo "[Cloud]"
        echo "Host=127.0.0.1"
        echo "Port=$CLOUD_PORT"
        echo "Login=guest"
        echo "Passcode=guest"
        echo "Queue=devctl.demo"
    fi
    for printer in LabelPrinter WristbandPrinter LabelOS214; do
        echo "[$printer]"
        echo "Output=127.0.0.1:9100"
    done
} >>"$INI.new"
mv "$INI.new" "$INI"
# The dual-interface reader's socket lies in the run folder.
sed -i -e '/^DuoReaderSocket=/d' -e "s|^\[Config\]\$|[Config]\nDuoReaderSocket=$RUN/duoreader.sock|" "$INI"
echo "sim: front-end on 127.0.0.1:3456, dispenser on $(cat "$RUN/dispenser.pty"), scanner on" \
    "$(cat "$RUN/scanner.pty"), token seller on $(cat "$RUN/seller.pty"), coin deposit machine" \
    "on $(cat "$RUN/saver.pty"), IO board on $(cat "$RUN/io.pty"), ticket eater on" \
    "$(cat "$RUN/eater.pty"), deposit service on 127.0.0.1:38000, label printer on" \
    "127.0.0.1:9100 (labels in $RUN/labels), V2 device on $(cat "$RUN/v2device.pty"), three" \
    "ticket machines for 127.0.0.1:23460 and their forwarding server on 127.0.0.1:23470" \
    "$([ -x "$RABBIT" ] && echo ", the cloud's STOMP broker on 127.0.0.1:$CLOUD_PORT")"
