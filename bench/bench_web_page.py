#!/usr/bin/env python3
"""The web page's size and how long headless Chromium takes to show it.

Two documents: one 65,535-point walk, and 1,000 tracks of 200 to 3,000 points spread over a city.
For each, with and without --full: zelm-list's wall time (the median of 3) and the page's size, then Chromium's time
from asking for the page until it is loaded and painted with every track (the median of 3 opens in
one browser, after one to warm it up). The page shows no base map (--map=none), so no tile is ever
asked of anyone; maps folders of the benchmark's own keep the user's away.

usage: bench_web_page.py ZELM_LIST [WORK_DIR]
"""
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "external"))
sys.path.insert(0, os.path.join(here, "..", "samples"))
import headless_page  # noqa: E402
import make_samples as trc  # noqa: E402


def walk(points, lat, lon, seed):
    rng = random.Random(seed)
    heading = rng.uniform(0, 2 * math.pi)
    out = []
    for i in range(points):
        out.append(trc.record(lat, lon))
        heading += 0.03 * math.sin(i / 7.0) + (math.radians(60) if i % 50 == 49 else 0.0) + rng.uniform(-0.05, 0.05)
        lat += 0.000036 * math.cos(heading)
        lon += 0.000046 * math.sin(heading)
    return b"".join(out)


def main():
    zelm_list = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="zelm-bench-web-")
    os.makedirs(work, exist_ok=True)
    long_walk = os.path.join(work, "long.trc")
    with open(long_walk, "wb") as f:
        f.write(trc.header(65535, "長い散歩") + walk(65535, 38.26, 140.88, 1))
    many = os.path.join(work, "many")
    os.makedirs(many, exist_ok=True)
    rng = random.Random(7)
    for n in range(1000):
        points = rng.randint(200, 3000)
        with open(os.path.join(many, "t%04d.trc" % n), "wb") as f:
            f.write(trc.header(points, "軌跡%d" % n) +
                    walk(points, 38.2 + rng.uniform(0, 0.15), 140.8 + rng.uniform(0, 0.2), n))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_DATA_DIRS=os.path.join(work, "none"),
               ZELM_TILE_HOSTS="loopback")
    cases = [("one 65,535-point walk", [long_walk]), ("1,000 tracks (1.6 M points)", [many])]
    print("%-30s %-8s %12s %10s %12s" % ("document", "", "page bytes", "zelm-list", "Chromium"))
    with headless_page.Page(1200, 800) as page:
        for name, inputs in cases:
            for full in (False, True):
                out = os.path.join(work, "page%s.html" % ("-full" if full else ""))
                runs = []
                for _ in range(3):
                    start = time.monotonic()
                    with open(out, "wb") as f:
                        subprocess.run([zelm_list, "--format=html", "--map=none"] + (["--full"] if full else []) + inputs,
                                       stdout=f, stderr=subprocess.DEVNULL, env=env, check=True)
                    runs.append(time.monotonic() - start)
                written = statistics.median(runs)
                tracks = 1 if inputs == [long_walk] else 1000
                times = []
                for attempt in range(4):
                    page.open("about:blank")
                    start = time.monotonic()
                    page.open("file://" + out, timeout=300)
                    # Painted: two animation frames after the load.
                    page.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
                    shown = time.monotonic() - start
                    drawn = page.evaluate('document.querySelectorAll("path.zelm-track").length')
                    if drawn != tracks:
                        raise SystemExit("%s: %s tracks drawn, not %d" % (name, drawn, tracks))
                    if attempt > 0:
                        times.append(shown)
                print("%-30s %-8s %12d %9.2fs %11.2fs" % (name, "--full" if full else "thinned", os.path.getsize(out),
                                                         written, statistics.median(times)))
    if len(sys.argv) <= 2:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
