#!/usr/bin/env bash
# Builds lumoweb and runs every test. --asan: under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); --tsan: under ThreadSanitizer (build-tsan/);
# --fuzz: the libFuzzer targets, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), their corpora replayed and each run for a
# fixed number of executions from a fixed seed (fuzz/run.sh). The plain run also builds
# the Debian package (build/deb/) and tests it. LUMO_WERROR=ON in the environment (the CI
# builds) makes compiler warnings in our code errors.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

mode=${1:-}
case "$mode" in
  "") dir=build; sanitize="" ;;
  --asan) dir=build-asan; sanitize=address ;;
  --tsan) dir=build-tsan; sanitize=thread ;;
  --fuzz) dir=build-fuzz; sanitize=address ;;
  *) echo "usage: ./test.sh [--asan|--tsan|--fuzz]" >&2; exit 2 ;;
esac

if [ "$mode" = --fuzz ]; then
  # libclang-rt-14-dev holds the libFuzzer runtime; clang only recommends it.
  lumo_require_packages "${LUMO_BUILD_PACKAGES[@]}" "${LUMO_TEST_BUILD_PACKAGES[@]}" clang \
    libclang-rt-14-dev
  CC=clang CXX=clang++ cmake -S . -B "$dir" -Wno-dev -DLUMO_SANITIZE="$sanitize" -DLUMO_FUZZ=ON \
    -DLUMO_WERROR="${LUMO_WERROR:-OFF}" >/dev/null
  cmake --build "$dir" --target fuzz_targets -j"$(nproc)"
  export ASAN_OPTIONS=detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  exec fuzz/run.sh "$dir"
fi

# The test tools (scripts/deps.sh); chromium runs the browser checks and wrk the short soak
# test.
lumo_require_packages "${LUMO_BUILD_PACKAGES[@]}" "${LUMO_TEST_BUILD_PACKAGES[@]}" \
  "${LUMO_TEST_PACKAGES[@]}"
[ -z "$mode" ] && lumo_require_packages chromium wrk "${LUMO_PACKAGE_PACKAGES[@]}"
# npm fetches OpenSeadragon and the IIIF parsers that the zoom view and its tests use.
lumo_require_npm

lumo_build "$dir" -DLUMO_SANITIZE="$sanitize" -DLUMO_BUILD_TESTS=ON -DLUMO_BUILD_SAMPLE=ON \
  -DLUMO_WERROR="${LUMO_WERROR:-OFF}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Accesses inside system libraries, which are not built with ThreadSanitizer, are not
# judged: their locks are invisible to it. Our own code is judged in full.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp"
run=()
# ThreadSanitizer needs the narrower address layout it was built for.
[ "$mode" = --tsan ] && run=(setarch "$(uname -m)" -R)
"${run[@]}" ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"

# The package: built from a copy of the tree, checked without installing it.
if [ -z "$mode" ]; then
  echo "Building the Debian package"
  deb=$(scripts/package.sh "$dir/deb")
  # A build that fetched OpenSeadragon packages it (scripts/package.sh).
  openseadragon=$dir/web/node_modules/openseadragon/build/openseadragon
  [ -d "$openseadragon" ] || openseadragon=""
  python3 tests/package/test_package.py "$deb" "$dir/sample/store/10/10001.tif" \
    ${openseadragon:+"$openseadragon"}
fi
