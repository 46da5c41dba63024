#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree, so that the tree stays as it
# is: scripts/package.sh [DIR] leaves lumoweb_VERSION_ARCH.deb in DIR (default
# build/deb/) and prints its path. The copy and its build folder are kept in DIR, so
# later runs compile only what changed. Needs the packages of LUMO_PACKAGE_PACKAGES
# and LUMO_BUILD_PACKAGES (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/deb}")
src=$out/lumoweb
mkdir -p "$src"

# The sources as they are now, with their times, so that make sees what changed; files
# gone from the tree go from the copy too.
rm -rf "$src.new"
mkdir "$src.new"
tar -C . --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./debian/lumoweb \
  --exclude=./debian/debhelper-build-stamp --exclude=./debian/files --exclude='./debian/*.substvars' \
  --exclude=./debian/.debhelper -cf - . | tar -C "$src.new" -xpf -
# The package build never downloads: the zoom view's OpenSeadragon goes into the package
# when the build folder that holds DIR has fetched it (or the tree holds web/node_modules).
fetched=$(dirname "$out")/web/node_modules/openseadragon
if [ -d "$fetched/build/openseadragon" ] && [ ! -e "$src.new/web/node_modules/openseadragon" ]; then
  mkdir -p "$src.new/web/node_modules"
  cp -a "$fetched" "$src.new/web/node_modules/"
fi
[ -d "$src/build-deb" ] && mv "$src/build-deb" "$src.new/"
rm -rf "$src"
mv "$src.new" "$src"

rm -f "$out"/lumoweb_*.deb "$out"/lumoweb-dbgsym_*.deb "$out"/lumoweb_*.buildinfo \
  "$out"/lumoweb_*.changes
(cd "$src" && dpkg-buildpackage -us -uc -b -nc -j"$(nproc)" >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
ls "$out"/lumoweb_*.deb
