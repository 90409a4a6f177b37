#!/bin/sh
# zelm-list's SVG read back by programs that know nothing of how it was written: xmllint checks it
# is well-formed and valid against the W3C SVG 1.1 DTD (taken from Debian's libbatik-java, which
# carries the W3C's files), and rsvg-convert renders it to a PNG of the asked size.
#
# usage: check_svg.sh ZELM_LIST SAMPLES_DIR WORK_DIR
# The DTD is looked for in $ZELM_SVG_DTD, then in WORK_DIR from an earlier run, then fetched with
# `apt-get download`. Without it only well-formedness is checked, unless CI is set: then it fails.
set -eu
list=$1 samples=$2 work=$3
mkdir -p "$work"
fail() { echo "check_svg: $*" >&2; exit 1; }

dtd=${ZELM_SVG_DTD:-}
if [ -z "$dtd" ] && [ -f "$work/dtd/svg11-flat.dtd" ]; then
    dtd=$work/dtd/svg11-flat.dtd
fi
if [ -z "$dtd" ] && command -v apt-get >/dev/null && command -v unzip >/dev/null; then
    (
        cd "$work" && rm -rf deb && mkdir deb && cd deb &&
        apt-get download libbatik-java >/dev/null 2>&1 &&
        dpkg-deb -x libbatik-java_*.deb x &&
        jar=$(ls x/usr/share/java/batik-all-*.jar | head -n 1) &&
        mkdir -p ../dtd && unzip -j -o -q "$jar" 'org/apache/batik/dom/svg/resources/svg11-flat.dtd' -d ../dtd
    ) && dtd=$work/dtd/svg11-flat.dtd
    rm -rf "$work/deb"
fi
if [ -z "$dtd" ] || [ ! -f "$dtd" ]; then
    [ -n "${CI:-}" ] && fail "no SVG 1.1 DTD (set ZELM_SVG_DTD or allow apt-get download libbatik-java)"
    echo "check_svg: no SVG 1.1 DTD at hand: checking well-formedness only" >&2
    dtd=
fi

# name|size option|files
check() {
    name=$1 size=$2
    shift 2
    out=$work/$name.svg
    "$list" --format=svg $size "$@" > "$out" || [ $? -eq 1 ] || fail "$name: zelm-list failed"
    # --nonet: the DOCTYPE's address is never fetched; the local DTD stands in for it.
    if [ -n "$dtd" ]; then
        xmllint --noout --nonet --dtdvalid "$dtd" "$out" 2>"$work/$name.xmllint" ||
            { cat "$work/$name.xmllint" >&2; fail "$name: not valid SVG 1.1"; }
    else
        xmllint --noout --nonet "$out" 2>"$work/$name.xmllint" ||
            { cat "$work/$name.xmllint" >&2; fail "$name: not well-formed"; }
    fi
    rsvg-convert "$out" -o "$work/$name.png" || fail "$name: rsvg-convert could not render it"
    want=${size#--size=}
    [ -n "$want" ] || want=800x600
    got=$(od -An -tu1 -j16 -N8 "$work/$name.png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
    [ "$got" = "$want" ] || fail "$name: rendered $got, expected $want"
    echo "check_svg: $name ok ($(wc -c < "$out") bytes${dtd:+, valid against the DTD})"
}

check walk "" "$samples/sendai-walk.trc"
check several --size=1200x400 "$samples/sendai-walk.trc" "$samples/truncated.trc" "$samples/empty.trc"
# A track without a position still makes a picture that says so.
check nowhere "" "$samples/empty.trc"
