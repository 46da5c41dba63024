#!/usr/bin/env bash
# Soak test: the sample installation under sustained load. wrk keeps 64 connections busy
# for 60 s with a mix of list pages, information pages, converter pictures with and
# without "width", static files and a share of malformed requests, while the host's
# resident memory is sampled every second. Then a burst of 64 requests at once against
# the 32 places of --threads. The host allows more connections per address than wrk opens,
# and lets that one address use every place (--client-limit), as many clients would.
#
#   bench/soak.sh [BUILD_DIR]            (default build/; built first)
#   DURATION=120 CONNECTIONS=64 bench/soak.sh
#   bench/soak.sh --short BUILD_DIR      10 s, answers only (the plain suite runs this)
#
# Pass: no socket errors; no 5xx except the error pages of the malformed requests; no
# sample of the resident memory in the last half more than 5% above its value at the half
# (no growth; that value is the median of the five samples around the half, so that one
# sample caught in a burst of picture decoding does not decide; a fall is buffers handed
# back, not a leak, and is only reported);
# "/index.html" answered within 1 s after the load stops; every request of the burst
# answered with 200. --short checks the answers only: no memory or timing criteria.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

short=false
if [ "${1:-}" = --short ]; then
  short=true
  shift
fi
build=${1:-build}
duration=${DURATION:-60}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-2}
threads=32
if $short; then
  duration=10
else
  lumo_require_packages "${LUMO_BUILD_PACKAGES[@]}" wrk curl python3
  lumo_build "$build"
fi
build=$(cd "$build" && pwd)
sample=$build/sample

work=$(mktemp -d /tmp/lumo-soak.XXXXXX)
host_pid=""
sampler_pid=""
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null && wait "$sampler_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
base=http://127.0.0.1:$port

# The installation as the sample has it (logging on: the activity log must stay within
# its cap), with copies of the libraries so that a rebuild never touches them.
mkdir -p "$work/scripts"
cp -r "$sample/scripts/lumoweb.so" "$sample/scripts/pixconv.so" "$sample/scripts/pixconv-decoder" \
  "$sample/scripts/_templates" \
  "$sample/scripts/pixconv.inf" "$work/scripts/"
# The host runs in the work folder with core dumps on, so that a crash leaves its core
# there for the backtrace below.
ulimit -c unlimited 2>/dev/null || true
(cd "$work" && exec "$build/lumohost" --listen "127.0.0.1:$port" --docroot "$sample/docroot" \
  --mount "/scripts/lumoweb.dll=$work/scripts/lumoweb.so" \
  --mount "/scripts/pixconv.exe=$work/scripts/pixconv.so" \
  --mount "/scripts/pixconv.dll=$work/scripts/pixconv.so" \
  --threads "$threads" --max-connections-per-ip $((connections * 2)) --client-limit "$threads" \
  > "$work/host.out" 2> "$work/host.err") &
host_pid=$!
for _ in $(seq 100); do
  grep -q 'lumohost: ready$' "$work/host.out" && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err" >&2; exit 2; }
  sleep 0.1
done

# Two picture links from the list page, with "<" and ">" escaped as a browser sends them.
list_path="/scripts/lumoweb.dll/ShowImage?id=10001"
curl -sf -o "$work/list.html" "$base$list_path"
picture_path() {
  sed -n "s/^ URLArray\[$1\] = \"\([^\"]*\)\".*/\1/p" "$work/list.html" |
    sed 's/</%3C/g; s/>/%3E/g; s|^https\?://[^/]*||'
}
thumb=$(picture_path 0)
page=$(picture_path 1)
[ -n "$thumb" ] && [ -n "$page" ] || { echo "no picture links on the list page" >&2; exit 2; }

# The mix, one path a line; "!" marks a malformed request and what it sends. wrk's
# threads go through the list each from its own place. A malformed query ("%zz") gets
# the extension's error page, a 500 that names the decoding error; the others get 4xx.
cat > "$work/mix.txt" <<EOF_MIX
$list_path
/scripts/lumoweb.dll/ShowImage?id=10002
/scripts/lumoweb.dll/ShowImage?id=99999
/scripts/lumoweb.dll/info
$thumb&width=120
$page
$thumb&width=300
/index.html
/images/nopic.png
$list_path
/scripts/lumoweb.dll/info
/index.html
!/scripts/lumoweb.dll/ShowImage?id=%zz
!/../../etc/passwd
!/scripts/lumoweb.dll/ShowImage?id=..%2F..%2Fetc
!host /index.html
EOF_MIX
cat > "$work/soak.lua" <<'EOF_LUA'
local threads = {}
function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end
function init(args)
  requests = {}
  for line in io.lines(os.getenv("SOAK_MIX")) do
    if line:sub(1, 6) == "!host " then
      table.insert(requests, wrk.format("GET", line:sub(7), {Host = "bad host!"}))
    elseif line:sub(1, 1) == "!" then
      table.insert(requests, wrk.format("GET", line:sub(2)))
    else
      table.insert(requests, wrk.format("GET", line))
    end
  end
  next_request = id * 5
  ok, redirects, client_errors, expected_5xx, other_5xx = 0, 0, 0, 0, 0
end
function request()
  next_request = next_request % #requests + 1
  return requests[next_request]
end
function response(status, headers, body)
  if status >= 500 then
    if body:find("Error decoding URL", 1, true) or body:find("Invalid URL encoded", 1, true) then
      expected_5xx = expected_5xx + 1
    else
      other_5xx = other_5xx + 1
    end
  elseif status >= 400 then client_errors = client_errors + 1
  elseif status >= 300 then redirects = redirects + 1
  else ok = ok + 1 end
end
function done(summary, latency, requests)
  local t = {ok = 0, redirects = 0, client_errors = 0, expected_5xx = 0, other_5xx = 0}
  for _, thread in ipairs(threads) do
    for name, _ in pairs(t) do t[name] = t[name] + thread:get(name) end
  end
  local e = summary.errors
  io.write(string.format("RESULT %d %.1f %d %d %d %d %d %d %.1f\n", summary.requests,
    summary.requests / (summary.duration / 1e6), e.connect + e.read + e.write + e.timeout,
    t.ok, t.redirects, t.client_errors, t.expected_5xx, t.other_5xx,
    latency:percentile(99) / 1000))
end
EOF_LUA

# Resident memory in KiB, once a second, as "SECOND KIB" lines.
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status"; }
(for ((s = 1; s <= duration; s++)); do sleep 1; echo "$s $(rss)"; done) > "$work/rss.txt" &
sampler_pid=$!
# A host that dies under the load leaves wrk without a result: the checks below then say so
# and show why.
requests=0 rate=0 errors=0 ok=0 redirects=0 client_errors=0 expected_5xx=0 other_5xx=0 p99=0
read -r _ requests rate errors ok redirects client_errors expected_5xx other_5xx p99 < <(
  SOAK_MIX=$work/mix.txt wrk -t"$wrk_threads" -c"$connections" -d"${duration}s" --timeout 10s \
    -s "$work/soak.lua" "$base/" | grep '^RESULT') || true
wait "$sampler_pid" || true
sampler_pid=""
index_status=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 5 "$base/index.html")

# The burst: 64 list pages at once, each on its own connection.
burst_urls=()
for _ in $(seq "$connections"); do burst_urls+=("$base$list_path"); done
burst_ok=$(curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max "$connections" \
  -o /dev/null -w '%{http_code}\n' "${burst_urls[@]}" | grep -c '^200$' || true)

status=0
check() {  # check DESCRIPTION CONDITION...
  local description=$1
  shift
  if "$@"; then echo "  met:     $description"; else echo "  NOT met: $description"; status=1; fi
}
echo "soak: $connections connections for ${duration} s, --threads $threads, $(nproc) CPUs"
echo "  requests $requests ($rate/s), socket errors $errors, p99 ${p99} ms"
echo "  answers: 2xx $ok, 3xx $redirects, 4xx $client_errors," \
  "5xx of malformed requests $expected_5xx, other 5xx $other_5xx"
check "no socket errors" [ "$errors" = 0 ]
check "no 5xx but the malformed requests' error pages" [ "$other_5xx" = 0 ]
check "every kind of answer seen" [ "$ok" -gt 0 -a "$client_errors" -gt 0 -a "$expected_5xx" -gt 0 ]
check "the host still runs" kill -0 "$host_pid"
if ! kill -0 "$host_pid" 2>/dev/null; then
  echo "  the host's last lines:"; tail -n 20 "$work/host.err" | sed 's/^/    /'
  for core in "$work"/core*; do
    [ -f "$core" ] && command -v gdb >/dev/null &&
      gdb -batch -ex 'thread apply all bt 12' "$build/lumohost" "$core" 2>&1 | grep -E '^(Thread|#)' | head -n 80
  done
fi
read -r index_code index_time <<< "$index_status"
echo "  /index.html after the load: $index_code in ${index_time} s"
echo "  burst: $burst_ok of $connections list pages answered with 200"
check "every request of the burst answered" [ "$burst_ok" = "$connections" ]
if $short; then
  check "/index.html answered after the load" [ "$index_code" = 200 ]
else
  check "/index.html answered within 1 s after the load" \
    python3 -c "import sys; sys.exit(0 if '$index_code' == '200' and $index_time <= 1 else 1)"
  half=$((duration / 2))
  memory_ok=0
  python3 - "$work/rss.txt" "$half" > "$work/memory.txt" <<'EOF_PY' || memory_ok=1
import sys
samples = {int(s): int(k) for s, k in (line.split() for line in open(sys.argv[1]) if len(line.split()) == 2)}
half = int(sys.argv[2])
at_half = sorted(samples[s] for s in range(half - 2, half + 3) if s in samples)[2]
late = [samples[s] for s in sorted(samples) if s > half]
rise, fall = max(late) / at_half - 1, 1 - min(late) / at_half
curve = " ".join(f"{s}s:{samples[s] // 1024}" for s in sorted(samples) if s % 5 == 0 or s == 1)
print(f"  resident memory (MiB) {curve}")
print(f"  at {half} s {at_half} KiB; last half {min(late)} to {max(late)} KiB, "
      f"largest rise {rise:.1%}, largest fall {fall:.1%}")
sys.exit(0 if rise <= 0.05 else 1)
EOF_PY
  cat "$work/memory.txt"
  check "resident memory of the last half at most 5% above its value at the half" [ "$memory_ok" = 0 ]
fi
exit $status
