#!/usr/bin/env python3
"""Writes a small MBTiles file of made-up land and water around Sendai, for screenshots.

    tools/make-demo-mbtiles.py OUT.mbtiles

The tiles are procedural (a coastline, a river and a street grid from simple functions of the
position), so a screenshot of the map window shows a base map without any real tile server.
Standard library only: PNGs are written with zlib.
"""
import math
import sqlite3
import struct
import sys
import zlib

BOX = (38.235, 140.83, 38.295, 140.93)  # south, west, north, east
LEVELS = range(11, 17)
LAND, WATER, RIVER, STREET, PARK = (238, 236, 226), (170, 211, 223), (160, 200, 220), (255, 255, 255), (205, 230, 190)


def png(rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def tile_of(lat, lon, z):
    n = 2 ** z
    x = (lon + 180) / 360 * n
    y = (1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi) / 2 * n
    return int(x), int(y)


def colour(lat, lon, metres_per_pixel):
    # The sea to the east of a wavy coast, a river winding through, streets every ~250 m.
    coast = 140.915 + 0.01 * math.sin(lat * 300) + 0.004 * math.sin(lat * 1100)
    if lon > coast:
        return WATER
    river_lat = 38.252 + 0.004 * math.sin(lon * 260) + 0.0015 * math.sin(lon * 900)
    if abs(lat - river_lat) < 0.0006:
        return RIVER
    if (lat - 38.27) ** 2 + ((lon - 140.87) * 0.79) ** 2 < 0.004 ** 2:
        return PARK
    half = max(metres_per_pixel * 1.2, 5) / 111000
    if abs((lat * 450) % 1) * (1 / 450) < half or abs((lon * 360) % 1) * (1 / 360) < half / 0.79:
        return STREET
    return LAND


def main():
    out = sys.argv[1]
    db = sqlite3.connect(out)
    db.executescript("DROP TABLE IF EXISTS metadata; DROP TABLE IF EXISTS tiles;"
                     "CREATE TABLE metadata (name text, value text);"
                     "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);")
    meta = {"name": "見本の地図 (架空)", "format": "png", "minzoom": str(LEVELS[0]), "maxzoom": str(LEVELS[-1]),
            "bounds": f"{BOX[1]},{BOX[0]},{BOX[3]},{BOX[2]}", "attribution": "見本の地図 (架空の地形) ZELM"}
    db.executemany("INSERT INTO metadata VALUES (?, ?)", meta.items())
    for z in LEVELS:
        x0, y0 = tile_of(BOX[2], BOX[1], z)
        x1, y1 = tile_of(BOX[0], BOX[3], z)
        n = 2 ** z
        mpp = 156543.03 * math.cos(math.radians(38.26)) / n
        for tx in range(x0, x1 + 1):
            for ty in range(y0, y1 + 1):
                lons = [(tx + (i + 0.5) / 256) / n * 360 - 180 for i in range(256)]
                rows = []
                for j in range(256):
                    merc = math.pi * (1 - 2 * (ty + (j + 0.5) / 256) / n)
                    lat = math.degrees(math.atan(math.sinh(merc)))
                    row = []
                    for lon in lons:
                        row.extend(colour(lat, lon, mpp))
                    rows.append(row)
                db.execute("INSERT INTO tiles VALUES (?, ?, ?, ?)", (z, tx, n - 1 - ty, png(rows)))
    db.commit()


if __name__ == "__main__":
    main()
