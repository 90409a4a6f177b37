#!/usr/bin/env bash
# The window driven from outside like a person would, in a real X server:
# - `zelm FILE FILE2` (FILE2 a copy under a Shift-JIS name) opens with both listings, read back
#   through the clipboard (Ctrl+A, Ctrl+C, xclip) and compared with zelm-list's output;
# - Ctrl+L opens the dialog titled "開く"; a path typed into it and Enter appends a third listing;
# - Ctrl+F changes nothing; Alt+F opens the file menu and Escape closes it;
# - Ctrl+M opens the map window titled "軌跡図"; Ctrl+E on the main window then ends the program
#   with 0, the map notwithstanding;
# - `zelm DIR` opens the map with the folder's tracks and lists nothing in the main window.
# Screenshots of the listing, the dialog and the map go beside SCREENSHOT.
#
#   e2e_window.sh BIN_DIR SAMPLE SCREENSHOT
set -uo pipefail

bin=$1 sample=$2 screenshot=$3
shots=$(dirname "$screenshot")
work=$(mktemp -d)
xvfb_pid= zelm_pid=
cleanup() {
  [[ -n $zelm_pid ]] && kill "$zelm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A window looked for by its title and not found: what was looked for, the windows there were,
# the locale (outside a UTF-8 one, Qt names the window in a type xdotool cannot match) and the
# program's output.
fail_window() {
  local title=$1 what=$2 log=$3
  {
    echo "FAIL: $what: no visible window titled '$title' (xdotool search --onlyvisible --name '^$title\$')"
    echo "-- windows with a name (xdotool search --name .):"
    local id
    for id in $(xdotool search --name . 2>/dev/null); do
      echo "   $id '$(xdotool getwindowname "$id" 2>/dev/null)'"
    done
    echo "-- xwininfo -root -tree:"
    xwininfo -root -tree 2>&1 | head -40
    local charset
    charset=$(locale charmap 2>/dev/null)
    echo "-- locale: LANG=${LANG-(unset)} LC_ALL=${LC_ALL-(unset)} LC_CTYPE=${LC_CTYPE-(unset)}," \
      "character set $charset"
    [[ $charset == UTF-8 ]] ||
      echo "   not a UTF-8 locale: xdotool cannot match a title that is not ASCII (CTest sets LC_ALL=C.UTF-8)"
    echo "-- $(basename "$log"):"
    tail -30 "$log"
  } >&2
  exit 1
}

# Polls a command until it succeeds, for at most $1 tenths of a second.
wait_for() {
  local tries=$1; shift
  for ((i = 0; i < tries; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# A picture of one window, by its id.
shoot() {
  mkdir -p "$shots"
  import -window "$1" "$shots/$2" 2>/dev/null || echo "no screenshot taken of $2"
}

# An X server of our own on a display it picks itself. -noreset: the server would otherwise
# restart as the probe below disconnects, and refuse the program meanwhile.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_known() { [[ -s $work/display ]]; }
wait_for 100 display_known || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")
wait_for 100 xdpyinfo || fail "Xvfb does not answer: $(cat "$work/xvfb.log")"

# The same track under a name from an old memory card: "テスト.trc" in Shift-JIS, not UTF-8.
sjis_copy="$work/"$'\x83\x65\x83\x58\x83\x67'".trc"
cp "$sample" "$sjis_copy"

unset QT_QPA_PLATFORM
# Settings, cache and map sources of the run's own; no base map, so that nothing is fetched from a
# tile server (a test never contacts one).
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
# Qt wants a runtime folder of the user's own, and says so on every start without one.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
"$bin/zelm" --map=none "$sample" "$sjis_copy" >"$work/zelm.log" 2>&1 &
zelm_pid=$!

window_named() { xdotool search --onlyvisible --name "^$1\$"; }
wait_for 150 window_named "ZELM Ver0.0β" || fail_window "ZELM Ver0.0β" "the window did not appear" "$work/zelm.log"
main_window=$(window_named 'ZELM Ver0.0β' | head -1)
[[ $(xdotool getwindowname "$main_window") == 'ZELM Ver0.0β' ]] || fail "wrong window title"
wm_class=$(xprop -id "$main_window" WM_CLASS)
[[ $wm_class == *'"ZELM Ver0.1"'* ]] || fail "application title not in WM_CLASS: $wm_class"

# There is no window manager to give the window the focus: give it ourselves.
xdotool windowfocus --sync "$main_window"
visible_windows() { xdotool search --onlyvisible --class zelm | wc -l; }
before=$(visible_windows)

listing="$work/listing.txt"
"$bin/zelm-list" "$sample" >"$listing" || fail "zelm-list failed"
# The view holds the entries on lines of their own; it has no line feed after the last one.
truncate -s -1 "$listing"
expected="$work/expected.txt"
{ cat "$listing"; echo; cat "$listing"; } >"$expected"

# Selects all of the view and copies it, then waits for the clipboard to hold the expected text.
# The clipboard is set to a marker first, so that an old copy cannot pass for a new one. Files are
# read off the GUI thread and may come in after the window shows, so the copy is made again until
# it holds them (for ten seconds at most).
copy_view_matches() {
  clipboard_matches() {
    xclip -o -selection clipboard >"$work/clipboard.txt" 2>/dev/null && cmp -s "$work/clipboard.txt" "$expected"
  }
  for ((attempt = 0; attempt < 10; attempt++)); do
    echo "marker $RANDOM" | xclip -i -selection clipboard
    xdotool key ctrl+a ctrl+c
    wait_for 10 clipboard_matches && return 0
  done
  return 1
}

copy_view_matches ||
  fail "the files given did not load in order: $(diff "$work/clipboard.txt" "$expected" | head -5)"

# A picture of a listing's head, unselected: whether its rules line up and every point keeps to
# one line.
xdotool key ctrl+Home
sleep 0.3
shoot "$main_window" "$(basename "$screenshot")"

xdotool key ctrl+l
wait_for 100 window_named '開く' || fail_window '開く' "Ctrl+L did not open the dialog" "$work/zelm.log"
dialog=$(window_named '開く' | head -1)
sleep 0.5
shoot "$dialog" zelm-dialog.png
xdotool type --delay 10 "$sample"
xdotool key Return
dialog_closed() { ! window_named '開く'; }
wait_for 100 dialog_closed || fail "the dialog did not close on Enter"
sleep 0.5
{ cat "$listing"; echo; cat "$listing"; echo; cat "$listing"; } >"$expected"

# The focus went back to the root window with the dialog: give it to the window again.
xdotool windowfocus --sync "$main_window"
copy_view_matches ||
  fail "the file chosen in the dialog was not appended: $(diff "$work/clipboard.txt" "$expected" | head -5)"

xdotool key ctrl+f
sleep 0.5
kill -0 "$zelm_pid" 2>/dev/null || fail "Ctrl+F closed the window"
copy_view_matches || fail "Ctrl+F changed the text: $(diff "$work/clipboard.txt" "$expected" | head -5)"

# The menus' access keys: Alt+F opens ファイル(F); Escape closes it again.
xdotool key alt+f
menu_open() { (($(visible_windows) > before)); }
wait_for 50 menu_open || fail "Alt+F did not open the menu"
xdotool key Escape Escape
menu_closed() { (($(visible_windows) <= before)); }
wait_for 50 menu_closed || fail "Escape did not close the menu"

# The map of the three loads (the same walk three times, the last drawn strongest).
xdotool windowfocus --sync "$main_window"
xdotool key ctrl+m
wait_for 100 window_named '軌跡図' || fail_window '軌跡図' "Ctrl+M did not open the map" "$work/zelm.log"
map_window=$(window_named '軌跡図' | head -1)
sleep 1
shoot "$map_window" zelm-map.png

# The map stays open; closing the main window ends the program all the same.
xdotool windowfocus --sync "$main_window"
xdotool key ctrl+e
exited() { ! kill -0 "$zelm_pid" 2>/dev/null; }
wait_for 100 exited || fail "Ctrl+E did not end the program while the map was open"
wait "$zelm_pid"
status=$?
zelm_pid=
((status == 0)) || fail "exit status $status after Ctrl+E: $(tail -30 "$work/zelm.log")"

# `zelm DIR`: a folder of track files (one without the .trc suffix) opens the map with its list
# and lists nothing in the main window.
mkdir -p "$work/cards/1999/05" "$work/cards/2001"
cp "$sample" "$work/cards/1999/05/walk.trc"
cp "$sample" "$work/cards/2001/LOG0001.DAT"
"$bin/zelm" --map=none "$work/cards" >"$work/zelm-dir.log" 2>&1 &
zelm_pid=$!
wait_for 150 window_named '軌跡図' || fail_window '軌跡図' "zelm DIR did not open the map" "$work/zelm-dir.log"
map_window=$(window_named '軌跡図' | head -1)
sleep 1
shoot "$map_window" zelm-track-list-e2e.png
main_window=$(window_named 'ZELM Ver0.0β' | head -1)
xdotool windowfocus --sync "$main_window"
echo "marker $RANDOM" | xclip -i -selection clipboard
marker=$(xclip -o -selection clipboard)
xdotool key ctrl+a ctrl+c
sleep 0.5
[[ $(xclip -o -selection clipboard) == "$marker" ]] || fail "zelm DIR listed files in the main window"
xdotool key ctrl+e
wait_for 100 exited || fail "Ctrl+E did not end zelm DIR"
wait "$zelm_pid"
status=$?
zelm_pid=
((status == 0)) || fail "exit status $status of zelm DIR: $(tail -30 "$work/zelm-dir.log")"
echo "1 passed, 0 failed"
