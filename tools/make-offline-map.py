#!/usr/bin/env python3
"""Makes maps/offline.zvec, the map drawn with no network, from Natural Earth's world map.

    tools/make-offline-map.py [WORLD_MAP.gpkg] [OUT.zvec]

The source is the GeoPackage the Debian package qgis-common installs
(/usr/share/qgis/resources/data/world_map.gpkg: Natural Earth 1:10m, public domain, generalised);
tools/install-deps.sh installs the package. ogr2ogr (gdal-bin) turns its layers into GeoJSON, and
the rest is the Python standard library.

What is kept:
- Japan's 47 prefectures as they are in the source (about 4,000 points in all), each with its
  JIS X 0401 code, its Japanese name and a point inside it for the label;
- every other country, its outline simplified (Douglas-Peucker, SIMPLIFY degrees) and islands
  smaller than MIN_AREA square degrees left out;
- the borders between prefectures and between countries, as lines of their own.

Outlines are cut into chains where the areas on their two sides change, and a chain shared by two
areas is simplified once, so neighbours still meet exactly after simplification.

The file ("ZELM vector map", read by map/offline_map.cpp), all integers little-endian:
  "ZELMVEC1"
  string name, string attribution           (string: u16 byte count, UTF-8)
  u32 area count, then per area:
    u8 kind (1 country, 2 prefecture), u8 code (JIS X 0401; 0 for a country), string name,
    i32 label longitude, i32 label latitude, u32 ring count, then rings
  u32 line count, then per line: u8 kind (1 prefecture border, 2 country border), then one ring
  ring: u32 point count, the first point as i32 longitude, i32 latitude, then each next one as
        zigzag varint differences of longitude and latitude. Coordinates in units of 1e-5 degree
        (about a metre); a ring of an area is closed (its last point joins its first).
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

SOURCE = "/usr/share/qgis/resources/data/world_map.gpkg"
SIMPLIFY = 0.05    # degrees, outside Japan
MIN_AREA = 0.01   # square degrees: smaller islands outside Japan are left out
UNIT = 1e5         # coordinate units per degree

# Natural Earth names (woe_label's first word) -> JIS X 0401 code and Japanese name.
PREFECTURES = {
    "Hokkaido": (1, "北海道"), "Aomori": (2, "青森県"), "Iwate": (3, "岩手県"), "Miyagi": (4, "宮城県"),
    "Akita": (5, "秋田県"), "Yamagata": (6, "山形県"), "Fukushima": (7, "福島県"), "Ibaraki": (8, "茨城県"),
    "Tochigi": (9, "栃木県"), "Gunma": (10, "群馬県"), "Saitama": (11, "埼玉県"), "Chiba": (12, "千葉県"),
    "Tokyo": (13, "東京都"), "Kanagawa": (14, "神奈川県"), "Niigata": (15, "新潟県"), "Toyama": (16, "富山県"),
    "Ishikawa": (17, "石川県"), "Fukui": (18, "福井県"), "Yamanashi": (19, "山梨県"), "Nagano": (20, "長野県"),
    "Gifu": (21, "岐阜県"), "Shizuoka": (22, "静岡県"), "Aichi": (23, "愛知県"), "Mie": (24, "三重県"),
    "Shiga": (25, "滋賀県"), "Kyoto": (26, "京都府"), "Osaka": (27, "大阪府"), "Hyogo": (28, "兵庫県"),
    "Nara": (29, "奈良県"), "Wakayama": (30, "和歌山県"), "Tottori": (31, "鳥取県"), "Shimane": (32, "島根県"),
    "Okayama": (33, "岡山県"), "Hiroshima": (34, "広島県"), "Yamaguchi": (35, "山口県"), "Tokushima": (36, "徳島県"),
    "Kagawa": (37, "香川県"), "Ehime": (38, "愛媛県"), "Kochi": (39, "高知県"), "Fukuoka": (40, "福岡県"),
    "Saga": (41, "佐賀県"), "Nagasaki": (42, "長崎県"), "Kumamoto": (43, "熊本県"), "Oita": (44, "大分県"),
    "Miyazaki": (45, "宮崎県"), "Kagoshima": (46, "鹿児島県"), "Okinawa": (47, "沖縄県"),
}


def geojson(source, layer, where):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "layer.geojson")
        subprocess.run(["ogr2ogr", "-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=6", "-where", where, out,
                        source, layer], check=True)
        with open(out, encoding="utf-8") as f:
            return json.load(f)["features"]


def polygons(geometry):
    if geometry["type"] == "Polygon":
        return [geometry["coordinates"]]
    return geometry["coordinates"]


def quantised(ring):
    points = [(round(x * UNIT), round(y * UNIT)) for x, y in ring]
    out = []
    for p in points:
        if not out or out[-1] != p:
            out.append(p)
    if len(out) > 1 and out[0] == out[-1]:
        out.pop()
    return out


def ring_area(ring):
    s = 0
    for i in range(len(ring)):
        x1, y1 = ring[i]
        x2, y2 = ring[(i + 1) % len(ring)]
        s += x1 * y2 - x2 * y1
    return abs(s) / 2 / UNIT / UNIT


def douglas_peucker(points, tolerance):
    if len(points) < 3 or tolerance <= 0:
        return points
    keep = [False] * len(points)
    keep[0] = keep[-1] = True
    stack = [(0, len(points) - 1)]
    while stack:
        a, b = stack.pop()
        (ax, ay), (bx, by) = points[a], points[b]
        dx, dy = bx - ax, by - ay
        length = math.hypot(dx, dy)
        worst, at = -1.0, -1
        for i in range(a + 1, b):
            px, py = points[i]
            d = abs(dx * (py - ay) - dy * (px - ax)) / length if length else math.hypot(px - ax, py - ay)
            if d > worst:
                worst, at = d, i
        if worst > tolerance:
            keep[at] = True
            stack.append((a, at))
            stack.append((at, b))
    return [p for p, k in zip(points, keep) if k]


def point_in_ring(x, y, ring):
    inside = False
    j = len(ring) - 1
    for i in range(len(ring)):
        xi, yi = ring[i]
        xj, yj = ring[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def distance_to_ring(x, y, ring):
    best = float("inf")
    for i in range(len(ring)):
        ax, ay = ring[i]
        bx, by = ring[(i + 1) % len(ring)]
        dx, dy = bx - ax, by - ay
        t = 0 if dx == dy == 0 else max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
    return best


def label_point(rings):
    """A point well inside the largest ring: the best of a grid, by its distance to the edges."""
    ring = max(rings, key=ring_area)
    xs = [p[0] for p in ring]
    ys = [p[1] for p in ring]
    best, where = -1, ring[0]
    steps = 24
    for i in range(1, steps):
        for j in range(1, steps):
            x = min(xs) + (max(xs) - min(xs)) * i / steps
            y = min(ys) + (max(ys) - min(ys)) * j / steps
            if point_in_ring(x, y, ring):
                d = distance_to_ring(x, y, ring)
                if d > best:
                    best, where = d, (round(x), round(y))
    return where


def zigzag(v):
    return (v << 1) ^ (v >> 63)


def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def encode_ring(ring):
    out = bytearray(struct.pack("<Iii", len(ring), ring[0][0], ring[0][1]))
    for (x0, y0), (x1, y1) in zip(ring, ring[1:]):
        out += varint(zigzag(x1 - x0)) + varint(zigzag(y1 - y0))
    return bytes(out)


def encode_string(s):
    b = s.encode("utf-8")
    return struct.pack("<H", len(b)) + b


def canonical(chain):
    """The chain as both areas beside it see it: the direction whose first point is smaller."""
    return chain if chain[0] <= chain[-1] else chain[::-1]


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "maps",
                                                                  "offline.zvec")
    areas = []  # (kind, code, name, [rings])
    for f in geojson(source, "states_provinces", "adm0_a3 = 'JPN'"):
        key = f["properties"]["woe_label"].split()[0]
        code, name = PREFECTURES[key]
        rings = [quantised(r) for poly in polygons(f["geometry"]) for r in poly]
        areas.append([2, code, name, [r for r in rings if len(r) >= 3]])
    if sorted(a[1] for a in areas) != list(range(1, 48)):
        sys.exit("make-offline-map: the source does not have Japan's 47 prefectures")
    for f in geojson(source, "countries", "ISO_A3 <> 'JPN'"):
        rings = [quantised(r) for poly in polygons(f["geometry"]) for r in poly]
        rings = [r for r in rings if len(r) >= 3 and ring_area(r) >= MIN_AREA]
        if rings:
            areas.append([1, 0, f["properties"]["NAME"], rings])

    # Who lies on each side of every segment.
    owners = {}
    for index, area in enumerate(areas):
        for ring in area[3]:
            for i in range(len(ring)):
                a, b = ring[i], ring[(i + 1) % len(ring)]
                owners.setdefault((min(a, b), max(a, b)), set()).add(index)

    def key_of(a, b):
        return frozenset(owners[(min(a, b), max(a, b))])

    # Cuts each ring into chains of one neighbourhood, simplifies each chain once (shared chains
    # alike on both sides) and puts the rings together again; the shared chains are the borders.
    simplified = {}
    borders = {}
    for index, area in enumerate(areas):
        kind = area[0]
        tolerance = 0 if kind == 2 else SIMPLIFY * UNIT
        new_rings = []
        for ring in area[3]:
            n = len(ring)
            keys = [key_of(ring[i], ring[(i + 1) % n]) for i in range(n)]
            start = next((i for i in range(n) if keys[i] != keys[i - 1]), None)
            if start is None:
                chains = [(keys[0], ring + [ring[0]])]
            else:
                chains = []
                chain = [ring[start]]
                for step in range(n):
                    i = (start + step) % n
                    chain.append(ring[(i + 1) % n])
                    if keys[(i + 1) % n] != keys[i] or step == n - 1:
                        chains.append((keys[i], chain))
                        chain = [ring[(i + 1) % n]]
            out = []
            for key, chain in chains:
                c = canonical(chain)
                cache_key = (tuple(c), tolerance)
                if cache_key not in simplified:
                    simplified[cache_key] = douglas_peucker(c, tolerance)
                s = simplified[cache_key]
                if s[0] != chain[0]:
                    s = s[::-1]
                out.extend(s[:-1])
                if len(key) == 2:
                    kinds = {areas[k][0] for k in key}
                    line_kind = 1 if kinds == {2} else 2
                    borders[tuple(canonical(s))] = line_kind
            if len(out) >= 3 and (kind == 2 or ring_area(out) >= MIN_AREA):
                new_rings.append(out)
        area[3] = new_rings

    body = bytearray()
    body += struct.pack("<I", len(areas))
    for kind, code, name, rings in areas:
        label = label_point(rings) if kind == 2 else (0, 0)
        body += struct.pack("<BB", kind, code) + encode_string(name) + struct.pack("<ii", *label)
        body += struct.pack("<I", len(rings))
        for r in rings:
            body += encode_ring(r)
    body += struct.pack("<I", len(borders))
    for chain, line_kind in sorted(borders.items()):
        body += struct.pack("<B", line_kind) + encode_ring(list(chain))
    data = b"ZELMVEC1" + encode_string("オフライン地図") + encode_string("Natural Earth") + bytes(body)
    with open(out_path, "wb") as f:
        f.write(data)
    points = sum(len(r) for a in areas for r in a[3])
    print(f"{out_path}: {len(data)} bytes, {len(areas)} areas, {points} points, {len(borders)} border lines")


if __name__ == "__main__":
    main()
