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
    bin/zelm bin/zelm-list libexec/zelm/zelm-maps
    share/applications/$app_id.desktop
    share/metainfo/$app_id.metainfo.xml
    share/mime/packages/zelm.xml
    share/man/man1/zelm.1.gz share/man/man1/zelm-list.1.gz
    share/man/ja/man1/zelm.1.gz share/man/ja/man1/zelm-list.1.gz
    share/locale/ja/LC_MESSAGES/zelm.mo
    share/doc/zelm/examples/sendai-walk.trc
    share/bash-completion/completions/zelm-list
    share/icons/hicolor/scalable/apps/$app_id.svg
    share/icons/hicolor/scalable/mimetypes/application-x-zelm-trc.svg
    share/doc/zelm/copyright
)
for f in "${expected[@]}"; do
    [[ -s $prefix/$f ]] || fail "installed: $f is missing"
done
# The installed zelm-list hands --list-maps to the installed helper, which finds the shipped maps.
if maps=$("$prefix/bin/zelm-list" --list-maps 2>&1) &&
    grep -q "^gsi-std	.*	$share/zelm/maps/gsi-std.json\$" <<<"$maps"; then
    pass "installed zelm-list --list-maps runs zelm-maps"
else
    fail "installed zelm-list --list-maps: $maps"
fi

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

# Each case: the page's folder under share/man | the name its text is kept under | the heading of
# its exit status section.
man_cases=(
    "man1|zelm|EXIT STATUS" "man1|zelm-list|EXIT STATUS"
    "ja/man1|zelm.ja|終了ステータス" "ja/man1|zelm-list.ja|終了ステータス"
)
for c in "${man_cases[@]}"; do
    IFS='|' read -r dir name heading <<<"$c"
    file=$share/man/$dir/${name%.ja}.1.gz
    # man prints groff's warnings on stderr and the page on stdout; only the warnings matter.
    # The pages are formatted at two widths, since a line groff cannot break or fill shows at one.
    for width in 64 80; do
        if ! LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width man --warnings -E UTF-8 -l \
            "$file" >"$work/$name.txt" 2>"$work/$name.warnings"; then
            fail "man $dir/$name: exit status $?"
        elif [[ -s $work/$name.warnings ]]; then
            fail "man --warnings $dir/$name at $width columns"; cat "$work/$name.warnings" >&2
        elif ! grep -q "$heading" "$work/$name.txt"; then
            fail "man $dir/$name: no $heading section"
        else
            pass "man --warnings $dir/$name at $width columns"
        fi
    done
done

# Every option a program's own help names is in its manual page (--help needs no display).
# The Japanese pages against the Japanese help (zelm's help is the same in every locale).
for c in "zelm|zelm|C.UTF-8" "zelm-list|zelm-list|C.UTF-8" "zelm|zelm.ja|ja_JP.UTF-8" "zelm-list|zelm-list.ja|ja_JP.UTF-8"; do
    IFS='|' read -r program page locale <<<"$c"
    help_options=$(LC_ALL=$locale "$prefix/bin/$program" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [[ -n $help_options ]] || fail "$program --help names no option"
    for option in $help_options; do
        grep -q -- "$option" "$work/$page.txt" || fail "$page.1 does not document $option"
    done
    pass "$page.1 documents the options of --help under $locale:" $help_options
done
# The installed program finds its installed Japanese messages.
got=$(LC_ALL=ja_JP.UTF-8 "$prefix/bin/zelm-list" 2>&1)
[[ $got == *"ファイルが指定されていません"* ]] && pass "zelm-list speaks Japanese from $prefix" ||
    fail "zelm-list under ja_JP.UTF-8 from $prefix: $got"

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
# whose name lacks the suffix must not be taken for one, nor a text file that has the suffix.
cp "$root/samples/sendai-walk.trc" "$work/track-without-suffix"
printf 'TRAC9.99 not a track\n' >"$work/other-without-suffix"
printf 'Notes from the walk\nno track in here\n' >"$work/notes.trc"
content_type() { gio info -a standard::content-type "$1" 2>&1 | sed -n 's/^ *standard::content-type: //p'; }
cases=(
    "$work/track-without-suffix|$mime_type"
    "$root/samples/sendai-walk.trc|$mime_type"
    "$work/other-without-suffix|text/plain"
    "$work/notes.trc|text/plain"
)
for c in "${cases[@]}"; do
    file=${c%%|*} want=${c#*|}
    got=$(content_type "$file")
    [[ $got == "$want" ]] && pass "gio: ${file##*/} is $got" || fail "gio: ${file##*/} is '$got', not $want"
done
# xdg-mime asks gio on a GNOME desktop; without one it falls back to file(1), which knows no
# track files, so the desktop is named.
for c in "$work/track-without-suffix|$mime_type" "$work/notes.trc|text/plain"; do
    file=${c%%|*} want=${c#*|}
    got=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$file" 2>&1)
    [[ $got == "$want" ]] && pass "xdg-mime query filetype ${file##*/}: $got" ||
        fail "xdg-mime query filetype ${file##*/}: '$got', not $want"
done
got=$(xdg-mime query default "$mime_type" 2>&1)
[[ $got == "$app_id.desktop" ]] && pass "xdg-mime query default: $got" || fail "xdg-mime query default: '$got'"

echo "== bash completion"
# Each case: the command line typed so far | the completions expected, in bash-completion's order.
completion_cases=(
    "zelm-list --form|--format="
    "zelm-list --fo|--format= --force"
    "zelm-list --format=|listing gpx kml geojson csv summary svg html prefectures png pdf trc"
    "zelm-list --drop=s|spikes still"
    "zelm-list --jo|--join"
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
rm -f "$build"/zelm_*.deb "$build"/zelm-gdal_*.deb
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
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [[ $recommends == *bash-completion* ]] && pass "Recommends: $recommends" || fail "Recommends lacks bash-completion: $recommends"
    contents=$(dpkg-deb -c "$deb")
    for f in ./usr/share/doc/zelm/examples/sendai-walk.trc ./usr/share/man/ja/man1/zelm-list.1.gz \
        ./usr/share/locale/ja/LC_MESSAGES/zelm.mo; do
        grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
    done
    dpkg-deb -x "$deb" "$work/deb-root"
    for f in usr/bin/zelm usr/bin/zelm-list usr/libexec/zelm/zelm-maps; do
        file -b "$work/deb-root/$f" | grep -q ', stripped' || fail "$f is not stripped"
    done
    "$work/deb-root/usr/bin/zelm-list" --version >/dev/null || fail "the packaged zelm-list does not run"
    # zelm-list finds its Qt helper in the libexec folder beside its own bin folder.
    packaged_maps=$("$work/deb-root/usr/bin/zelm-list" --list-maps 2>&1)
    grep -q "^gsi-std	" <<<"$packaged_maps" || fail "the packaged zelm-list --list-maps: $packaged_maps"
    # lintian prints every tag; errors fail the run, warnings are shown for the record.
    lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
    status=$?
    grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  lintian: /'
    if ((status == 0)); then pass "lintian: no errors ($(grep -c '^W:' "$work/lintian.log") warnings)"
    else fail "lintian: errors"; fi
else
    fail "no package in $build"
fi

# The GDAL driver's package, where the driver is built: the plugin in GDAL's own plugin folder, a
# dependency on the GDAL library it was built against, and lintian.
if [[ -f $build/gdalplugins/gdal_TRC.so ]]; then
    gdal_deb=$(ls "$build"/zelm-gdal_*_*.deb 2>/dev/null | head -1)
    if [[ -z $gdal_deb ]]; then
        fail "no zelm-gdal package beside $deb"
    else
        gdal_lib=$(readlink -f "$(ldd "$build/gdalplugins/gdal_TRC.so" | awk '/libgdal\.so/ {print $3}')")
        gdal_package=$(dpkg -S "$gdal_lib" 2>/dev/null | cut -d: -f1)
        depends=$(dpkg-deb -f "$gdal_deb" Depends)
        [[ -n $gdal_package && $depends == *"$gdal_package ("* ]] && pass "zelm-gdal Depends: $depends" ||
            fail "zelm-gdal Depends lacks $gdal_package (the package of $gdal_lib): $depends"
        plugin_dir=$(dirname "$gdal_lib")/gdalplugins
        # The listing read whole first: grep -q stops early, and under pipefail the writer's SIGPIPE
        # would fail the check at random.
        gdal_contents=$(dpkg-deb -c "$gdal_deb")
        grep -q " \.$plugin_dir/gdal_TRC\.so\$" <<<"$gdal_contents" && pass "zelm-gdal installs $plugin_dir/gdal_TRC.so" ||
            fail "zelm-gdal does not install $plugin_dir/gdal_TRC.so"
        lintian --fail-on error "$gdal_deb" >"$work/lintian-gdal.log" 2>&1
        status=$?
        grep -v 'running with root privileges' "$work/lintian-gdal.log" | sed 's/^/  lintian: /'
        if ((status == 0)); then pass "lintian zelm-gdal: no errors ($(grep -c '^W:' "$work/lintian-gdal.log") warnings)"
        else fail "lintian zelm-gdal: errors"; fi
    fi
fi

if ((failures)); then
    echo "$failures desktop check(s) failed" >&2
    exit 1
fi
echo "all desktop checks passed"
