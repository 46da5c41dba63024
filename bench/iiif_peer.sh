#!/usr/bin/env bash
# Load benchmark over loopback: the converter's IIIF image service (lumohost with pixconv.so)
# beside IIPImage (two FastCGI processes behind their own nginx), both serving the very same
# files, with the addresses OpenSeadragon builds from lumoweb's info.json. The files are made
# here: a scanned letter page (5100x6600 RGB at 600 dpi, text and a picture, LZW in strips
# of 16 rows), a tiled JPEG pyramid of it (libvips, tiles of 256) and a G4 fax page
# (1728x2200 at 200 dpi, one strip). Workloads, on each server:
#   cold open      a freshly started server (the files stay in the system's page cache),
#                  then in order info.json, the thumbnail (the "sizes" entry at or above 319
#                  wide) and the tiles of scale 8: wall time
#   warm tiles     every tile of scale 8, of scale 2 and of full resolution, 6 connections
#   full/1000,     a 1000-pixel-wide picture of the whole page, 6 connections
#   every tile     all tiles of every level, shuffled, with 8 and with 32 connections
# The warm workloads follow a warm-up pass over every address. wrk rotates over each list
# (bench/iiif_peer.lua); rounds alternate the servers, and each figure is the median of the
# rounds: CPU time a request from /proc (lumohost's with its decode workers'; IIPImage's
# FastCGI processes with nginx's master and workers, counting the requests still under way
# when wrk stops until the server is idle again), requests a second (the CPU time a second
# used while wrk ran over that cost: a few slow requests under way at the end skew wrk's
# own count in a run of seconds), wrk's p99 latency, and peak RSS (VmHWM).
# The pyramid runs on both servers; the striped scan and the fax page on lumoweb alone
# (IIPImage serves tiled TIFFs only: its answer is shown once), and the scan's list page
# picture link (pixconv.dll?filename=…&width=1000) as pictures a second.
#
#   bench/iiif_peer.sh [BUILD_DIR]        (default build/; built first when needed)
#   ROUNDS=3 COLD_ROUNDS=9 DURATION=3s WRK_THREADS=2 bench/iiif_peer.sh
#   QUICK=1 bench/iiif_peer.sh            (1 round of 2 s, for trying it)
#   LUMO_BENCH_DECODERS=in-process bench/iiif_peer.sh   (decodeworkers=0)
#   LUMO_BENCH_PEER=in-process bench/iiif_peer.sh       (the peer: lumoweb decoding in
#                                                         process, on every file)
#
# The goal runs give the converter tilecache=0 (an unknown key is ignored with a warning)
# and IIPImage MAX_IMAGE_CACHE_SIZE=0, so that every tile is made; when the converter knows
# the key, a second set runs the pyramid's warm workloads with both caches at their
# defaults. IIPImage gets lumoweb's JPEG quality (85). Everything listens on 127.0.0.1;
# about 9 minutes with the defaults on a machine of 2 cores (12 with the second set).
#
# With LUMO_BENCH_PEER=in-process the peer is a second lumohost whose converter decodes in
# its own process (decodeworkers=0) in place of IIPImage, on all three files (about 12
# minutes, 15 with the second set). Warm tiles come from decoded pages either way (no job
# reaches a worker), so their ratios show how far two runs of the same code differ on the
# machine: more ROUNDS narrow them.
#
# Exit status 2 when the set-up fails, 1 when a goal is missed (each is printed MET or
# MISSED), 0 otherwise. The goals: on each file the peer serves, lumoweb's rate at least
# the peer's and its CPU time a request at most the peer's on every workload (the cold
# open: its time at most the peer's), within 1.1x when the peer decodes in process; p99
# with 32 connections at most 1 s; on the striped scan, a cold open within 1.5 s, at
# most 5 ms CPU a warm scale-8 tile, at most 100 ms CPU for full/1000, of the decoded
# page, and at least 10 list page pictures a second.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

build=${1:-build}
if [ "${QUICK:-0}" = 1 ]; then
  rounds=${ROUNDS:-1} duration=${DURATION:-2s}
else
  rounds=${ROUNDS:-3} duration=${DURATION:-3s}
fi
# A cold open takes a second or two and varies more than a run of wrk: more rounds of it.
cold_rounds=${COLD_ROUNDS:-$((rounds * 3))}
wrk_threads=${WRK_THREADS:-2}
# LUMO_BENCH_DECODERS=in-process: the converter decodes in its own process.
lumo_decoders=""
[ "${LUMO_BENCH_DECODERS:-}" = in-process ] && lumo_decoders=$'decodeworkers=0\r\n'
# LUMO_BENCH_PEER=in-process: the peer is lumoweb decoding in process, not IIPImage.
case ${LUMO_BENCH_PEER:-iipimage} in
  iipimage) peer=iipimage ;;
  in-process) peer=inprocess ;;
  *) echo "iiif_peer: LUMO_BENCH_PEER is iipimage or in-process" >&2; exit 2 ;;
esac
helper=$PWD/bench/iiif_peer.py
lua=$PWD/bench/iiif_peer.lua
iipsrv=/usr/lib/iipimage-server/iipsrv.fcgi

lumo_require_packages "${LUMO_BUILD_PACKAGES[@]}" iipimage-server spawn-fcgi nginx wrk curl \
  python3 libvips-tools ghostscript libtiff-tools imagemagick
lumo_build "$build"
build=$(cd "$build" && pwd)

work=$(mktemp -d /tmp/lumo-iiif-peer.XXXXXX)
chmod 755 "$work"  # nginx's workers run as another user
declare -A lumo_pids=() lumo_ports=()  # of the lumohosts under way, by server name
iip_pids="" nginx_pid="" nginx_workers=""
cleanup() {
  local pid
  for pid in "${lumo_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  # shellcheck disable=SC2086 # the FastCGI processes' PIDs, one word each
  [ -n "$iip_pids" ] && kill $iip_pids 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "iiif_peer: $*" >&2; exit 2; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# --- The files ----------------------------------------------------------------------------

# A letter page: a heading, two columns of text, and room for a picture in the right one.
write_page_program() {
  cat > "$1" <<'EOF'
%!PS
/words [(the) (scanned) (document) (image) (archive) (page) (record) (of) (and) (to) (in)
  (viewer) (server) (contract) (invoice) (number) (date) (customer) (delivery) (with)
  (terms) (payment) (within) (thirty) (days) (from) (receipt) (signed) (office) (copy)] def
/seed 12345 def
/next-word { seed 1103515245 mul 12345 add 2147483647 and /seed exch def
             seed -16 bitshift words length mod words exch get } def
/Times-Bold findfont 28 scalefont setfont
72 740 moveto (Quarterly Report of the Document Archive) show
/Times-Roman findfont 10 scalefont setfont
[ [72 228] [318 222] ] {
  aload pop /width exch def /left exch def
  700 -12 90 {
    /y exch def
    y 400 gt y 180 lt or left 72 eq or {
      left y moveto
      { next-word dup stringwidth pop currentpoint pop add left width add gt { pop exit } if
        show ( ) show } loop
    } if
  } for
} forall
showpage
EOF
}

make_files() {
  local make=$work/make files=$work/files
  mkdir -p "$make" "$files"
  write_page_program "$make/page.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiff24nc -r600 -g5100x6600 \
    -sOutputFile="$make/text.tif" "$make/page.ps"
  # A photograph's stand-in: a plasma field over a gradient, blurred, with sensor noise.
  convert -size 1850x1800 -seed 7 plasma:sienna-skyblue -blur 0x3 \
    \( -size 1850x1800 gradient:'rgb(40,40,60)'-'rgb(230,210,180)' \) -compose overlay \
    -composite -attenuate 0.4 +noise Gaussian -alpha off -depth 8 -type TrueColor \
    "$make/photo.tif"
  vips insert "$make/text.tif" "$make/photo.tif" "$make/page.tif[strip]" 2650 3267
  tiffcp -c lzw -r 16 "$make/page.tif" "$files/scan.tif"
  vips tiffsave "$files/scan.tif" "$files/pyr.tif" --tile --pyramid --compression jpeg \
    --tile-width 256 --tile-height 256
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r200 -g1728x2200 -dMaxStripSize=0 \
    -sOutputFile="$files/fax.tif" "$make/page.ps"
  rm -rf "$make"
  chmod 644 "$files"/*
  grep -q 'Rows/Strip: 16' <<< "$(tiffinfo "$files/scan.tif" 2>&1)" || fail "no striped scan"
  grep -q 'Tile Width: 256' <<< "$(tiffinfo "$files/pyr.tif" 2>&1)" || fail "no pyramid"
  grep -q 'Rows/Strip: 2200' <<< "$(tiffinfo "$files/fax.tif" 2>&1)" || fail "no G4 page"
  sleep 1.1  # files younger than a second are decoded for the request at hand only
}

# --- The servers ----------------------------------------------------------------------------

# start_lumohost NAME SETTINGS: lumohost with the converter (from $work/NAME/, beside its
# pixconv.inf) and the settings of the set under way, then SETTINGS. wrk's connections all
# come from one address: --client-limit lets its 32 connections use every place inside the
# extension, as that many clients of their own would.
start_lumohost() {
  local name=$1 out=$work/$1/host.out pid
  printf 'getsource=%s/\r\nlogging=false\r\n%s%s' "$work/files" "$lumo_settings" "$2" \
    > "$work/$name/pixconv.inf"
  : > "$out"  # emptied here: the background shell opens it later
  "$build/lumohost" --listen 127.0.0.1:0 \
    --mount "/scripts/pixconv.dll=$work/$name/pixconv.so" --client-limit 32 \
    >> "$out" 2>> "$work/$name/host.err" &
  pid=$!
  lumo_pids[$name]=$pid
  for _ in $(seq 100); do
    if grep -q 'lumohost: ready$' "$out"; then
      lumo_ports[$name]=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$out")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name/host.err" >&2
  fail "lumohost ($name) did not start"
}

stop_lumohost() {
  local name=$1
  [ -n "${lumo_pids[$name]:-}" ] || return 0
  # shellcheck disable=SC2046 # PIDs, one word each
  note_rss "$name" $(pids "$name")
  kill "${lumo_pids[$name]}"
  wait "${lumo_pids[$name]}" 2>/dev/null || true
  unset "lumo_pids[$name]"
}

# lumoweb: the converter as configured (decode workers unless LUMO_BENCH_DECODERS says
# otherwise); inprocess: the converter decoding in its own process.
start_lumoweb() { start_lumohost lumoweb "$lumo_decoders"; }
stop_lumoweb() { stop_lumohost lumoweb; }
start_inprocess() { start_lumohost inprocess $'decodeworkers=0\r\n'; }
stop_inprocess() { stop_lumohost inprocess; }

# start_iipimage: two IIPImage FastCGI processes on one socket; nginx stays up across
# restarts.
start_iipimage() {
  local spawned
  spawned=$(env FILESYSTEM_PREFIX="$work/files/" JPEG_QUALITY=85 \
    ${iip_cache:+MAX_IMAGE_CACHE_SIZE=$iip_cache} \
    spawn-fcgi -s "$work/iipsrv.sock" -M 0666 -F 2 -- "$iipsrv")
  iip_pids=$(sed -n 's/.*PID: \([0-9][0-9]*\).*/\1/p' <<< "$spawned" | tr '\n' ' ')
  [ "$(wc -w <<< "$iip_pids")" = 2 ] || fail "spawn-fcgi: $spawned"
}

stop_iipimage() {
  local pid
  [ -n "$iip_pids" ] || return 0
  # shellcheck disable=SC2086 # PIDs, one word each
  note_rss iipimage $iip_pids "$nginx_pid" $nginx_workers
  # shellcheck disable=SC2086
  kill $iip_pids
  for pid in $iip_pids; do  # not this shell's children: wait until they are gone
    while [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
      sleep 0.05
    done
  done
  iip_pids=""
}

start_nginx() {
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
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /fcgi-bin/iipsrv.fcgi {
      include /etc/nginx/fastcgi_params;
      fastcgi_pass unix:$work/iipsrv.sock;
    }
  }
}
EOF
  nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/")" != 000 ] && break
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; fail "nginx did not start"; }
    sleep 0.1
  done
  nginx_workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')
}

# host SERVER, pids SERVER: where a server listens, and the processes its CPU time is
# charged to.
host() {
  if [ "$1" = iipimage ]; then echo "127.0.0.1:$nginx_port"; else echo "127.0.0.1:${lumo_ports[$1]}"; fi
}
pids() {
  if [ "$1" != iipimage ]; then
    # lumohost and its decode workers
    echo "${lumo_pids[$1]}" "$(pgrep -P "${lumo_pids[$1]}" | tr '\n' ' ')"
  else
    echo "$iip_pids $nginx_pid $nginx_workers"
  fi
}

# --- Measuring ------------------------------------------------------------------------------

cpu_ticks() {
  local total=0 pid stat
  for pid in "$@"; do
    read -r -a stat < "/proc/$pid/stat" || continue
    total=$((total + stat[13] + stat[14]))
  done
  echo "$total"
}

# note_rss SERVER PID...: the processes' peak resident memory (KiB, added up) for the
# report, which keeps the largest figure of each set, file and server.
note_rss() {
  local server=$1 pid total=0
  shift
  for pid in "$@"; do
    total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  printf '%s\t%s\t%s\t%s\n' "$runs" "$file" "$server" "$total" >> "$work/rss.tsv"
}

# record SERVER WORKLOAD RATE REQUESTS ERRORS NON2XX P99_MS CPU_MS WALL_MS
record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$runs" "$file" "$1" "$2" "$round" \
    "$3" "$4" "$5" "$6" "$7" "$8" "$9" >> "$work/results.tsv"
}

# wait_idle PID...: returns once the processes have used no CPU time for 0.1 s (or after a
# minute). A server goes on with the requests that wrk leaves unanswered at its end, and
# the next run must not share the machine with them.
wait_idle() {
  local last now
  last=$(cpu_ticks "$@")
  for _ in $(seq 600); do
    sleep 0.1
    now=$(cpu_ticks "$@")
    [ "$now" = "$last" ] && return 0
    last=$now
  done
}

# run SERVER WORKLOAD LIST CONNECTIONS: one bounded wrk run over a list of addresses. Its
# figures count every request wrk sent: the answered ones and the one each connection
# still had under way at the end, which the server finishes afterwards (slow ones, mostly:
# they are the ones still under way). The CPU time a request is the server's until it is
# idle again over those requests; the rate is the CPU time a second the server used while
# wrk ran over that cost (with quick requests, wrk's own rate).
run() {
  local server=$1 workload=$2 list=$work/urls/$file/$1-$3.txt connections=$4
  local threads=$((wrk_threads < connections ? wrk_threads : connections)) before during
  local seconds sent
  # shellcheck disable=SC2046 # PIDs, one word each
  before=$(cpu_ticks $(pids "$server"))
  read -r _ seconds requests errors _ non2xx p99 < <(
    wrk -t"$threads" -c"$connections" -d"$duration" --timeout 10s -s "$lua" \
      "http://$(host "$server")/" -- "$list" "$threads" | grep '^RESULT') ||
    fail "wrk gave no result for $list"
  # shellcheck disable=SC2046
  during=$(($(cpu_ticks $(pids "$server")) - before))
  # shellcheck disable=SC2046
  wait_idle $(pids "$server")
  sent=$((requests + connections))
  # shellcheck disable=SC2046
  read -r rate cpu < <(awk -v n="$sent" -v s="$seconds" -v during="$during" \
    -v ticks=$(($(cpu_ticks $(pids "$server")) - before)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (ticks == 0) ticks = during = 1
             printf "%.1f %.3f\n", n / s * during / ticks, ticks * 1000 / hz / n }')
  [ "$requests" -gt 0 ] || p99=-
  record "$server" "$workload" "$rate" "$requests" "$errors" "$non2xx" "$p99" "$cpu" -
}

# cold SERVER: the server started afresh, then the zoom view's first requests in order.
cold() {
  local list=$work/urls/$file/$1-cold.txt wall failed
  "stop_$1"
  "start_$1"
  read -r wall failed < <(python3 "$helper" seq "$(host "$1")" "$list")
  record "$1" cold - "$(wc -l < "$list")" 0 "$failed" - - "$wall"
}

# in_order ROUND SERVER...: the servers, turned round in even rounds.
in_order() {
  if [ $(($1 % 2)) = 0 ] && [ $# = 3 ]; then echo "$3 $2"; else echo "$2${3:+ $3}"; fi
}

# bench_file FILE SERVER...: the rounds of cold opens (in the goal runs), a warm-up pass
# over every address of the file, and the rounds of the warm workloads, the servers taking
# turns; the servers are stopped at the end, their peak memory noted for the file.
bench_file() {
  file=$1
  shift
  local server workload
  local workloads=("sf8 sf8 6" "sf2 sf2 6" "sf1 sf1 6" "full1000 full1000 6" "all8 all 8"
                   "all32 all 32")
  [ -e "$work/urls/$file/lumoweb-picture.txt" ] && workloads+=("picture picture 6")
  if [ "$runs" = uncached ]; then
    echo "  $file ($runs), at $SECONDS s: cold opens"
    for round in $(seq "$cold_rounds"); do
      for server in $(in_order "$round" "$@"); do cold "$server"; done
    done
  else
    for server in "$@"; do "stop_$server"; "start_$server"; done
  fi
  for server in "$@"; do
    python3 "$helper" seq "$(host "$server")" "$work/urls/$file/$server-warm.txt" > /dev/null
  done
  for round in $(seq "$rounds"); do
    echo "  $file ($runs), at $SECONDS s: round $round of $rounds"
    for workload in "${workloads[@]}"; do
      for server in $(in_order "$round" "$@"); do
        # shellcheck disable=SC2086 # the workload's name, list and connections
        run "$server" $workload
      done
    done
  done
  for server in "$@"; do "stop_$server"; done
}

# --- The addresses ------------------------------------------------------------------------

# prepare FILE SERVER...: the lists of addresses for FILE, from lumoweb's info.json (reached
# through the lookup of the list page's link), with each server's prefix (a lumohost's
# identifiers are the same on each: they share the stored files); and a check that every
# server answers a sample of them with images of the sizes asked for.
prepare() {
  local file=$1 path=$work/files/$1 folder=$work/urls/$1 info_url base server list prefix
  local lumo="127.0.0.1:${lumo_ports[lumoweb]}"
  shift
  mkdir -p "$folder"
  info_url=$(curl -s -o /dev/null -w '%{redirect_url}' \
    "http://$lumo/scripts/pixconv.dll/iiif/3/lookup?filename=$path&page=0")
  [ -n "$info_url" ] || fail "the lookup of $path leads nowhere"
  curl -sf -o "$folder/info.json" "$info_url" || fail "no info.json at $info_url"
  base=${info_url#http://"$lumo"}
  base=${base%/info.json}
  echo "$file: $(python3 "$helper" urls "$folder/info.json" "$folder")"
  cat "$folder/all.txt" "$folder/full1000.txt" > "$folder/warm.txt"
  local checked=()
  for server in "$@"; do
    if [ "$server" != iipimage ]; then prefix=$base; else prefix="/fcgi-bin/iipsrv.fcgi?IIIF=/$file"; fi
    for list in cold sf1 sf2 sf8 full1000 all warm; do
      sed "s|^|$prefix|" "$folder/$list.txt" > "$folder/$server-$list.txt"
    done
    checked+=("$(host "$server")" "$prefix")
  done
  python3 "$helper" check "$folder/info.json" "$folder/sample.txt" "${checked[@]}" ||
    fail "the servers do not answer $file alike"
}

# prepare_picture SERVER...: the list page's picture link of the scan, as the viewer's
# redirect form asks for it, on each of these lumohosts.
prepare_picture() {
  local folder=$work/urls/scan.tif picture server
  picture="/scripts/pixconv.dll?filename=$work/files/scan.tif&page=0&width=1000"
  for server in "$@"; do
    if [ "$(curl -s -o "$work/picture.png" -w '%{http_code} %{content_type}' \
            "http://$(host "$server")$picture")" != "200 image/png" ] ||
       [ "$(vipsheader -f width "$work/picture.png")" != 1000 ]; then
      fail "no 1000-pixel-wide picture at $picture ($server)"
    fi
    echo "$picture" > "$folder/$server-picture.txt"
    echo "$picture" >> "$folder/$server-warm.txt"
  done
}

# --- The run ------------------------------------------------------------------------------

echo "Making the files (scan, pyramid, fax page) in $work"
make_files
# The peer serves the pyramid; in process, the files in strips too (IIPImage cannot).
lumohosts=(lumoweb) striped=(lumoweb)
[ "$peer" = inprocess ] && lumohosts+=(inprocess) striped+=(inprocess)
for server in "${lumohosts[@]}"; do
  mkdir -p "$work/$server"
  cp "$build/pixconv.so" "$build/pixconv-decoder" "$work/$server/"
done
[ "$peer" = iipimage ] && start_nginx
# The goal runs; the servers' peak memory while the addresses are checked is left out.
runs=uncached file=checks round=0 iip_cache=0 lumo_settings=$'tilecache=0\r\n'
for server in lumoweb "$peer"; do "start_$server"; done
check=$("$build/lumohost" --check --mount "/scripts/pixconv.dll=$work/lumoweb/pixconv.so" 2>&1) ||
  fail "lumohost --check: $check"
if grep -q 'unknown key "tilecache"' <<< "$check"; then
  tilecache_known=no
  echo "The converter does not know tilecache (ignored with a warning): one set of runs"
else
  tilecache_known=yes
fi
prepare pyr.tif lumoweb "$peer"
prepare scan.tif "${striped[@]}"
prepare fax.tif "${striped[@]}"
prepare_picture "${striped[@]}"
if [ "$peer" = iipimage ]; then
  for tiff in scan.tif fax.tif; do
    echo "IIPImage on the $tiff (in strips): $(curl -s -w ' (%{http_code})' \
      "http://127.0.0.1:$nginx_port/fcgi-bin/iipsrv.fcgi?IIIF=/$tiff/info.json")"
  done
  peer_version="IIPImage $(dpkg-query -W -f='${Version}' iipimage-server), 2 FastCGI processes,"
  peer_version+=" nginx $(nginx -v 2>&1 | sed 's/.*\///')"
else
  peer_version="the peer decoding in process (decodeworkers=0)"
fi

echo "wrk: $rounds rounds of $duration a run, $wrk_threads threads, loopback; $(nproc) CPUs;" \
  "$("$build/lumohost" --version | sed -n 1p); $peer_version"
for server in lumoweb "$peer"; do "stop_$server"; done
bench_file pyr.tif lumoweb "$peer"
bench_file scan.tif "${striped[@]}"
bench_file fax.tif "${striped[@]}"
if [ "$tilecache_known" = yes ]; then
  runs=cached iip_cache="" lumo_settings=""
  bench_file pyr.tif lumoweb "$peer"
fi
python3 "$helper" report "$work/results.tsv" "$work/rss.tsv" "$work/urls" "$tilecache_known" \
  "$peer"
