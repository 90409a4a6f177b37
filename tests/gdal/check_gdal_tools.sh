#!/usr/bin/env bash
# The TRC plugin as GIS users meet it, through programs no one here wrote: ogrinfo, ogr2ogr into a
# GeoPackage read back by sqlite3, the Tokyo datum converted by ogr2ogr against cs2cs, /vsicurl/
# from a web server on 127.0.0.1, and, where python3-qgis is installed, QGIS loading the layers
# without an error, and Fiona and GeoPandas as the README has them read it.
# Every check runs; the script fails if any did.
#
#   check_gdal_tools.sh PLUGIN_DIR SAMPLES_DIR WORK_DIR [qgis]
set -uo pipefail

plugins=$(cd "$1" && pwd) || exit 2
samples=$(cd "$2" && pwd) || exit 2
work=$3
want_qgis=${4:-}
rm -rf "$work" && mkdir -p "$work"
export GDAL_DRIVER_PATH=$plugins LC_ALL=C.UTF-8
sample=$samples/sendai-walk.trc
failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

echo "== ogrinfo"
info=$(ogrinfo -ro -al -so "$sample" 2>&1)
for want in "using driver \`TRC' successful" "Layer name: tracks" "Geometry: Line String" \
    "Layer name: track_points" "Feature Count: 320" 'ID["EPSG",4326]' "length_m: Real"; do
    [[ $info == *"$want"* ]] || fail "ogrinfo -al -so lacks: $want"
done
pass "ogrinfo -al -so names both layers, their fields and WGS84"
# The text file named *.trc is left to other drivers (none takes it); a copy without the suffix opens.
printf 'Notes from the walk\nno track in here\n' >"$work/notes.trc"
out=$(ogrinfo -ro -so "$work/notes.trc" 2>&1)
[[ $out == *"Unable to open datasource"* ]] && pass "a text file named notes.trc is not claimed" ||
    fail "notes.trc: $out"
cp "$sample" "$work/walk-without-suffix"
ogrinfo -ro -so "$work/walk-without-suffix" 2>&1 | grep -q "using driver \`TRC'" &&
    pass "a track without the suffix opens by its signature" || fail "a track without the suffix does not open"

echo "== ogr2ogr -f GPKG, read back by sqlite3"
gpkg=$work/walk.gpkg
if ogr2ogr -f GPKG "$gpkg" "$sample" 2>"$work/ogr2ogr.log"; then
    q() { sqlite3 -batch -noheader "$gpkg" "$1" 2>&1; }
    got=$(q "SELECT name, time, points, left_out, round(length_m, 3) FROM tracks")
    # GeoPackage keeps date-times as ISO 8601 text with milliseconds.
    want="仙台駅から定禅寺通り|2026-10-03T00:15:42.000Z|320|0|$(
        "$plugins/../bin/zelm-list" --format=geojson "$sample" | grep -o '"length_m":[0-9.]*' | cut -d: -f2)"
    [[ $got == "$want" ]] && pass "tracks row: $got" || fail "tracks row: '$got', not '$want'"
    got=$(q "SELECT count(*), min(point), max(point), max(track_seg_point_id), sum(track_seg_id) FROM track_points")
    [[ $got == "320|1|320|319|0" ]] && pass "track_points rows: $got" || fail "track_points rows: $got"
    got=$(q "SELECT table_name, geometry_type_name, srs_id FROM gpkg_geometry_columns ORDER BY table_name")
    [[ $got == $'track_points|POINT|4326\ntracks|LINESTRING|4326' ]] && pass "geometry columns: ${got//$'\n'/, }" ||
        fail "geometry columns: $got"
    # The extent GeoPackage records, against the sample's stored values (v / 28800) read here from
    # its bytes: 24-bit big-endian longitude and latitude in 8-byte records after 144 bytes.
    got=$(q "SELECT printf('%.9f %.9f %.9f %.9f', min_x, min_y, max_x, max_y) FROM gpkg_contents WHERE table_name='track_points'")
    want=$(python3 - "$sample" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
count = int.from_bytes(data[34:36], "big")
records = [data[144 + 8 * i:152 + 8 * i] for i in range(count)]
lon = [int.from_bytes(r[0:3], "big") / 28800 for r in records]
lat = [int.from_bytes(r[4:7], "big") / 28800 for r in records]
print("%.9f %.9f %.9f %.9f" % (min(lon), min(lat), max(lon), max(lat)))
PY
    )
    [[ -n $got && $got == "$want" ]] && pass "gpkg_contents extent: $got" || fail "gpkg_contents extent: '$got', not '$want'"
else
    fail "ogr2ogr -f GPKG"; cat "$work/ogr2ogr.log" >&2
fi

echo "== DATUM=TOKYO converted by GDAL's PROJ, against cs2cs"
# Each stored point as WGS84 by ogr2ogr, and the same stored values through cs2cs.
if ogr2ogr -f CSV "$work/tokyo.csv" "$sample" track_points -oo DATUM=TOKYO -t_srs EPSG:4326 \
    -lco GEOMETRY=AS_XY -lco SEPARATOR=COMMA 2>"$work/tokyo.log" &&
    ogr2ogr -f CSV "$work/stored.csv" "$sample" track_points -lco GEOMETRY=AS_XY 2>>"$work/tokyo.log"; then
    # cs2cs takes EPSG:4301 latitude first and writes EPSG:4326 latitude first.
    tail -n +2 "$work/stored.csv" | awk -F, '{printf "%.10f %.10f\n", $2, $1}' |
        cs2cs -d 8 EPSG:4301 EPSG:4326 | awk '{printf "%s %s\n", $2, $1}' >"$work/cs2cs.txt"
    tail -n +2 "$work/tokyo.csv" | awk -F, '{printf "%s %s\n", $1, $2}' >"$work/ogr.txt"
    worst=$(paste -d' ' "$work/ogr.txt" "$work/cs2cs.txt" |
        awk 'function abs(v) { return v < 0 ? -v : v }
             { d = abs($1 - $3); e = abs($2 - $4); if (e > d) d = e; if (d > m) m = d; n++ }
             END { printf "%d %.2e", n, m }')
    read -r n max <<<"$worst"
    moved=$(paste -d' ' "$work/ogr.txt" <(tail -n +2 "$work/stored.csv" | awk -F, '{print $1, $2}') |
        awk 'NR == 1 { printf "%.0f", ($1 - $3) * 3600 * 30.87 }')
    if [[ $n == 320 ]] && awk -v m="$max" 'BEGIN { exit !(m <= 1e-8) }' && ((moved < -200)); then
        pass "320 points as cs2cs -d 8 gives them (largest difference $max degrees; about ${moved} m east-west from the stored values)"
    else
        fail "ogr2ogr -t_srs EPSG:4326 against cs2cs: $n points, largest difference $max, moved $moved m"
    fi
else
    fail "ogr2ogr with DATUM=TOKYO"; cat "$work/tokyo.log" >&2
fi

echo "== /vsicurl/ from a web server on 127.0.0.1"
mkdir -p "$work/www" && cp "$sample" "$work/www/walk.trc"
port_file=$work/port
# A server of Python's standard library on a free port, which it prints for us.
python3 - "$work/www" "$port_file" >"$work/http.log" 2>&1 <<'EOF' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.serve_forever()
EOF
server=$!
for _ in $(seq 50); do [[ -s $port_file ]] && break; sleep 0.1; done
if [[ -s $port_file ]]; then
    url="/vsicurl/http://127.0.0.1:$(cat "$port_file")/walk.trc"
    out=$(GDAL_HTTP_TIMEOUT=10 ogrinfo -ro -so "$url" track_points 2>&1)
    [[ $out == *"Feature Count: 320"* ]] && pass "ogrinfo $url" || fail "ogrinfo $url: $out"
else
    fail "the web server did not start"; cat "$work/http.log" >&2
fi
kill "$server" 2>/dev/null; wait "$server" 2>/dev/null

echo "== QGIS"
if /usr/bin/python3 -c 'import qgis.core' 2>/dev/null; then
    # QGIS asks for update first and opens read-only when that fails: nothing may be said of it,
    # neither by GDAL on standard error ("ERROR 6: ...") nor in QGIS's message log.
    out=$(QT_QPA_PLATFORM=offscreen /usr/bin/python3 - "$sample" 2>&1 <<'EOF'
import sys
from qgis.core import QgsApplication, QgsVectorDataProvider, QgsVectorLayer
app = QgsApplication([], False)
app.initQgis()
logged = []
QgsApplication.messageLog().messageReceived.connect(lambda text, tag, level: logged.append((tag, text)))
for name, count in (("tracks", 1), ("track_points", 320)):
    layer = QgsVectorLayer(sys.argv[1] + "|layername=" + name, "t", "ogr")
    assert layer.isValid(), name + " is not valid"
    assert layer.dataProvider().storageType() == "TRC", layer.dataProvider().storageType()
    assert not layer.dataProvider().capabilities() & QgsVectorDataProvider.AddFeatures, "offered for editing"
    assert layer.featureCount() == count, (name, layer.featureCount())
    assert layer.crs().authid() == "EPSG:4326", layer.crs().authid()
    features = list(layer.getFeatures())
    assert len(features) == count
    if name == "tracks":
        f = features[0]
        assert f["name"] == "仙台駅から定禅寺通り", f["name"]
        assert f.geometry().constGet().numPoints() == 320
app.processEvents()
assert not logged, logged
print("QGIS", app.QGIS_VERSION if hasattr(app, "QGIS_VERSION") else "", "loaded both layers")
app.exitQgis()
EOF
    )
    if [[ $out == *"loaded both layers"* && $out != *ERROR* && $out != *Warning* ]]; then
        pass "QGIS (QgsVectorLayer with the ogr provider) loads tracks and track_points read-only, with no error logged"
    else
        fail "QGIS: $out"
    fi
elif [[ $want_qgis == qgis ]]; then
    fail "python3-qgis is not installed"
else
    echo "skip QGIS: python3-qgis is not installed"
fi

echo "== Fiona and GeoPandas"
# Fiona uses only the drivers of its own table: refused as the README says, read once added.
if /usr/bin/python3 -c 'import fiona' 2>/dev/null; then
    out=$(/usr/bin/python3 - "$sample" 2>&1 <<'EOF'
import sys, fiona
try:
    fiona.open(sys.argv[1], layer="tracks").close()
    print("opened without being added")
except fiona.errors.DriverError as e:
    assert "unsupported driver" in str(e), e
fiona.drvsupport.supported_drivers["TRC"] = "r"
with fiona.open(sys.argv[1], layer="track_points") as points:
    assert points.driver == "TRC" and len(points) == 320, (points.driver, len(points))
    assert points.crs.to_epsg() == 4326, points.crs
try:
    import geopandas
except ImportError:
    print("fiona reads the layers once TRC is added")
    sys.exit(0)
frame = geopandas.read_file(sys.argv[1], layer="tracks")
assert list(frame["name"]) == ["仙台駅から定禅寺通り"], list(frame["name"])
assert frame.geometry[0].geom_type == "LineString" and len(frame.geometry[0].coords) == 320
print("fiona and geopandas read the layers once TRC is added")
EOF
    )
    [[ $out == *"read the layers once TRC is added" ]] && pass "$out" || fail "fiona: $out"
else
    echo "skip Fiona: python3-fiona is not installed"
fi

if ((failures)); then
    echo "$failures GDAL check(s) failed" >&2
    exit 1
fi
echo "all GDAL checks passed"
