#!/usr/bin/env bash
# Load benchmark over loopback: lumohost answering the information page ("/info", no disk
# work) and the image list page of an id with three stored files (a 10-page TIFF, a 1-page
# TIFF and a picture) in folders of 20 and of 3,000 files, against nginx serving the very
# same bytes as static files; then the page converter answering two picture links of a
# sample list page (a thumbnail and a full-size page). wrk drives every run with the same
# connections and duration, in rounds that alternate the host and nginx, so that a
# machine whose speed drifts treats all alike; the script prints the rates, their ratio
# (medians of the rounds), the CPU time each answer took, socket errors and answers
# outside 2xx.
#
#   bench/http.sh [BUILD_DIR]        (default build/; built first when needed)
#   DURATION=4s ROUNDS=3 CONNECTIONS=32 WRK_THREADS=2 LIST_ID=10001 bench/http.sh
#
# Everything listens on 127.0.0.1 only and each run is bounded by DURATION. The host
# serves the sample installation's files with logging off, as a production site runs.
# Exit status 1 when the host misses a mark: on "/info" at least half of nginx's rate; on
# both list pages at least 0.3 of nginx's rate, the two rates within 15% of each other;
# no errors and no answers outside 2xx anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

build=${1:-build}
duration=${DURATION:-4s}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-32}
wrk_threads=${WRK_THREADS:-2}
list_id=${LIST_ID:-10001}

lumo_require_packages "${LUMO_BUILD_PACKAGES[@]}" wrk nginx curl python3 libtiff-tools
lumo_build "$build"
build=$(cd "$build" && pwd)
sample=$build/sample

work=$(mktemp -d /tmp/lumo-http-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers run as another user
host_pid=""
nginx_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The installation: copies of the sample's libraries and template (an extension reads its
# settings beside its own file, whichever way a link is resolved), with logging off.
mkdir -p "$work/scripts" "$work/www"
cp -r "$sample/scripts/lumoweb.so" "$sample/scripts/pixconv.so" "$sample/scripts/_templates" \
  "$work/scripts/"
sed 's/^logging=.*/logging=false/' "$sample/scripts/pixconv.inf" > "$work/scripts/pixconv.inf"
mounts=(--mount "/scripts/lumoweb.dll=$work/scripts/lumoweb.so"
        --mount "/scripts/pixconv.exe=$work/scripts/pixconv.so"
        --mount "/scripts/pixconv.dll=$work/scripts/pixconv.so")

# The list pages' stores: folder "12/" holds the id 12345's three files (TIFF pages taken
# from the sample's) among others, 20 or 3,000 files in all. They are left alone for over a
# second before they are read, as a store normally is.
tiffs=$sample/store/10
tiffcp "$tiffs/10001.tif" "$tiffs/10001.tif" "$tiffs/10002.tif" "$tiffs/10002.tif" "$work/ten.tif"
tiffcp "$tiffs/10001.tif,0" "$work/one.tif"
[ "$(tiffinfo "$work/ten.tif" 2>/dev/null | grep -c 'Image Width')" = 10 ] ||
  { echo "could not make the 10-page TIFF" >&2; exit 2; }
for files in 20 3000; do
  folder=$work/store$files/12
  mkdir -p "$folder"
  cp "$work/ten.tif" "$folder/12345.tif"
  cp "$work/one.tif" "$folder/12345_b.tif"
  cp "$sample/store/10/10002.png" "$folder/12345.png"
  (cd "$folder" && seq -f '2%06g.jpg' 1 $((files - 3)) | xargs touch)
done
sleep 1.1

host_port=$(free_port)
# wrk's connections all come from one address: --client-limit lets them use every place,
# as that many clients of their own would.
"$build/lumohost" --listen "127.0.0.1:$host_port" --docroot "$sample/docroot" "${mounts[@]}" \
  --client-limit 32 > "$work/host.out" 2> "$work/host.err" &
host_pid=$!
for _ in $(seq 100); do
  grep -q 'lumohost: ready$' "$work/host.out" && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err" >&2; exit 2; }
  sleep 0.1
done

# The pages as the host makes them, saved for nginx. The list page names the host in its
# links, so it is taken with the Host header that wrk sends.
info_path=/scripts/lumoweb.dll/info
list20_path="/scripts/lumoweb.dll/ShowImage?id=12345&ptn=**&src=$work/store20/"
list3000_path="/scripts/lumoweb.dll/ShowImage?id=12345&ptn=**&src=$work/store3000/"
sample_path="/scripts/lumoweb.dll/ShowImage?id=$list_id"
curl -sf -o "$work/www/info.html" "http://127.0.0.1:$host_port$info_path"
curl -sf -o "$work/www/list20.html" "http://127.0.0.1:$host_port$list20_path"
curl -sf -o "$work/www/list3000.html" "http://127.0.0.1:$host_port$list3000_path"
curl -sf -o "$work/sample.html" "http://127.0.0.1:$host_port$sample_path"
for files in 20 3000; do
  [ "$(grep -c '^ URLArray\[' "$work/www/list$files.html")" = 12 ] ||
    { echo "the list page of $files files does not have 12 entries" >&2; exit 2; }
done

# picture_link N: the list page's link for its entry N, with "<" and ">" escaped as a
# browser sends them; empty when there is no such entry.
picture_link() {
  sed -n "s/^ URLArray\[$1\] = \"\([^\"]*\)\".*/\1/p" "$work/sample.html" |
    sed 's/</%3C/g; s/>/%3E/g'
}
# The first entry as the viewer's thumbnail strip asks for it, and the second at full size
# (for id 10001: page 1, a 1728x2200 CCITT G4 page at 200 dpi, sent as 1-bit PNG).
thumb_url="$(picture_link 0)&width=120"
page_url=$(picture_link 1)
[ -n "$page_url" ] || page_url=$(picture_link 0)
for url in "$thumb_url" "$page_url"; do
  [ "$(curl -sf -o /dev/null -w '%{content_type}' "$url")" = image/png ] ||
    { echo "no picture from the converter at $url" >&2; cat "$work/host.err" >&2; exit 2; }
done

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/info.html")" != 000 ] &&
    break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; exit 2; }
  sleep 0.1
done
cmp -s "$work/www/info.html" <(curl -sf "http://127.0.0.1:$nginx_port/info.html") ||
  { echo "nginx does not serve the saved page" >&2; exit 2; }

# wrk counts only 4xx and 5xx as failures; this script counts every answer outside 2xx and
# prints one line of totals.
cat > "$work/count.lua" <<'EOF'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) non2xx = 0 end
function response(status, headers, body)
  if status < 200 or status > 299 then non2xx = non2xx + 1 end
end
function done(summary, latency, requests)
  local non2xx = 0
  for _, thread in ipairs(threads) do non2xx = non2xx + thread:get("non2xx") end
  local e = summary.errors
  io.write(string.format("RESULT %.1f %d %d %d %d %.2f\n",
    summary.requests / (summary.duration / 1e6), summary.requests,
    e.connect + e.read + e.write + e.timeout, e.timeout, non2xx,
    latency:percentile(99) / 1000))
end
EOF

# cpu_ticks PID...: the processes' CPU time (user and system) in clock ticks.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# run NAME URL [PID...]: one bounded run (after a short warm-up when warm is empty); sets
# rate, requests, errors, timeouts, non2xx, p99 (ms) and cpu, the CPU time of the given
# processes per answer in microseconds.
run() {
  local name=$1 url=$2
  shift 2
  [ -n "${warm:-}" ] || wrk -t"$wrk_threads" -c"$connections" -d2s "$url" > /dev/null
  local before
  before=$(cpu_ticks "$@")
  read -r _ rate requests errors timeouts non2xx p99 < <(
    wrk -t"$wrk_threads" -c"$connections" -d"$duration" -s "$work/count.lua" "$url" | grep '^RESULT')
  cpu=$(python3 -c "print(f'{($(cpu_ticks "$@") - $before) * 1e6 / $(getconf CLK_TCK) / max($requests, 1):.1f}')")
  printf '%-26s %12s %10s %8s %8s %9s %8s\n' "$name" "$rate" "$requests" "$errors" "$non2xx" "$p99" "$cpu"
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

# The host's process and nginx's workers, whose CPU time each answer is charged.
nginx_workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')

echo "wrk: $connections connections, $wrk_threads threads, $rounds rounds of $duration per run," \
  "loopback; nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(nproc) CPUs; the host's logging off"
echo "Each round runs every page on the host and then on nginx; a page's figures are the" \
  "medians of its rounds."
printf '%-26s %12s %10s %8s %8s %9s %8s\n' "" "requests/s" "requests" "errors" "non-2xx" "p99 ms" \
  "CPU us"
pages=(info list20 list3000)
declare -A paths=([info]=$info_path [list20]=$list20_path [list3000]=$list3000_path)
declare -A host_rates nginx_rates host_cpus nginx_cpus host_errors host_non2xx
warm=
for _ in $(seq "$rounds"); do
  for page in "${pages[@]}"; do
    run "lumohost $page" "http://127.0.0.1:$host_port${paths[$page]}" "$host_pid"
    host_rates[$page]+=" $rate" host_cpus[$page]+=" $cpu"
    host_errors[$page]=$((${host_errors[$page]:-0} + errors))
    host_non2xx[$page]=$((${host_non2xx[$page]:-0} + non2xx))
    # shellcheck disable=SC2086 # the workers' PIDs, one word each
    run "nginx $page (static copy)" "http://127.0.0.1:$nginx_port/$page.html" $nginx_workers
    nginx_rates[$page]+=" $rate" nginx_cpus[$page]+=" $cpu"
  done
  warm=yes
done

status=0
declare -A rates cpus
for page in "${pages[@]}"; do
  # shellcheck disable=SC2086 # the lists of figures, one word each
  host_rate=$(median ${host_rates[$page]}) rate=$(median ${nginx_rates[$page]})
  # shellcheck disable=SC2086
  rates[$page]=$host_rate cpus[$page]=$(median ${host_cpus[$page]})
  ratio=$(python3 -c "print(f'{$host_rate / $rate:.2f}')")
  # shellcheck disable=SC2086
  echo "  $page: lumohost / nginx = $ratio ($host_rate / $rate requests/s; CPU per answer:" \
    "lumohost ${cpus[$page]} us, nginx $(median ${nginx_cpus[$page]}) us)"
  if [ $page = info ]; then floor=0.5; else floor=0.3; fi
  if python3 -c "import sys; sys.exit(0 if $host_rate >= $floor * $rate else 1)" &&
     [ "${host_errors[$page]}" = 0 ] && [ "${host_non2xx[$page]}" = 0 ]; then
    echo "  $page: at least ${floor}x nginx, no errors, no answers outside 2xx: met"
  else
    echo "  $page: at least ${floor}x nginx, no errors, no answers outside 2xx: NOT met"
    status=1
  fi
done
spread=$(python3 -c "a, b = ${rates[list20]}, ${rates[list3000]}; print(f'{abs(a - b) / max(a, b):.2f}')")
cpu_spread=$(python3 -c "a, b = ${cpus[list20]}, ${cpus[list3000]}; print(f'{abs(a - b) / max(a, b):.2f}')")
if python3 -c "import sys; sys.exit(0 if $spread <= 0.15 else 1)"; then
  echo "  list pages of 20 and 3,000 files within 15% of each other ($spread; CPU $cpu_spread): met"
else
  echo "  list pages of 20 and 3,000 files within 15% of each other ($spread; CPU $cpu_spread): NOT met"
  status=1
fi
warm=
for picture in thumb page; do
  if [ $picture = thumb ]; then url=$thumb_url; else url=$page_url; fi
  run "pixconv $picture" "$url" "$host_pid"
  echo "  pixconv $picture: ${url#*getImage\?}" | sed 's/&Security=[^&]*//'
  if [ "$errors" = 0 ] && [ "$non2xx" = 0 ]; then
    echo "  pixconv $picture: no errors, no answers outside 2xx: met"
  else
    echo "  pixconv $picture: no errors, no answers outside 2xx: NOT met"
    status=1
  fi
done
exit $status
