#!/usr/bin/env bash
# zelm-list's GPX, KML, GeoJSON and CSV read back by programs that know nothing of how they were
# written: xmllint against the official GPX 1.1 and KML 2.2 schemas, gpsbabel for GPX, GDAL's
# ogrinfo for GeoJSON, CSV and KML, and PROJ's geod and cs2cs (when installed) for the lengths
# and the Tokyo datum.
#
# usage: check_formats.sh BIN_DIR [WORK_DIR]
# Needs libxml2-utils, gpsbabel and gdal-bin (proj-bin for the last two checks). The schemas are
# taken from $ZELM_FORMAT_SCHEMAS, else from WORK_DIR after an earlier run, else from Debian's
# pytrainer package, fetched with `apt-get download` and unpacked, never installed: it carries
# TopoGrafix's GPX 1.1 schema and OGC's KML 2.2 schema with the Atom and xAL schemas it imports.
set -euo pipefail

bin=${1:?usage: check_formats.sh BIN_DIR [WORK_DIR]}
list=$(cd "$bin" && pwd)/zelm-list
samples=$(cd "$(dirname "$0")/../../samples" && pwd)
work=${2:-$(mktemp -d)}
[[ -n ${2:-} ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
cd "$work"

failures=0
fail() { echo "check_formats: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "check_formats: ok: $*"; }
need() { command -v "$1" >/dev/null || { echo "check_formats: $1 is missing (install $2)" >&2; exit 1; }; }
need xmllint libxml2-utils
need gpsbabel gpsbabel
need ogrinfo gdal-bin
[[ -x $list ]] || { echo "check_formats: no zelm-list in $bin" >&2; exit 1; }

# --- the schemas ------------------------------------------------------------------------------
schemas=${ZELM_FORMAT_SCHEMAS:-$work/schemas}
if [[ ! -f $schemas/Topografix_gpx11.xsd || ! -f $schemas/ogckml22.xsd ]]; then
    rm -rf deb && mkdir deb
    if ! (cd deb && apt-get download pytrainer >/dev/null 2>&1 && dpkg-deb -x pytrainer_*.deb x); then
        echo "check_formats: cannot fetch the GPX and KML schemas (apt-get download pytrainer failed;" \
             "set ZELM_FORMAT_SCHEMAS to a folder holding Topografix_gpx11.xsd and ogckml22.xsd)" >&2
        exit 1
    fi
    mkdir -p "$schemas"
    cp deb/x/usr/share/pytrainer/schemas/{Topografix_gpx11.xsd,ogckml22.xsd,atom-author-link.xsd,xAL.xsd} "$schemas/"
    rm -rf deb
fi
gpx_schema=$schemas/Topografix_gpx11.xsd
kml_schema=$schemas/ogckml22.xsd
grep -q 'targetNamespace="http://www.topografix.com/GPX/1/1"' "$gpx_schema" || { echo "check_formats: $gpx_schema is not GPX 1.1's" >&2; exit 1; }
grep -q 'targetNamespace="http://www.opengis.net/kml/2.2"' "$kml_schema" || { echo "check_formats: $kml_schema is not KML 2.2's" >&2; exit 1; }

# --- fixtures ---------------------------------------------------------------------------------
# byte VALUE...: the bytes, given as numbers.
bytes() { for b in "$@"; do printf "\\$(printf %03o "$b")"; done; }
# header COUNT NAME_FILE Y1 Y2 MO D H MI S: a 144-byte track header; the date in BCD as given.
header() {
    local count=$1 name=$2
    shift 2
    printf 'TRAC1.00'; head -c 4 /dev/zero
    bytes "$@"; head -c 15 /dev/zero
    bytes $((count >> 8)) $((count & 255)); head -c 36 /dev/zero
    head -c 20 "$name"; head -c $((20 - $(head -c 20 "$name" | wc -c))) /dev/zero
    head -c 52 /dev/zero
}
# record LAT LON: one record, coordinates in 1/28800 degree.
record() {
    bytes $(($2 >> 16 & 255)) $(($2 >> 8 & 255)) $(($2 & 255)) 0 $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)) 0
}

# A name with every character XML, JSON and CSV treat specially, and an escape character; two
# segments around a record that is not a position.
printf '散歩<&>"'"'"'\033' | iconv -f UTF-8 -t CP932 > special.name
{
    header 5 special.name 0x19 0x98 0x05 0x03 0x10 0x20 0x30
    record 1026900 4023000; record 1027000 4023100; record 16777215 16777215
    record 1027500 4023500; record 1027600 4023300
} > special.trc
printf '' > noname.name
{ header 1 noname.name 0x20 0x24 0x02 0x29 0x08 0x00 0x00; record 1101600 4050000; } > one-point.trc
printf 'not a track file\n' > not-a-track.trc

walk=$samples/sendai-walk.trc
every=("$walk" special.trc one-point.trc "$samples/truncated.trc" "$samples/empty.trc" "$samples/signature-only.trc")
listed=${#every[@]}

# convert FORMAT OUT [OPTION...] -- FILE...: runs zelm-list; exit 0, or 1 when a file cannot be listed.
convert() {
    local format=$1 out=$2
    shift 2
    local status=0
    "$list" --format="$format" "$@" > "$out" 2> "$out.err" || status=$?
    if ((status > 1)); then
        fail "zelm-list --format=$format $*: exit $status: $(head -n 3 "$out.err")"
        return 1
    fi
}

# --- GPX --------------------------------------------------------------------------------------
convert gpx walk.gpx "$walk"
convert gpx every.gpx "${every[@]}" not-a-track.trc
convert csv every.csv "${every[@]}"
for f in walk.gpx every.gpx; do
    if xmllint --noout --nonet --schema "$gpx_schema" "$f" 2> "$f.xmllint"; then
        pass "$f is valid GPX 1.1"
    else
        fail "$f is not valid GPX 1.1: $(head -n 5 "$f.xmllint")"
    fi
done
[[ $(grep -c '<trk>' every.gpx) -eq $listed ]] || fail "every.gpx: $(grep -c '<trk>' every.gpx) tracks for $listed files"

# gpsbabel's positions (6 decimals) against the CSV's (7 decimals) of the same files.
gpsbabel -t -i gpx -f every.gpx -o unicsv -F every.babel.csv
awk -F, 'NR > 1 { printf "%s,%s\n", $(NF - 1), $NF }' every.csv | tr -d '\r' > every.csv.positions
awk -F, 'NR > 1 { printf "%s,%s\n", $2, $3 }' every.babel.csv > every.babel.positions
ours=$(wc -l < every.csv.positions)
theirs=$(wc -l < every.babel.positions)
if [[ $ours -ne $theirs || $ours -eq 0 ]]; then
    fail "gpsbabel read $theirs track points from every.gpx; the CSV has $ours"
elif paste -d, every.csv.positions every.babel.positions |
        awk -F, 'function d(a, b) { return a > b ? a - b : b - a }
                 d($1, $3) > 6e-7 || d($2, $4) > 6e-7 { print NR ": " $0; bad = 1 } END { exit bad }' > gpx.diff; then
    pass "gpsbabel reads the same $ours positions from GPX"
else
    fail "gpsbabel's positions differ from the CSV's: $(head -n 3 gpx.diff)"
fi

# --- KML --------------------------------------------------------------------------------------
convert kml every.kml "${every[@]}"
if xmllint --noout --nonet --schema "$kml_schema" every.kml 2> every.kml.xmllint; then
    pass "every.kml is valid KML 2.2"
else
    fail "every.kml is not valid KML 2.2: $(head -n 5 every.kml.xmllint)"
fi
kml_features=$(ogrinfo -ro -al -so every.kml 2>/dev/null | awk -F': ' '/^Feature Count/ { n += $2 } END { print n + 0 }')
[[ $kml_features -eq $listed ]] && pass "ogrinfo finds $listed placemarks in KML" ||
    fail "ogrinfo finds $kml_features placemarks in every.kml, not $listed"

# --- GeoJSON ----------------------------------------------------------------------------------
# summary FILE FIELD: a line of ogrinfo's summary of the GeoJSON file.
summary() { ogrinfo -ro -al -so "$1" 2>/dev/null | sed -n "s/^$2: //p" | head -n 1; }
convert geojson every.geojson "${every[@]}"
[[ $(summary every.geojson 'Feature Count') == "$listed" ]] && pass "ogrinfo finds $listed features in GeoJSON" ||
    fail "ogrinfo finds '$(summary every.geojson 'Feature Count')' features in every.geojson, not $listed"
for c in "walk.geojson|$walk|Line String" "special.geojson|special.trc|Multi Line String" "one-point.geojson|one-point.trc|Point"; do
    IFS='|' read -r out in geometry <<< "$c"
    convert geojson "$out" "$in"
    got=$(summary "$out" Geometry)
    [[ $got == "$geometry" ]] && pass "$out: $geometry" || fail "$out: ogrinfo sees '$got', not $geometry"
done
ogrinfo -ro -al special.geojson > special.ogr 2>&1
grep -q 'name (String) = 散歩<&>"'"'" special.ogr && grep -q 'time (DateTime) = 1998/05/03 01:20:30' special.ogr &&
    pass "special.geojson: name and time read back" || fail "special.geojson: name or time not read back: $(grep -E 'name|time' special.ogr)"

# --- CSV --------------------------------------------------------------------------------------
rows=$(ogrinfo -ro -al -so -oo X_POSSIBLE_NAMES=lon -oo Y_POSSIBLE_NAMES=lat every.csv 2>/dev/null | sed -n 's/^Feature Count: //p')
[[ $rows == "$ours" ]] && pass "ogrinfo reads $rows point rows from CSV" || fail "ogrinfo reads '$rows' rows from every.csv, not $ours"
[[ $(head -n 1 every.csv) == $'name,point,time,lat,lon\r' ]] || fail "every.csv: header row is '$(head -n 1 every.csv)'"
[[ $(grep -vc $'\r$' every.csv) -eq 0 ]] || fail "every.csv: lines without CRLF"

# --- standard input ---------------------------------------------------------------------------
"$list" --format=gpx - < "$walk" > stdin.gpx 2>/dev/null || fail "zelm-list --format=gpx - failed"
cmp -s stdin.gpx walk.gpx && pass "standard input converts as the file does" || fail "stdin.gpx differs from walk.gpx"

# --- lengths and the datum against PROJ's own tools --------------------------------------------
if command -v geod >/dev/null && command -v cs2cs >/dev/null; then
    # The walk: geod sums the pairs of consecutive records (the CSV's point numbers) from the
    # CSV's 7-decimal positions, each up to 5e-8 degree off, so the sums may differ by millimetres.
    convert geojson walk.geojson "$walk"
    convert csv walk.csv "$walk"
    ours=$(sed -n 's/.*"length_m":\([0-9.]*\).*/\1/p' walk.geojson)
    theirs=$(tr -d '\r' < walk.csv | awk -F, 'NR > 2 && $2 == p + 1 { print la, lo, $4, $5 } NR > 1 { p = $2; la = $4; lo = $5 }' |
        geod +ellps=WGS84 -I -f %.9f -F %.6f | awk '{ s += $3 } END { printf "%.3f", s }')
    awk -v a="$ours" -v b="$theirs" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 0.01 + b * 1e-5) }' &&
        pass "walk: length_m $ours m as geod sums it ($theirs m)" || fail "walk: length_m $ours m, geod sums $theirs m"
    # The special fixture from its exact stored values: only the two pairs within its segments count.
    convert geojson special.geojson special.trc
    ours=$(sed -n 's/.*"length_m":\([0-9.]*\).*/\1/p' special.geojson)
    theirs=$(printf '%s\n' '1026900 4023000 1027000 4023100' '1027500 4023500 1027600 4023300' |
        awk '{ printf "%.12f %.12f %.12f %.12f\n", $1 / 28800, $2 / 28800, $3 / 28800, $4 / 28800 }' |
        geod +ellps=WGS84 -I -f %.9f -F %.6f | awk '{ s += $3 } END { printf "%.3f", s }')
    [[ $ours == "$theirs" ]] && pass "special: length_m $ours m, none across the gap, as geod gives it" ||
        fail "special: length_m $ours m, geod gives $theirs m"
    convert csv tokyo.csv --datum=tokyo -- "$walk"
    tr -d '\r' < walk.csv | awk -F, 'NR > 1 { print $4, $5 }' | cs2cs -d 9 EPSG:4301 EPSG:4326 |
        awk '{ print $1 "," $2 }' > tokyo.cs2cs
    tr -d '\r' < tokyo.csv | awk -F, 'NR > 1 { print $4 "," $5 }' > tokyo.ours
    if [[ $(wc -l < tokyo.ours) -gt 0 ]] && paste -d, tokyo.ours tokyo.cs2cs |
            awk -F, 'function d(a, b) { return a > b ? a - b : b - a }
                     d($1, $3) > 1.5e-7 || d($2, $4) > 1.5e-7 { print NR ": " $0; bad = 1 } END { exit bad }' > tokyo.diff; then
        pass "--datum=tokyo gives cs2cs's positions"
    else
        fail "--datum=tokyo differs from cs2cs: $(head -n 3 tokyo.diff)"
    fi
else
    echo "check_formats: geod and cs2cs not installed (proj-bin): lengths and datum left to the unit tests"
fi

# --- heights from an elevation source (zelm-list --elevation) ---------------------------------
# An MBTiles source made here (no server): Terrarium-coded tiles of level 10 around the walk, whose
# heights rise eastward, so that every point has one.
if command -v python3 >/dev/null && [[ -x $(dirname "$list")/zelm-maps ]]; then
    rm -rf xdg && mkdir -p xdg/zelm/elevation
    python3 - xdg/zelm/elevation/slope.mbtiles <<'PY'
import math, sqlite3, struct, sys, zlib
def png(rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
z = 10
x0 = int((140.88 + 180) / 360 * 2**z)
lat = math.radians(38.26)
y0 = int((1 - math.log(math.tan(lat) + 1 / math.cos(lat)) / math.pi) / 2 * 2**z)
db = sqlite3.connect(sys.argv[1])
db.executescript("CREATE TABLE metadata (name text, value text); CREATE TABLE tiles (zoom_level integer,"
                 " tile_column integer, tile_row integer, tile_data blob);")
db.executemany("INSERT INTO metadata VALUES (?, ?)", [("name", "slope"), ("format", "png"), ("encoding", "terrarium"),
               ("minzoom", str(z)), ("maxzoom", str(z))])
for x in range(x0 - 1, x0 + 2):
    for y in range(y0 - 1, y0 + 2):
        rows = []
        for py in range(256):
            row = []
            for px in range(256):
                v = 32768 + 100 + ((x - x0 + 1) * 256 + px) // 4  # whole metres, rising eastward
                row += [v >> 8, v & 255, 0]
            rows.append(row)
        db.execute("INSERT INTO tiles VALUES (?, ?, ?, ?)", (z, x, 2**z - 1 - y, png(rows)))
db.commit()
PY
    elevation() { XDG_DATA_HOME=$work/xdg "$list" --elevation=slope "$@"; }
    elevation --format=gpx "$walk" > ele.gpx 2> ele.gpx.err || fail "zelm-list --elevation gpx: $(head -n 3 ele.gpx.err)"
    if xmllint --noout --nonet --schema "$gpx_schema" ele.gpx 2> ele.gpx.xmllint; then
        pass "GPX with heights is valid GPX 1.1"
    else
        fail "GPX with heights does not validate: $(head -n 3 ele.gpx.xmllint)"
    fi
    points=$(grep -c '<trkpt ' ele.gpx || true)
    heights=$(gpsbabel -t -i gpx -f ele.gpx -o unicsv -F - | awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /Altitude/) a = i }
                                                          NR > 1 && a && $a > 100 { n++ } END { print n + 0 }')
    [[ $points -gt 0 && $heights -eq $points ]] && pass "gpsbabel reads a height above 100 m at each of $points points" ||
        fail "gpsbabel reads $heights heights for $points points"
    elevation --format=kml "$walk" > ele.kml 2> ele.kml.err || fail "zelm-list --elevation kml: $(head -n 3 ele.kml.err)"
    if xmllint --noout --nonet --schema "$kml_schema" ele.kml 2> ele.kml.xmllint; then
        pass "KML with altitudes is valid KML 2.2"
    else
        fail "KML with altitudes does not validate: $(head -n 3 ele.kml.xmllint)"
    fi
    elevation --format=geojson "$walk" > ele.geojson 2> ele.geojson.err || fail "zelm-list --elevation geojson"
    info=$(ogrinfo -ro -al -so ele.geojson 2>&1)
    grep -q 'Geometry: 3D Line String' <<< "$info" && grep -q 'ascent_m: Real' <<< "$info" &&
        pass "ogrinfo reads 3D GeoJSON with ascent_m" || fail "ogrinfo on GeoJSON with heights: $(head -n 5 <<< "$info")"
else
    echo "check_formats: no python3 or zelm-maps: heights left to the unit tests"
fi

# --- the same bytes in a locale with a decimal comma -------------------------------------------
if command -v localedef >/dev/null && [[ -d /usr/share/i18n/locales ]] &&
        mkdir -p locales && localedef -i de_DE -f UTF-8 locales/de_DE.UTF-8 2>/dev/null; then
    LOCPATH=$work/locales LC_ALL=de_DE.UTF-8 "$list" --format=geojson "$walk" > walk.de.geojson 2>/dev/null
    cmp -s walk.de.geojson walk.geojson && pass "the same GeoJSON under de_DE.UTF-8" || fail "GeoJSON differs under de_DE.UTF-8"
else
    echo "check_formats: no locale sources to build de_DE.UTF-8 from: locale left to the unit tests"
fi

if ((failures)); then
    echo "check_formats: $failures check(s) failed (outputs in $work)" >&2
    [[ -n ${2:-} ]] || trap - EXIT
    exit 1
fi
echo "check_formats: all checks passed"
