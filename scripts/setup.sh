#!/bin/sh
# Installs every Debian package devctl needs to build, run and test.
# Idempotent: packages already present are left alone. Runs as root or through sudo.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
qt6-base-dev qt6-serialport-dev qt6-multimedia-dev libqt6opengl6-dev qt6-qpa-plugins
qt6-httpserver-dev qt6-websockets-dev
gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
nlohmann-json3-dev libssl-dev libsimpleini-dev libqrencode-dev libpcsclite-dev libhidapi-dev pcscd vsmartcard-vpcd
fonts-noto-cjk fontconfig
libgtest-dev libgmock-dev libbenchmark-dev python3-prometheus-client curl zlib1g-dev
mosquitto mosquitto-clients libmosquitto-dev python3-paho-mqtt rabbitmq-server
xvfb x11-apps xdotool imagemagick trayer socat python3 opencc libopencc-data qt6-translations-l10n
libcups2-dev libfreetype-dev libfontconfig-dev cups printer-driver-cups-pdf zbar-tools poppler-utils
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
