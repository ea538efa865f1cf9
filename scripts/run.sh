#!/bin/bash
# Builds devctl and starts it against the simulated kiosk, in a run folder of its own (./run).
# On a machine without a display it runs under Xvfb (and says so).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVCTL_TESTS=OFF >/dev/null
cmake --build build-run

RUN=$ROOT/run
mkdir -p "$RUN"
cp build-run/bin/devctl build-run/bin/lib*.so build-run/bin/fonts.conf "$RUN/"
[ -f "$RUN/devctl.ini" ] || cp sim/devctl.sim.ini "$RUN/devctl.ini"
# The attract screen's media on first use: a ten-second video and a picture, in place of the
# venue's own.
if [ ! -d "$RUN/YTJFiles" ]; then
    mkdir -p "$RUN/YTJFiles"
    gst-launch-1.0 -q -e videotestsrc num-buffers=150 pattern=ball \
        ! video/x-raw,width=640,height=400,framerate=15/1 ! jpegenc ! qtmux \
        ! filesink location="$RUN/YTJFiles/s1.mp4"
    convert -size 1400x900 gradient:'#1e5aa0-#0a2040' "$RUN/YTJFiles/s1.png"
fi

EXE=$(readlink -f "$RUN/devctl")
# The copies of devctl running from the run folder. Starting devctl there again hands the folder
# over: the new copy asks the running one to stop and takes its lock.
devctl_pids() {
    local exe
    for exe in /proc/[0-9]*/exe; do
        if [ "$(readlink "$exe" 2>/dev/null)" = "$EXE" ]; then
            exe=${exe#/proc/}
            echo "${exe%/exe}"
        fi
    done
}
# A copy holds the folder by its lock; during a handover the new copy runs before it has the lock.
folder_in_use() {
    [ -n "$(devctl_pids)" ] || ! flock -n "$RUN/devctl.lock" true
}

PIDS=()
cleanup() {
    # The simulated kiosk stays up for a copy that took over from ours.
    while folder_in_use; do sleep 1 || true; done # Ctrl-C ends a sleep, not the wait
    for p in "${PIDS[@]}" $(cat "$RUN/sim.pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
# Ctrl-C or a kill of this script: every copy in the folder is asked to stop (its shutdown runs),
# then the cleanup ends the simulated kiosk.
trap 'for p in $(devctl_pids); do kill -TERM "$p" 2>/dev/null || true; done' INT TERM

if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:77
    echo "run: no display found, starting Xvfb on $DISPLAY (clicks and screenshots: see the README)"
    # In a session of their own: Ctrl-C must not take the display from a devctl shutting down.
    setsid Xvfb "$DISPLAY" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    sleep 1
    setsid trayer --edge bottom --align right >/dev/null 2>&1 &
    PIDS+=($!)
fi

# Where CUPS runs, a cups-pdf queue "devctl-pdf" stands for the ticket printer of formats 1, 4
# and 5. Its PDF files go where /etc/cups/cups-pdf.conf says: ~/PDF of the user who printed, or
# /var/spool/cups-pdf/ANONYMOUS for a user unknown here. Landscape pages come out turned a
# quarter onto the portrait A4 sheet, as a printer's paper takes them. pdftocairo renders the
# pages for cups-pdf: with the default Ghostscript renderer the CJK texts become shapes without
# text. A job whose filters fail is aborted instead of waiting in the queue to be retried.
if command -v lpstat >/dev/null && lpstat -r 2>/dev/null | grep -q "is running" &&
    [ -f /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd ]; then
    lpstat -p devctl-pdf >/dev/null 2>&1 ||
        lpadmin -p devctl-pdf -E -v cups-pdf:/ -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
    lpadmin -p devctl-pdf -o pdftops-renderer-default=pdftocairo \
        -o printer-error-policy=abort-job
    echo "run: CUPS queue devctl-pdf ready; choose it as the ticket printer on the setup page"
else
    echo "run: CUPS is not running here; formats 1, 4 and 5 print to the system default printer"
fi

# The simulated kiosk: a demo front-end, the card dispenser, the scanner, the label printer, the
# token seller, the coin deposit machine, the ticket eater and its demo deposit service, and the
# cloud's STOMP broker with a demo cloud.
bash sim/start.sh "$RUN" "$ROOT/build-run/bin"

echo "run: starting devctl in $RUN (logs in $RUN/log)"
# In the background, so that Ctrl-C reaches only this script, which asks devctl to stop.
"$RUN/devctl" &
wait $!
