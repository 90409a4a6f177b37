#!/usr/bin/env bash
# The desktop files as the desktop's own tools see them, after an install to a scratch prefix:
# the freedesktop validators, man's warnings, the MIME database telling a track file by its
# signature alone, the default application, the shell completion in bash-completion's hands, and
# the Debian package under lintian. Every check runs; the script fails if any did.
#
#   check_desktop.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd) || { echo "no build directory ${1:-build}" >&2; exit 2; }
app_id=io.github.zelm_viewer.zelm
mime_type=application/x-zelm-trc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

pass() { echo "ok   $*"; }
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

# Runs a tool that must succeed and say nothing; its output is shown when it does not.
quiet() {
    local what=$1; shift
    local out
    if out=$("$@" 2>&1) && [[ -z $out ]]; then pass "$what"; else fail "$what"; echo "$out" >&2; fi
}

# Isolated from the caller's desktop: no user MIME types, no user default applications.
export XDG_DATA_HOME=$work/data-home XDG_CONFIG_HOME=$work/config-home
export XDG_DATA_DIRS=$prefix/share:/usr/share
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

echo "== install to $prefix"
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }

share=$prefix/share
expected=(
    bin/zelm bin/zelm-list
    share/applications/$app_id.desktop
    share/metainfo/$app_id.metainfo.xml
    share/mime/packages/zelm.xml
    share/man/man1/zelm.1.gz share/man/man1/zelm-list.1.gz
    share/bash-completion/completions/zelm-list
    share/icons/hicolor/scalable/apps/$app_id.svg
    share/icons/hicolor/scalable/mimetypes/application-x-zelm-trc.svg
    share/doc/zelm/copyright
)
for f in "${expected[@]}"; do
    [[ -s $prefix/$f ]] || fail "installed: $f is missing"
done

# Each PNG has the size its folder promises (file(1) reads the PNG header, not our build).
for size in 16 32 48 64 128 256; do
    for icon in apps/$app_id mimetypes/application-x-zelm-trc; do
        png=$share/icons/hicolor/${size}x${size}/$icon.png
        desc=$(file -b "$png" 2>&1)
        [[ $desc == "PNG image data, $size x $size,"* ]] || fail "icon ${size}x${size}/$icon.png: $desc"
    done
done
pass "icons: scalable SVGs and PNGs at 16 to 256 px"

echo "== validators"
quiet "desktop-file-validate" desktop-file-validate "$share/applications/$app_id.desktop"
if out=$(appstreamcli validate --pedantic --no-net "$share/metainfo/$app_id.metainfo.xml" 2>&1); then
    pass "appstreamcli validate --pedantic"
else
    fail "appstreamcli validate --pedantic"; echo "$out" >&2
fi
# The metainfo, the desktop entry and the icon together, as a software centre collects them.
if out=$(appstreamcli validate-tree --pedantic --no-net "$prefix" 2>&1); then
    pass "appstreamcli validate-tree"
else
    fail "appstreamcli validate-tree"; echo "$out" >&2
fi
for svg in "$share"/icons/hicolor/scalable/*/*.svg "$share/mime/packages/zelm.xml"; do
    xmllint --noout "$svg" 2>"$work/xmllint.log" || { fail "well-formed: $svg"; cat "$work/xmllint.log" >&2; }
done

for page in zelm zelm-list; do
    # man prints groff's warnings on stderr and the page on stdout; only the warnings matter.
    if ! LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
        "$share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.warnings"; then
        fail "man $page: exit status $?"
    elif [[ -s $work/$page.warnings ]]; then
        fail "man --warnings $page"; cat "$work/$page.warnings" >&2
    elif ! grep -q 'EXIT STATUS' "$work/$page.txt"; then
        fail "man $page: no EXIT STATUS section"
    else
        pass "man --warnings $page"
    fi
done

# Every option a program's own help names is in its manual page (--help needs no display).
for program in zelm zelm-list; do
    help_options=$("$prefix/bin/$program" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [[ -n $help_options ]] || fail "$program --help names no option"
    for option in $help_options; do
        grep -q -- "$option" "$work/$program.txt" || fail "$program.1 does not document $option"
    done
    pass "$program.1 documents the options of --help:" $help_options
done

echo "== MIME type and default application"
if out=$(update-mime-database -V "$share/mime" 2>&1) && ! grep -qi 'warning\|error' <<<"$out"; then
    pass "update-mime-database"
else
    fail "update-mime-database"; echo "$out" >&2
fi
grep -q '<comment xml:lang="ja">軌跡ファイル</comment>' "$share/mime/$mime_type.xml" ||
    fail "the MIME database lacks the Japanese comment"
update-desktop-database "$share/applications" || fail "update-desktop-database"

# The sample without its suffix: only the TRAC1.00 signature can tell it. A file of another kind
# whose name lacks the suffix must not be taken for one.
cp "$root/samples/sendai-walk.trc" "$work/track-without-suffix"
printf 'TRAC9.99 not a track\n' >"$work/other-without-suffix"
content_type() { gio info -a standard::content-type "$1" 2>&1 | sed -n 's/^ *standard::content-type: //p'; }
cases=(
    "$work/track-without-suffix|$mime_type"
    "$root/samples/sendai-walk.trc|$mime_type"
    "$work/other-without-suffix|text/plain"
)
for c in "${cases[@]}"; do
    file=${c%%|*} want=${c#*|}
    got=$(content_type "$file")
    [[ $got == "$want" ]] && pass "gio: ${file##*/} is $got" || fail "gio: ${file##*/} is '$got', not $want"
done
# xdg-mime asks gio on a GNOME desktop; without one it falls back to file(1), which knows no
# track files, so the desktop is named.
got=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/track-without-suffix" 2>&1)
[[ $got == "$mime_type" ]] && pass "xdg-mime query filetype: $got" || fail "xdg-mime query filetype: $got"
got=$(xdg-mime query default "$mime_type" 2>&1)
[[ $got == "$app_id.desktop" ]] && pass "xdg-mime query default: $got" || fail "xdg-mime query default: '$got'"

echo "== bash completion"
# Each case: the command line typed so far | the completions expected, in bash-completion's order.
completion_cases=(
    "zelm-list --for|--format="
    "zelm-list --format=|listing gpx kml geojson csv summary svg"
    "zelm-list --format=g|gpx geojson"
    "zelm-list --encoding=|utf-8 cp932"
    "zelm-list --datum |wgs84 tokyo"
    "zelm-list --datum=t|tokyo"
    "zelm-list |a.trc b.trc folder"
    "zelm-list n|notes.txt"
)
mkdir -p "$work/compl/folder" && touch "$work/compl/a.trc" "$work/compl/b.trc" "$work/compl/notes.txt"
for c in "${completion_cases[@]}"; do
    line=${c%%|*} want=${c#*|}
    got=$(cd "$work/compl" && LINE=$line bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        source "$0"
        COMP_LINE=$LINE COMP_POINT=${#LINE}
        read -r -a COMP_WORDS <<<"$LINE"
        [[ $LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _zelm_list zelm-list "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
        echo "${COMPREPLY[*]}"' "$share/bash-completion/completions/zelm-list" 2>&1)
    [[ $got == "$want" ]] && pass "completion '$line' -> $got" || fail "completion '$line' -> '$got', not '$want'"
done

echo "== Debian package"
rm -f "$build"/zelm_*.deb
if make -C "$root" deb BUILD="$build" >"$work/deb.log" 2>&1; then
    pass "make deb"
else
    fail "make deb"; tail -20 "$work/deb.log" >&2
fi
deb=$(ls "$build"/zelm_*_*.deb 2>/dev/null | head -1)
if [[ -n $deb ]]; then
    depends=$(dpkg-deb -f "$deb" Depends)
    for need in libproj fonts-ipafont-gothic qt6-translations-l10n libqt6widgets6 libqt6svg6; do
        [[ $depends == *"$need"* ]] || fail "Depends lacks $need: $depends"
    done
    pass "Depends: $depends"
    dpkg-deb -x "$deb" "$work/deb-root"
    for f in usr/bin/zelm usr/bin/zelm-list; do
        file -b "$work/deb-root/$f" | grep -q ', stripped' || fail "$f is not stripped"
    done
    "$work/deb-root/usr/bin/zelm-list" --version >/dev/null || fail "the packaged zelm-list does not run"
    # lintian prints every tag; errors fail the run, warnings are shown for the record.
    lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
    status=$?
    grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  lintian: /'
    if ((status == 0)); then pass "lintian: no errors ($(grep -c '^W:' "$work/lintian.log") warnings)"
    else fail "lintian: errors"; fi
else
    fail "no package in $build"
fi

if ((failures)); then
    echo "$failures desktop check(s) failed" >&2
    exit 1
fi
echo "all desktop checks passed"
