#!/usr/bin/env python3
"""Writes a few made-up trips across Japan as track files, for the README's pictures.

    tools/make-demo-trips.py OUT_FOLDER

Each trip is a straight-ish line of points between real places, dated in the late 1990s, so
that zelm-list --format=prefectures, --map=offline and --map=era have something to show.
Standard library only.
"""
import math
import os
import sys

TRIPS = [
    # name, date (y, m, d), waypoints (lat, lon)
    ("tokaido", (1998, 5, 3), [(35.681, 139.767), (35.444, 139.638), (35.257, 139.155), (35.0, 138.5),
                                (34.97, 138.39), (34.71, 137.73), (35.17, 136.88)]),
    ("tohoku", (1997, 8, 12), [(35.681, 139.767), (36.56, 139.88), (37.40, 140.36), (38.26, 140.88),
                               (39.70, 141.15), (40.82, 140.74)]),
    ("kansai", (1999, 11, 20), [(35.17, 136.88), (35.01, 135.77), (34.69, 135.50), (34.68, 135.18),
                                (34.69, 135.83)]),
    ("sendai-walk", (1988, 6, 1), [(38.2601, 140.8822), (38.2650, 140.8700), (38.2680, 140.8600)]),
]


def bcd(v):
    return ((v // 10) % 10) << 4 | (v % 10)


def track_bytes(name, date, points):
    header = bytearray(144)
    header[0:8] = b"TRAC1.00"
    y, m, d = date
    header[12:19] = bytes([bcd(y // 100), bcd(y % 100), bcd(m), bcd(d), bcd(9), bcd(0), bcd(0)])
    header[34:36] = len(points).to_bytes(2, "big")
    header[72:72 + len(name)] = name.encode("ascii")
    body = bytearray()
    for lat, lon in points:
        body += round(lon * 28800).to_bytes(3, "big") + b"\0" + round(lat * 28800).to_bytes(3, "big") + b"\0"
    return bytes(header + body)


def densify(waypoints, step=0.01):
    out = []
    for (a, b), (c, d) in zip(waypoints, waypoints[1:]):
        n = max(1, int(math.hypot(c - a, d - b) / step))
        out += [(a + (c - a) * i / n, b + (d - b) * i / n) for i in range(n)]
    out.append(waypoints[-1])
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, date, waypoints in TRIPS:
        with open(os.path.join(folder, name + ".trc"), "wb") as f:
            f.write(track_bytes(name, date, densify(waypoints)))


if __name__ == "__main__":
    main()
