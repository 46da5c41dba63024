-- wrk script of bench/iiif_peer.sh: asks for the paths listed in a file, one a line, in
-- turn, each thread starting at its own place in the list, and prints one line of totals:
--   RESULT <seconds> <answers> <socket errors> <timeouts> <answers outside 2xx> <p99 ms>
--   wrk -s bench/iiif_peer.lua http://127.0.0.1:PORT/ -- PATH_LIST THREADS
local threads = {}

function setup(thread)
  thread:set("place", #threads)
  table.insert(threads, thread)
end

function init(args)
  paths = {}
  for line in io.lines(args[1]) do
    if line ~= "" then table.insert(paths, line) end
  end
  if #paths == 0 then error("no paths in " .. args[1]) end
  next_path = math.floor(place * #paths / tonumber(args[2])) + 1
  non2xx = 0
end

function request()
  local path = paths[next_path]
  next_path = next_path % #paths + 1
  return wrk.format("GET", path)
end

function response(status, headers, body)
  if status < 200 or status > 299 then non2xx = non2xx + 1 end
end

function done(summary, latency, requests)
  local outside = 0
  for _, thread in ipairs(threads) do outside = outside + thread:get("non2xx") end
  local e = summary.errors
  io.write(string.format("RESULT %.3f %d %d %d %d %.2f\n",
    summary.duration / 1e6, summary.requests,
    e.connect + e.read + e.write + e.timeout, e.timeout, outside,
    latency:percentile(99) / 1000))
end
