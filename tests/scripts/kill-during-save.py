#!/usr/bin/env python3
"""Kills zelm-list --in-place with SIGKILL at random moments of its run (spread over the time a whole
run takes) while it saves a folder of tracks, until it has been killed KILLS times, and checks after
every kill that each file is wholly its old bytes or wholly its new ones, that the first original of
each is kept with its first bytes, and that what killed saves left behind is cleared by the next
save into the folder. Not a timed test: run it by hand or from CI.

usage: kill-during-save.py ZELM_LIST [KILLS] [FILES]   (defaults 300 kills, 40 files)
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def track_bytes(name: bytes, points: int) -> bytes:
    header = bytearray(144)
    header[0:8] = b"TRAC1.00"
    header[12:19] = bytes([0x19, 0x98, 0x05, 0x03, 0x10, 0x20, 0x30])
    header[34:36] = points.to_bytes(2, "big")
    header[72:72 + len(name)] = name
    body = bytearray()
    for i in range(points):
        lon = (140 * 3600 + 52 * 60) * 8 + i * 3
        lat = (38 * 3600 + 15 * 60) * 8 + i * 2
        body += lon.to_bytes(3, "big") + b"\0" + lat.to_bytes(3, "big") + b"\0"
    return bytes(header) + bytes(body)


def renamed(data: bytes, name: bytes) -> bytes:
    out = bytearray(data)
    out[72:92] = name.ljust(20, b"\0")
    return bytes(out)


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    zelm_list = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    random.seed(int(os.environ.get("SEED", "1")))
    work = tempfile.mkdtemp(prefix="zelm-kill-")
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"), XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    folder = os.path.join(work, "archive")
    os.mkdir(folder)
    first = {}
    for i in range(count):
        path = os.path.join(folder, f"TR{i:05d}.trc")
        data = track_bytes(b"WALK", 2000 + 37 * i)
        with open(path, "wb") as f:
            f.write(data)
        first[path] = data
    current = dict(first)
    failures = []
    killed = finished = 0
    names = [b"ALPHA", b"BRAVO"]
    # How long a whole run takes here: kills are spread over that, so that most runs are killed.
    duration = 0.25
    round_ = 0
    while killed < kills and round_ < 10 * kills:
        name = names[round_ % 2]
        expected_new = {p: renamed(current[p], name) for p in current}
        started = time.monotonic()
        proc = subprocess.Popen([zelm_list, "--in-place", "--name=" + name.decode(), folder], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if round_ > 0:
            time.sleep(random.uniform(0.0, duration))
        if round_ > 0 and proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            killed += 1
        else:
            finished += 1
        proc.wait()
        if round_ == 0:
            duration = time.monotonic() - started
        round_ += 1
        for path in sorted(current):
            with open(path, "rb") as f:
                now = f.read()
            if now == expected_new[path]:
                current[path] = now
            elif now != current[path]:
                failures.append(f"round {round_ - 1}: {os.path.basename(path)} is neither its old nor its new bytes")
            if current[path] != first[path]:
                original = os.path.splitext(path)[0] + ".orig.trc"
                try:
                    with open(original, "rb") as f:
                        if f.read() != first[path]:
                            failures.append(f"round {round_ - 1}: {os.path.basename(original)} does not hold the first bytes")
                except FileNotFoundError:
                    failures.append(f"round {round_ - 1}: the original of {os.path.basename(path)} is not kept")
        if failures:
            break
    # One save that runs to its end clears what the killed ones left.
    final = subprocess.run([zelm_list, "--in-place", "--name=FINAL", folder], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if final.returncode != 0:
        failures.append("the last save failed: " + final.stderr.decode(errors="replace")[-500:])
    leftovers = [n for n in os.listdir(folder) if n.endswith(".part")]
    if leftovers:
        failures.append(f"{len(leftovers)} half-written files left after a whole save: {leftovers[:5]}")
    extra = [n for n in os.listdir(folder) if ".orig-" in n]
    shutil.rmtree(work)
    if killed < kills:
        failures.append(f"only {killed} of the {kills} runs asked for could be killed before they ended")
    print(f"kill-during-save: {killed} kills, {finished} runs ended on their own (a whole run takes "
          f"{duration * 1000:.0f} ms), {count} files; "
          f"{len(extra)} second originals kept")
    for f in failures[:20]:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
