#!/usr/bin/env bash
# The fuzz targets as CI runs them: each target's corpus replayed input by input, then a
# fixed number of executions from a fixed seed (the same inputs every time, about 20 s
# each on the CI machine), with -timeout=5 and -rss_limit_mb=2048. Any crash, leak,
# sanitizer report, failed property or timeout fails the run; the input that did it is
# kept in BUILD_DIR/fuzz/artifacts/. New inputs the run finds go to a scratch folder,
# never into the repository's corpora.
#
#   fuzz/run.sh [BUILD_DIR] [TARGET...]     (default build-fuzz/, every target)
#
# Built by "./test.sh --fuzz", which calls this; see fuzz/README.md for long runs by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(cd "${1:-build-fuzz}" && pwd)
shift || true

# target  dictionary  executions
targets=(
  "field_list     field_list     300000"
  "security_code  security_code  150000"
  "path_mask      path_mask      120000"
  "page_template  page_template  30000"
  "list_page      list_page      12000"
  "host_request   host_request   120000"
  "config_file    config_file    150000"
  "getinfo        tiff           100000"
  "converter      tiff           30000"
  "iiif_request   iiif_request   200000"
)

artifacts=$build/fuzz/artifacts
scratch=$(mktemp -d /tmp/lumo-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

status=0
for line in "${targets[@]}"; do
  read -r name dict runs <<< "$line"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  program=$build/fuzz/fuzz_$name
  corpus=$repo/fuzz/corpus/$name
  options=(-timeout=5 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-")
  log=$scratch/$name.log
  if ! "$program" "${options[@]}" "$corpus"/* > "$log" 2>&1; then
    echo "fuzz_$name: a corpus input fails" >&2
    tail -n 40 "$log" >&2
    status=1
    continue
  fi
  mkdir -p "$scratch/$name"
  start=$SECONDS
  if "$program" "${options[@]}" -seed=1 -runs="$runs" -dict="$repo/fuzz/dict/$dict.dict" \
      -print_final_stats=1 "$scratch/$name" "$corpus" > "$log" 2>&1; then
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz_$name: corpus replayed ($(ls "$corpus" | wc -l) inputs), $runs executions" \
      "in $((SECONDS - start)) s ($rate/s): clean"
  else
    echo "fuzz_$name: FINDING after $((SECONDS - start)) s; input kept in $artifacts/" >&2
    grep -aE 'ERROR|SUMMARY|property failed|runtime error' "$log" | head -n 20 >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
