#!/usr/bin/env bash
# Builds the fuzzers with ASan and UBSan and runs each for its share of SECONDS (default 60): half
# to the listing (a quarter of it to writing track files back), a quarter to the output formats,
# the rest to the Shift-JIS conversion; where the GDAL driver is built, it takes a quarter of the
# listing's and the formats' shares.
#
#   fuzz/run-fuzz.sh [SECONDS]
#
# BUILD_DIR overrides the build directory (default build-fuzz at the top of the tree). The corpus
# grows under $BUILD_DIR/fuzz-corpus across runs; a failing input is saved in
# $BUILD_DIR/fuzz-artifacts, each fuzzer's output in $BUILD_DIR/fuzz-logs. Exits non-zero on any
# crash, leak, timeout or sanitizer report.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 2)); then
    echo "usage: $0 [SECONDS]   (at least 2)" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}

mkdir -p "$build"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELM_FUZZ=ON -DZELM_SANITIZE=ON -DZELM_UI=OFF -DZELM_BENCH=OFF -DZELM_TESTS=OFF \
    >"$build/configure.log" 2>&1; then
    tail -n 30 "$build/configure.log" >&2
    exit 1
fi
# The GDAL driver's fuzzer exists where GDAL's development files were found.
gdal=0
help=$(cmake --build "$build" --target help)
[[ $'\n'$help == *$'\n'fuzz-gdal:* ]] && gdal=1
targets=(fuzz-listing fuzz-writers fuzz-cp932 fuzz-trc fuzz-seeds)
((gdal)) && targets+=(fuzz-gdal)
cmake --build "$build" --target "${targets[@]}"

# Seeds are rewritten on every run; the corpus directory, listed first, is where libFuzzer keeps
# what it finds.
seeds=$build/fuzz-seeds
artifacts=$build/fuzz-artifacts
rm -rf "$seeds"
mkdir -p "$seeds/listing" "$seeds/writers" "$seeds/cp932" "$seeds/gdal" "$seeds/trc" "$artifacts" \
    "$build/fuzz-corpus/listing" "$build/fuzz-corpus/writers" "$build/fuzz-corpus/cp932" \
    "$build/fuzz-corpus/gdal" "$build/fuzz-corpus/trc"
cp "$root"/samples/*.trc "$seeds/listing/"

# Well-formed files and files broken in each part of the header (fuzz/make_seeds.cpp).
"$build/bin/fuzz-seeds" "$seeds/listing"

printf '\x8b\x4f\x90\xd5\x83\x66\x81\x5b\x83\x5e' >"$seeds/cp932/double-byte.txt"
printf '\xb6\xc0\xb6\xc5 abc\\~' >"$seeds/cp932/half-width-and-ascii.txt"
printf '\x87\x40\xed\x40\xfa\x40\xf0\x40' >"$seeds/cp932/extensions-and-user-area.txt"
printf '\x80\xa0\xfd\xfe\xff\x81\x7f\x81\n\x83' >"$seeds/cp932/invalid-and-truncated.txt"
printf 'tab\there\x7f\x1b[0m\r\n' >"$seeds/cp932/controls.txt"

# Each fuzzer's output goes to $BUILD_DIR/fuzz-logs/NAME.log: one line here says how it went, and
# the log's tail is shown when it fails.
logs=$build/fuzz-logs
mkdir -p "$logs"
status=0
run() {
    local name=$1 time=$2
    shift 2
    local log=$logs/$name.log
    if "$build/bin/fuzz-$name" -max_total_time="$time" -rss_limit_mb=2048 -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$@" \
        "$build/fuzz-corpus/$name" "$seeds/$name" >"$log" 2>&1; then
        local runs corpus
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        corpus=$(find "$build/fuzz-corpus/$name" -type f | wc -l)
        echo "fuzz-$name: ${time}s, ${runs:-?} inputs run, no failure; corpus of $corpus files ($log)"
    else
        {
            echo "== fuzz-$name FAILED: reproducer in $artifacts/; the end of $log:"
            tail -n 60 "$log"
        } >&2
        status=1
    fi
}
cp "$seeds"/listing/* "$seeds/writers/"
cp "$seeds"/listing/* "$seeds/gdal/"
cp "$seeds"/listing/* "$seeds/trc/"
listing_time=$((seconds / 2))
writers_time=$((seconds / 4))
gdal_time=0
if ((gdal)); then
    gdal_time=$(((listing_time + writers_time) / 4))
    listing_time=$((listing_time - gdal_time / 2))
    writers_time=$((writers_time - (gdal_time - gdal_time / 2)))
fi
# Writing track files back takes a quarter of the listing's share.
trc_time=$((listing_time / 4))
listing_time=$((listing_time - trc_time))
run listing "$listing_time" -max_len=4096
run trc "$trc_time" -max_len=4096
run writers "$writers_time" -max_len=1536
((gdal_time > 0)) && run gdal "$gdal_time" -max_len=16384
run cp932 $((seconds - listing_time - writers_time - gdal_time)) -max_len=1024
exit $status
