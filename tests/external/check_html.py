#!/usr/bin/env python3
"""zelm-list's web page (--format=html) opened in Debian's headless Chromium.

Tiles come from a server of this script's own on 127.0.0.1, named by a TileJSON file in a maps
folder of its own (XDG_DATA_HOME), so no real tile server is ever asked. Checked:
- with the server: no script error, no policy violation and no failed load in the console; one
  path per track; every name shown as text; tiles asked of the local server; the view fitted to
  the tracks (every track inside the map, and filling a good part of it);
- a hostile data name and a hostile file name (</script>, quotes, <img onerror>) shown as text,
  with no element made of them and nothing run;
- a click on a track gives its name, the point's number and position;
- an MBTiles source left out, with a line on standard error;
- the same page with the server gone: the tracks still drawn, no script error;
- a track hidden and shown from the list.
A screenshot of the first page is left in WORK_DIR/page.png.

usage: check_html.py ZELM_LIST SAMPLES_DIR WORK_DIR
"""
import http.server
import sqlite3
import os
import struct
import subprocess
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_page  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("check_html: FAILED: " + what, file=sys.stderr)


def png(width, height, rgb):
    """A plain PNG of one colour."""
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


TILE = png(256, 256, (0xE8, 0xF0, 0xE0))


class Tiles(http.server.BaseHTTPRequestHandler):
    """Tiles /z/x/y.png from the made-up MBTiles file where it has them, a plain tile elsewhere."""
    asked = []
    mbtiles = None

    def do_GET(self):
        Tiles.asked.append(self.path)
        body = TILE
        parts = self.path.strip("/").split("/")
        if Tiles.mbtiles and len(parts) == 3 and parts[2].endswith(".png"):
            z, x, y = int(parts[0]), int(parts[1]), int(parts[2][:-4])
            with sqlite3.connect("file:%s?mode=ro" % Tiles.mbtiles, uri=True) as db:
                row = db.execute("SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?",
                                 (z, x, (1 << z) - 1 - y)).fetchone()
            if row:
                body = bytes(row[0])
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    zelm_list, samples, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    sys.path.insert(0, samples)
    import make_samples as trc

    # Tracks: the sample walk, one with a hostile data name, one with a hostile file name (its
    # data name empty, so the file's name is the track's name).
    hostile_name = '</script>"\'<b>&x'
    hostile_file = '<img src=x onerror=document.title=1>'
    walk = os.path.join(samples, "sendai-walk.trc")
    named = os.path.join(work, "named.trc")
    with open(named, "wb") as f:
        f.write(trc.header(40, hostile_name) + trc.walk(40))
    unnamed = os.path.join(work, hostile_file + ".trc")
    with open(unnamed, "wb") as f:
        # Further north, so that the three tracks spread the view.
        f.write(trc.header(30, ""))
        f.write(b"".join(trc.record(38.27 + i * 0.0001, 140.87 + i * 0.0001) for i in range(30)))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tiles)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    data_home = os.path.join(work, "data")
    os.makedirs(os.path.join(data_home, "zelm", "maps"), exist_ok=True)
    with open(os.path.join(data_home, "zelm", "maps", "local.json"), "w") as f:
        f.write('{"tilejson": "3.0.0", "name": "Local <i>tiles</i>", "tiles": ["http://127.0.0.1:%d/{z}/{x}/{y}.png"],'
                ' "minzoom": 0, "maxzoom": 16, "attribution": "<a href=\\"https://example.org/terms\\">Local credit</a>'
                '<img src=x onerror=document.title=2>"}' % port)
    # An MBTiles source a browser cannot read: left out, with a line on standard error.
    maker = os.path.join(samples, "..", "tools", "make-demo-mbtiles.py")
    survey = os.path.join(data_home, "zelm", "maps", "survey.mbtiles")
    subprocess.run([sys.executable, maker, survey], check=True, stdout=subprocess.DEVNULL)
    Tiles.mbtiles = survey
    env = dict(os.environ, XDG_DATA_HOME=data_home, XDG_DATA_DIRS=os.path.join(work, "none"))
    page_path = os.path.join(work, "page.html")
    with open(page_path, "wb") as out:
        run = subprocess.run([zelm_list, "--format=html", "--map=local", walk, named, unnamed], stdout=out,
                             stderr=subprocess.PIPE, env=env)
    check(run.returncode == 0, "zelm-list --format=html exit status %d: %s" % (run.returncode, run.stderr))
    check("'survey': a browser cannot read this map's tiles (an MBTiles file): the page leaves it out"
          in run.stderr.decode(), "the MBTiles source said to be left out: %r" % run.stderr)
    html = open(page_path, encoding="utf-8").read()
    check('"id":"survey"' not in html, "the MBTiles source left out of the page")
    check("127.0.0.1:%d" % port in html.split("</head>")[0], "the policy names the local tile server")
    check(hostile_name not in html and "<img src=x" not in html, "no hostile text in the page as it was written")

    with headless_page.Page(1200, 800) as page:
        page.open("file://" + page_path)
        page.pump(2)
        console = [m for m in page.messages]
        check(not console, "nothing in the console: %s" % console)
        paths = page.evaluate('document.querySelectorAll("#zelm-map path.zelm-track").length')
        check(paths == 3, "3 track paths drawn, not %s" % paths)
        names = page.evaluate('[...document.querySelectorAll("#zelm-list .zelm-name")].map(e => e.textContent)')
        check(names == ["仙台駅から定禅寺通り", hostile_name, hostile_file], "the names shown as text: %s" % names)
        files = page.evaluate('[...document.querySelectorAll("#zelm-list .zelm-file")].map(e => e.textContent)')
        check(files[2] == hostile_file + ".trc", "the file name shown as text: %s" % files)
        made = page.evaluate('document.querySelectorAll("#zelm-side img, #zelm-side b, .leaflet-control img").length')
        check(made == 0, "no element made of a name or a credit (%s)" % made)
        title = page.evaluate("document.title")
        check(title == "ZELM 軌跡", "nothing ran from the data (title %r)" % title)
        credit = page.evaluate('document.querySelector(".leaflet-control-attribution").textContent')
        check("Local credit" in credit, "the base map's credit shown: %r" % credit)
        link = page.evaluate('document.querySelector(".leaflet-control-attribution a[href=\'https://example.org/terms\']") !== null')
        check(link, "the credit's link kept")
        layer_names = page.evaluate('[...document.querySelectorAll(".leaflet-control-layers-base label")].map(e => e.textContent.trim())')
        check("Local <i>tiles</i>" in layer_names, "the map's name shown as text in the switcher: %s" % layer_names)
        check(len(Tiles.asked) > 0, "tiles asked of the local server")
        fitted = page.evaluate('''(() => {
            const map = document.getElementById("zelm-map").getBoundingClientRect();
            let l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;
            for (const p of document.querySelectorAll("#zelm-map path.zelm-track")) {
                const q = p.getBoundingClientRect();
                l = Math.min(l, q.left); t = Math.min(t, q.top); r = Math.max(r, q.right); b = Math.max(b, q.bottom);
            }
            return {inside: l >= map.left && t >= map.top && r <= map.right && b <= map.bottom,
                    fill: Math.max((r - l) / map.width, (b - t) / map.height)};
        })()''')
        check(fitted["inside"] and fitted["fill"] > 0.5, "the view fitted to the tracks: %s" % fitted)
        page.screenshot(os.path.join(work, "page.png"))

        # A click on the walk: the popup names it, with a point's number and position.
        popup = page.evaluate('''(async () => {
            const p = document.querySelectorAll("#zelm-map path.zelm-track")[0];
            const length = p.getTotalLength(), at = p.getPointAtLength(length / 3);
            const m = p.getScreenCTM(), x = at.x * m.a + m.e, y = at.y * m.d + m.f;
            p.dispatchEvent(new MouseEvent("click", {bubbles: true, clientX: x, clientY: y}));
            await new Promise(r => setTimeout(r, 300));
            const box = document.querySelector(".zelm-popup");
            return box ? box.textContent : null;
        })()''')
        check(popup is not None and popup.startswith("仙台駅から定禅寺通り2026-10-03 09:15:42点 ") and "緯度 38.26" in popup
              and "経度 140.8" in popup, "the click's popup: %r" % popup)

        # Hidden and shown again from the list.
        shown = page.evaluate('''(async () => {
            const box = document.querySelector("#zelm-list input[type=checkbox]");
            box.click();
            const hidden = document.querySelectorAll("#zelm-map path.zelm-track").length;
            box.click();
            return [hidden, document.querySelectorAll("#zelm-map path.zelm-track").length];
        })()''')
        check(shown == [2, 3], "a track hidden and shown from the list: %s" % shown)

    # No server at all: the page still shows the tracks, and no script fails.
    server.shutdown()
    server.server_close()
    with headless_page.Page(1200, 800) as page:
        page.open("file://" + page_path)
        page.pump(2)
        paths = page.evaluate('document.querySelectorAll("#zelm-map path.zelm-track").length')
        check(paths == 3, "without a server, 3 track paths still drawn, not %s" % paths)
        errors = [m for m in page.messages if not m[1].startswith("Failed to load resource")]
        check(not errors, "without a server, no error but the failed tiles: %s" % errors)
        # The outline the page carries (none until the program ships one) is drawn all the same.
        rings = page.evaluate('JSON.parse(document.getElementById("zelm-data").textContent).outline.length')
        outline = page.evaluate('document.querySelectorAll("#zelm-map path.zelm-outline").length')
        check(outline == rings, "without a server, the outline's %d rings drawn (%d paths)" % (rings, outline))
        print("check_html: outline rings drawn without a server: %d" % outline)

    if failures:
        print("check_html: %d failed" % len(failures), file=sys.stderr)
        return 1
    print("check_html: all checks passed (%d tiles asked of 127.0.0.1:%d)" % (len(Tiles.asked), port))
    return 0


if __name__ == "__main__":
    sys.exit(main())
