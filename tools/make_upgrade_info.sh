#!/bin/sh
# Signs release files for devctl's self-upgrade and writes the information file to standard
# output.
#
#   tools/make_upgrade_info.sh KEY.pem BASE_URL VERSION FILE...
#
# KEY.pem is the venue's Ed25519 private key (openssl genpkey -algorithm ed25519); BASE_URL is
# the https address the files will be served from (each file's url is BASE_URL/<its name>);
# VERSION is the release's number, greater than the running program's. The program file is
# listed under the name "devctl" whatever it is called on disk when its name is devctl or it is
# passed as devctl=PATH. See docs/upgrade.md.
set -eu

if [ "$#" -lt 4 ]; then
    echo "usage: $0 KEY.pem BASE_URL VERSION FILE..." >&2
    exit 2
fi
key=$1
base=${2%/}
version=$3
shift 3

case $version in
'' | *[!0-9]*)
    echo "VERSION must be a number" >&2
    exit 2
    ;;
esac

sig=$(mktemp)
trap 'rm -f "$sig"' EXIT

printf '{"version": "%s", "files": [' "$version"
sep=""
for arg in "$@"; do
    case $arg in
    devctl=*)
        name=devctl
        file=${arg#devctl=}
        ;;
    *)
        file=$arg
        name=$(basename "$file")
        ;;
    esac
    size=$(wc -c <"$file" | tr -d ' ')
    sha=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
    openssl pkeyutl -sign -rawin -inkey "$key" -in "$file" -out "$sig"
    signature=$(openssl base64 -A -in "$sig")
    printf '%s\n  {"name": "%s", "url": "%s/%s", "size": %s, "sha256": "%s", "signature": "%s"}' \
        "$sep" "$name" "$base" "$name" "$size" "$sha" "$signature"
    sep=","
done
printf '\n]}\n'
