"""The parts of bench/iiif_peer.sh that are easier to say in Python.

  iiif_peer.py urls INFO_JSON DIR          the addresses a zoom view asks for, as lists in DIR
  iiif_peer.py seq HOST:PORT LIST          fetches LIST's paths in order on one connection
  iiif_peer.py check INFO_JSON SAMPLE HOST:PORT PREFIX [HOST:PORT PREFIX]
                                           every server answers 200 with images of one size
  iiif_peer.py report RESULTS RSS DIR yes|no iipimage|inprocess
                                           the tables and the goals (whether the converter
                                           knows tilecache; the peer); exit status 1 when
                                           one is missed

The tile addresses are those OpenSeadragon builds from an image service's info.json
(IIIFTileSource.getTileUrl): one level a power of two up to the largest scale factor, the
level sizes from "sizes" when it lists one per level, else rounded up.
"""
import http.client
import json
import math
import os
import random
import statistics
import struct
import sys
import time

THUMBNAIL_WIDTH = 319  # the thumbnail the viewer's list page shows beside the zoom view
COLD_SCALE = 8         # the level a zoom view opens a letter page at


def level_sizes(info, max_level):
    sizes = sorted(info.get("sizes", []), key=lambda s: s["width"])
    if len(sizes) not in (max_level, max_level + 1):
        return None
    listed = [(s["width"], s["height"]) for s in sizes]
    return listed + [(info["width"], info["height"])] if len(sizes) == max_level else listed


def tile_paths(info):
    """{scale factor: [path after the identifier, ...]} for every level, in rows."""
    width, height = info["width"], info["height"]
    tiles = info["tiles"][0]
    tile_w, tile_h = tiles["width"], tiles.get("height", tiles["width"])
    max_level = round(math.log2(max(tiles["scaleFactors"])))
    listed = level_sizes(info, max_level)
    levels = {}
    for level in range(max_level + 1):
        scale = 0.5 ** (max_level - level)
        level_w, level_h = listed[level] if listed else (math.ceil(width * scale),
                                                         math.ceil(height * scale))
        region_w, region_h = round(tile_w / scale), round(tile_h / scale)
        paths = []
        for y in range(math.ceil(level_h / tile_h)):
            for x in range(math.ceil(level_w / tile_w)):
                paths.append(tile_path(info, (x, y), (level_w, level_h), (tile_w, tile_h),
                                       (region_w, region_h)))
        levels[2 ** (max_level - level)] = paths
    return levels


def tile_path(info, place, level, tile, region):
    width, height = info["width"], info["height"]
    if level[0] < tile[0] and level[1] < tile[1]:
        size = "max" if level == (width, height) else f"{level[0]},{level[1]}"
        return f"/full/{size}/0/default.jpg"
    x, y = place[0] * region[0], place[1] * region[1]
    w, h = min(region[0], width - x), min(region[1], height - y)
    shown = "full" if (x, y, w, h) == (0, 0, width, height) else f"{x},{y},{w},{h}"
    size_w = min(tile[0], level[0] - place[0] * tile[0])
    size_h = min(tile[1], level[1] - place[1] * tile[1])
    size = "max" if (size_w, size_h) == (width, height) else f"{size_w},{size_h}"
    return f"/{shown}/{size}/0/default.jpg"


def thumbnail_path(info):
    sizes = sorted(info.get("sizes", []), key=lambda s: s["width"])
    fitting = [s for s in sizes if s["width"] >= THUMBNAIL_WIDTH] or sizes[-1:]
    if not fitting:
        return f"/full/{THUMBNAIL_WIDTH},/0/default.jpg"
    return f"/full/{fitting[0]['width']},{fitting[0]['height']}/0/default.jpg"


def expected_size(info, path):
    """(width, height) of the image at path; None where the address leaves it open."""
    region, size = path.split("/")[1:3]
    if size == "max":
        if region == "full":
            return info["width"], info["height"]
        return tuple(int(v) for v in region.split(",")[2:4])
    w, h = size.split(",")
    return int(w), (int(h) if h else None)


def write_list(folder, name, paths):
    with open(os.path.join(folder, name), "w") as out:
        out.write("".join(p + "\n" for p in paths))


def urls(info_path, folder):
    with open(info_path) as f:
        info = json.load(f)
    levels = tile_paths(info)
    cold_scale = max(s for s in levels if s <= COLD_SCALE)
    all_tiles = [p for s in sorted(levels) for p in levels[s]]
    random.Random(1).shuffle(all_tiles)
    thumbnail = thumbnail_path(info)
    for scale, paths in levels.items():
        write_list(folder, f"sf{scale}.txt", paths)
    write_list(folder, "all.txt", all_tiles)
    write_list(folder, "full1000.txt", ["/full/1000,/0/default.jpg"])
    write_list(folder, "cold.txt", ["/info.json", thumbnail] + levels[cold_scale])
    sample = [thumbnail, "/full/1000,/0/default.jpg"]
    for paths in levels.values():
        sample += sorted({paths[0], paths[len(paths) // 2], paths[-1]})
    write_list(folder, "sample.txt", sample)
    with open(os.path.join(folder, "counts.json"), "w") as out:
        json.dump({"size": [info["width"], info["height"]],
                   "tile": info["tiles"][0]["width"], "cold_scale": cold_scale,
                   "thumbnail": thumbnail, "levels": {s: len(p) for s, p in levels.items()},
                   "all": len(all_tiles)}, out)
    print(f"{info['width']}x{info['height']}, tiles of {info['tiles'][0]['width']}: " +
          ", ".join(f"scale {s}: {len(levels[s])}" for s in sorted(levels)) +
          f"; {len(all_tiles)} in all")


def fetch(connection, path):
    connection.request("GET", path)
    reply = connection.getresponse()
    return reply.status, reply.getheader("Content-Type", ""), reply.read()


def seq(host, list_path):
    with open(list_path) as f:
        paths = [line.strip() for line in f if line.strip()]
    connection = http.client.HTTPConnection(host, timeout=60)
    start = time.monotonic()
    failed = sum(1 for path in paths if not 200 <= fetch(connection, path)[0] < 300)
    print(f"{(time.monotonic() - start) * 1000:.1f} {failed}")


def image_size(body):
    """(width, height) of a JPEG or PNG; None for anything else."""
    if body[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", body[16:24])
    at = 2 if body[:2] == b"\xff\xd8" else len(body)
    while at + 9 < len(body):
        marker, length = body[at + 1], struct.unpack(">H", body[at + 2:at + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", body[at + 5:at + 9])
            return width, height
        at += 2 + length
    return None


def check(info_path, sample_path, servers):
    with open(info_path) as f:
        info = json.load(f)
    with open(sample_path) as f:
        paths = [line.strip() for line in f if line.strip()]
    connections = [(http.client.HTTPConnection(host, timeout=60), prefix)
                   for host, prefix in zip(servers[::2], servers[1::2])]
    problems = []
    for path in paths:
        sizes = []
        for connection, prefix in connections:
            status, kind, body = fetch(connection, prefix + path)
            size = image_size(body) if status == 200 else None
            if status != 200 or not kind.startswith("image/") or size is None:
                problems.append(f"{prefix}{path}: {status} {kind} {body[:120]!r}")
            sizes.append(size)
        wanted = expected_size(info, path)
        if len(set(sizes)) > 1 or (sizes[0] and not matches(sizes[0], wanted)):
            problems.append(f"{path}: sizes {sizes}, asked for {wanted}")
    for problem in problems:
        print("  " + problem)
    print(f"  {len(paths)} addresses on {len(connections)} server(s): " +
          ("all 200, images of the sizes asked for, the same on each" if not problems else
           f"{len(problems)} problems"))
    return 1 if problems else 0


def matches(size, wanted):
    return all(w is None or w == s for s, w in zip(size, wanted))


# --- the report ------------------------------------------------------------------------

WORKLOADS = [  # key, label, connections, name in the goals
    ("cold", "cold open: info.json, thumbnail, {ncold} scale-{cold} tiles", 1, "cold open"),
    ("sf8", "scale-8 tiles ({sf8}), warm", 6, "scale-8 tiles"),
    ("sf2", "scale-2 tiles ({sf2}), warm", 6, "scale-2 tiles"),
    ("sf1", "full-resolution tiles ({sf1}), warm", 6, "full-resolution tiles"),
    ("full1000", "full/1000,/0/default.jpg", 6, "full/1000,"),
    ("all8", "every tile ({all}), shuffled", 8, "every tile, 8 conn."),
    ("all32", "every tile ({all}), shuffled", 32, "every tile, 32 conn."),
    ("picture", "list page picture, width=1000 (PNG)", 6, "list page pictures"),
]
PEERS = {"iipimage": "IIPImage", "inprocess": "in-proc."}  # the peer's name in the tables
WORKER_COST = 1.1  # decode workers against decoding in process: at most this much dearer


def read_rows(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def medians(rows):
    """{(set, file, server, workload): {figure: median of the rounds, "errors" and "answers":
    their sums}}."""
    grouped = {}
    for set_, file, server, workload, _, rate, requests, errors, non2xx, p99, cpu, wall in rows:
        entry = grouped.setdefault((set_, file, server, workload), {"errors": 0, "answers": 0})
        entry["errors"] += int(errors) + int(non2xx)
        entry["answers"] += int(requests)
        for name, value in (("rate", rate), ("p99", p99), ("cpu", cpu), ("wall", wall)):
            if value != "-":
                entry.setdefault(name, []).append(float(value))
    return {key: {name: statistics.median(value) if isinstance(value, list) else value
                  for name, value in entry.items()} for key, entry in grouped.items()}


def peak_rss(path):
    peaks = {}
    if os.path.exists(path):
        for set_, file, server, kib in read_rows(path):
            key = (set_, file, server)
            peaks[key] = max(peaks.get(key, 0), int(kib))
    return peaks


def cell(value, digits=1):
    return "-" if value is None else f"{value:.{digits}f}"


def label(key, connections, counts):
    text = {k: text for k, text, _, _ in WORKLOADS}[key]
    names = {f"sf{s}": n for s, n in counts["levels"].items()}
    names.update(all=counts["all"], cold=counts["cold_scale"],
                 ncold=counts["levels"][str(counts["cold_scale"])])
    text = text.format(**{k: names.get(k, "?") for k in ("sf1", "sf2", "sf8", "all", "cold",
                                                         "ncold")})
    return text if key == "cold" else f"{text}, {connections} conn."


def pair(lumo, peer, key, digits):
    return f"{cell(lumo.get(key), digits):>8} {cell(peer.get(key), digits) if peer else '-':>8}"


def table(set_, file, figures, peaks, counts, caches, peer):
    present = [s for s in ("lumoweb", peer) if any(k[:3] == (set_, file, s) for k in figures)]
    print(f"\n{file} ({counts['size'][0]}x{counts['size'][1]}), {caches}")
    print(f"{'':52} {'requests/s (cold: ms)':>24}  {'CPU ms/request':>17} {'p99 ms':>17} "
          f"{'answers':>17} {'errors':>17}")
    servers = f"{'lumoweb':>8} {PEERS[peer]:>8}"
    head = f"{'workload':52} {servers} {'ratio':>6}  {servers} {servers} {servers} {servers}"
    print(head + "\n" + "-" * len(head))
    for key, _, connections, _ in WORKLOADS:
        got = [figures.get((set_, file, s, key)) for s in present]
        if not any(got):
            continue
        lumo = got[0] or {}
        peer = got[1] if len(got) > 1 and got[1] else {}
        figure = "wall" if key == "cold" else "rate"
        ratio = None
        if lumo.get(figure) and peer.get(figure):
            ratio = (peer[figure] / lumo[figure]) if key == "cold" else lumo[figure] / peer[figure]
        print(f"{label(key, connections, counts):52} {pair(lumo, peer, figure, 1)} "
              f"{cell(ratio, 2):>6}  {pair(lumo, peer, 'cpu', 2)} {pair(lumo, peer, 'p99', 1)} "
              f"{pair(lumo, peer, 'answers', 0)} {pair(lumo, peer, 'errors', 0)}")
    rss = [peaks.get((set_, file, s)) for s in present] + [None]
    whose = ("peak RSS, MiB (IIPImage: FastCGI processes, nginx)" if peer == "iipimage" else
             "peak RSS, MiB (with the decode workers)")
    print(f"{whose:52} "
          f"{cell(rss[0] and rss[0] / 1024, 0):>8} {cell(rss[1] and rss[1] / 1024, 0):>8}")


class Goals:
    def __init__(self):
        self.missed = 0

    def say(self, met, text):
        self.missed += 0 if met else 1
        print(f"    {'MET   ' if met else 'MISSED'} {text}")


def peer_goals(goals, figures, file, peer):
    """lumoweb against the peer: its rates at least 1/cost of the peer's, its CPU time a
    request and its cold open's time at most cost times the peer's (IIPImage: 1.0; in
    process: WORKER_COST), p99 with 32 connections at most 1 s."""
    cost, theirs = (1.0, "IIPImage's") if peer == "iipimage" else (WORKER_COST, "in process's")
    print(f"  {file}:")
    for key, _, _, name in WORKLOADS:
        lumo, other = (figures.get(("uncached", file, s, key)) for s in ("lumoweb", peer))
        if not lumo or not other:
            continue
        note = "" if lumo["errors"] == 0 else f" ({lumo['errors']} errors)"
        if key == "cold":
            goals.say(not note and lumo["wall"] <= cost * other["wall"],
                      f"{name}: lumoweb {lumo['wall']:.1f} ms <= {cost}x {theirs} "
                      f"{other['wall']:.1f} ms{note}")
            continue
        goals.say(not note and lumo["rate"] * cost >= other["rate"],
                  f"{name}: lumoweb {lumo['rate']:.1f}/s >= 1/{cost} of {theirs} "
                  f"{other['rate']:.1f}/s{note}")
        goals.say(lumo["cpu"] <= cost * other["cpu"],
                  f"{name}: lumoweb {lumo['cpu']:.2f} ms CPU a request <= {cost}x {theirs} "
                  f"{other['cpu']:.2f} ms")
    lumo = figures.get(("uncached", file, "lumoweb", "all32"))
    if lumo:
        goals.say(lumo["p99"] <= 1000, f"p99 with 32 connections: {lumo['p99']:.0f} ms <= 1000 ms")


def scan_goals(goals, figures, file):
    print(f"  {file}:")

    def lumo(key):
        return figures.get(("uncached", file, "lumoweb", key)) or {}
    limits = [("cold", "wall", "cold open", "ms", 1500, "<="),
              ("sf8", "cpu", "warm scale-8 tiles", "ms CPU each", 5, "<="),
              ("full1000", "cpu", "full/1000, of the decoded page", "ms CPU each", 100, "<="),
              ("picture", "rate", "list page pictures", "a second", 10, ">=")]
    for key, figure, name, unit, limit, relation in limits:
        value = lumo(key).get(figure)
        if value is None:
            goals.say(False, f"{name}: not measured")
            continue
        met = value <= limit if relation == "<=" else value >= limit
        note = "" if not lumo(key)["errors"] else f" ({lumo(key)['errors']} errors)"
        goals.say(met and not lumo(key)["errors"],
                  f"{name}: {value:.1f} {unit} {relation} {limit} {unit}{note}")


def report(results_path, rss_path, folder, tilecache_known, peer):
    figures = medians(read_rows(results_path))
    peaks = peak_rss(rss_path)
    caches = {"uncached": "tilecache=0" + ("" if tilecache_known == "yes" else
                                           " (a key this build does not know: no tile cache)") +
                          ", IIPImage MAX_IMAGE_CACHE_SIZE=0",
              "cached": "both servers' caches at their defaults"}
    if peer == "inprocess":
        caches["uncached"] = caches["uncached"].split(", IIPImage")[0] + " on both"
    order = [("uncached", "pyr.tif"), ("uncached", "scan.tif"), ("uncached", "fax.tif"),
             ("cached", "pyr.tif")]
    for set_, file in order:
        if any(k[:2] == (set_, file) for k in figures):
            with open(os.path.join(folder, file, "counts.json")) as f:
                counts = json.load(f)
            table(set_, file, figures, peaks, counts, caches[set_], peer)
    print("\nCPU ms/request: the server's CPU time until it was idle again over every request "
          "wrk sent (answered, or\nunder way at its end); requests/s: the CPU time a second "
          "used while wrk ran over that cost; ratio: lumoweb's\nrate / the peer's (cold open: "
          "the peer's time / lumoweb's); figures are medians of the rounds; answers and\n"
          "errors (socket errors and answers outside 2xx) their sums over the rounds")
    goals = Goals()
    print("\nGoals (tilecache=0):")
    for file in ("pyr.tif",) if peer == "iipimage" else ("pyr.tif", "scan.tif", "fax.tif"):
        peer_goals(goals, figures, file, peer)
    scan_goals(goals, figures, "scan.tif")
    print(f"{goals.missed} goal(s) missed" if goals.missed else "every goal met")
    return 1 if goals.missed else 0


def main(args):
    command = args[0]
    if command == "urls":
        urls(*args[1:3])
    elif command == "seq":
        seq(*args[1:3])
    elif command == "check":
        return check(args[1], args[2], args[3:])
    elif command == "report":
        return report(*args[1:6])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
