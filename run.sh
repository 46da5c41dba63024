#!/usr/bin/env bash
# Builds lumoweb and serves the sample installation (build/sample/) with lumohost on
# http://127.0.0.1:8080 until Ctrl-C. PORT=N picks another port; arguments are passed on
# to lumohost (a --listen or --tls-listen among them replaces the default listener), e.g.
#   ./run.sh --access-log access.log
#   ./run.sh --listen 0.0.0.0:8081
# LUMO_BUILD_DIR=DIR builds and serves from DIR instead of build/. It builds what it serves
# only (no tests, no benchmarks: ./test.sh builds those into the same folder).
# node and npm are installed when missing: the build fetches the template's zoom view
# (OpenSeadragon, pinned in web/) into the sample's docroot.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

build=${LUMO_BUILD_DIR:-build}
lumo_require_packages "${LUMO_BUILD_PACKAGES[@]}"
lumo_require_npm
lumo_build "$build" -DLUMO_BUILD_TESTS=OFF

sample=$PWD/$build/sample
scripts=$sample/scripts
args=(--docroot "$sample/docroot" --mount "/scripts/lumoweb.dll=$scripts/lumoweb.so")
if [ -e "$scripts/pixconv.so" ]; then
  args+=(--mount "/scripts/pixconv.exe=$scripts/pixconv.so"
         --mount "/scripts/pixconv.dll=$scripts/pixconv.so"
         --mount-limit "/scripts/pixconv.dll=16")
else
  echo "run.sh: $scripts/pixconv.so is missing: the list pages will show no pictures" >&2
fi
# The admin paths answer only this machine.
for path in logging showlogs info; do
  args+=(--restrict "/scripts/lumoweb.dll/$path=127.0.0.0/8,::1/128")
done

# The address to print: the first listener asked for, or the default one.
listen=""
scheme=http
previous=""
for arg in "$@"; do
  if [ -z "$listen" ] && { [ "$previous" = --listen ] || [ "$previous" = --tls-listen ]; }; then
    listen=${arg%@*}
    [ "$previous" = --tls-listen ] && scheme=https
  fi
  previous=$arg
done
if [ -z "$listen" ]; then
  listen=127.0.0.1:${PORT:-8080}
  args+=(--listen "$listen")
fi
listen=${listen/#0.0.0.0:/127.0.0.1:}
listen=${listen/#\[::\]:/[::1]:}

cat <<EOF
Sample installation: $sample
Image list page:     $scheme://$listen/scripts/lumoweb.dll/ShowImage?id=10001
All sample ids:      $scheme://$listen/index.html
Stop with Ctrl-C.
EOF
exec "$build/lumohost" "${args[@]}" "$@"
