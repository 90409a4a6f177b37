#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, plus any named on the command line,
# and generates the locales the tests run under (Japanese for the messages, German and French for
# a decimal comma). Quick when everything is there already: it asks dpkg and `locale -a` first and
# does nothing more when nothing is missing, so it needs no privileges then.
#
# What is missing is installed as root: directly when run as root, else by running this script
# again through sudo. On a machine without sudo (a minimal Debian) it prints the `su - -c '…'`
# line to run with the root password.
#
# It says in one line how many packages it installs; apt-get's and dpkg's own output goes to a log
# ($ZELM_DEPS_LOG, by default /tmp/zelm-install-deps.log) whose tail is shown when a step fails.
#
#   tools/install-deps.sh [--dry-run] [PACKAGE...]
#
# --dry-run: says what is missing and which programs would install it, and changes nothing.
set -euo pipefail

# `su -c` without a login keeps the caller's PATH, which on Debian has no /usr/sbin; locale-gen
# and dpkg's helpers live there.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
export PATH

dry_run=0
if [[ ${1-} == --dry-run ]]; then
  dry_run=1
  shift
fi

packages=(
  cmake ninja-build g++ make pkg-config gettext locales ccache
  libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev qt6-svg-dev qt6-translations-l10n
  libproj-dev proj-data
  libsqlite3-dev libssl-dev
  libjs-leaflet
  libgdal-dev
  fonts-ipafont-gothic
  xvfb xdotool xclip x11-utils imagemagick librsvg2-bin libxml2-utils unzip poppler-utils
  gpsbabel
  # The offline map's source (Natural Earth) and ogr2ogr, for tools/make-offline-map.py.
  qgis-common gdal-bin
  "$@"
)
# As /etc/locale.gen names them; `locale -a` lists them as ja_JP.utf8 and so on.
locales=(ja_JP.UTF-8 de_DE.UTF-8 fr_FR.UTF-8)

missing_packages=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing_packages+=("$p")
done
missing_locales=()
available=$(locale -a 2>/dev/null || true)
for l in "${locales[@]}"; do
  grep -qxi "${l%%.*}.utf-\?8" <<<"$available" || missing_locales+=("$l")
done
((${#missing_packages[@]} + ${#missing_locales[@]})) || exit 0

again=()
((dry_run)) && again+=(--dry-run)
again+=("$@")

if [[ $(id -u) -ne 0 ]]; then
  script=$(readlink -f "$0")
  if command -v sudo >/dev/null; then
    exec sudo -- "$script" "${again[@]}"
  fi
  {
    echo "install-deps.sh: root is needed to install what is missing, and sudo is not installed."
    ((${#missing_packages[@]})) && echo "  Debian packages: ${missing_packages[*]}"
    ((${#missing_locales[@]})) && echo "  locales: ${missing_locales[*]}"
    echo "Run this once with the root password, then run your command again:"
    line=$(printf '%q ' "$script" "${again[@]}")
    line=${line% }
    # A login shell (su -), so that root's own PATH and environment apply.
    if [[ $line == *\'* ]]; then printf '  su - -c %q\n' "$line"; else echo "  su - -c '$line'"; fi
  } >&2
  exit 1
fi

# Where a program the steps below run is, whatever PATH the caller had; stops when it is missing.
need() {
  type -P "$1" || {
    echo "install-deps.sh: $1 not found (PATH=$PATH)" >&2
    exit 127
  }
}
if ((dry_run)); then
  # Every program a run may need, so that a dry run shows what the caller's PATH leaves out.
  for tool in apt-get dpkg locale-gen; do
    if [[ $tool == locale-gen && " ${missing_packages[*]} " == *" locales "* ]]; then
      echo "install-deps.sh: would run locale-gen from the package locales, once installed"
    else
      where=$(need "$tool") || exit
      echo "install-deps.sh: would run $where"
    fi
  done
  ((${#missing_packages[@]})) && echo "install-deps.sh: would install: ${missing_packages[*]}"
  ((${#missing_locales[@]})) && echo "install-deps.sh: would generate the locales ${missing_locales[*]}"
  exit 0
fi
((${#missing_packages[@]})) && need apt-get >/dev/null && need dpkg >/dev/null

log=${ZELM_DEPS_LOG:-/tmp/zelm-install-deps.log}
: >"$log"
# Runs a step with its output in the log; on failure shows the log's tail and stops.
step() {
  local status=0
  "$@" >>"$log" 2>&1 || status=$?
  if ((status != 0)); then
    echo "install-deps.sh: failed ($status): $*" >&2
    echo "---- last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit "$status"
  fi
}

if ((${#missing_packages[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  step apt-get update
  # How many packages the named ones bring, dependencies included: apt-get's simulation lists one
  # "Inst" line per package. When it fails, the install below fails the same way and says why.
  if simulation=$(apt-get install -s --no-install-recommends "${missing_packages[@]}" 2>>"$log"); then
    count=$(grep -c '^Inst ' <<<"$simulation" || true)
    # About a hundred packages a minute on a quiet machine.
    minutes=$(((count + 99) / 100))
    if ((minutes > 1)); then duration="roughly $minutes minutes"; else duration="about a minute"; fi
    echo "install-deps.sh: installing $count Debian packages (for ${missing_packages[*]}), $duration; log: $log"
  fi
  step apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 "${missing_packages[@]}"
fi

if ((${#missing_locales[@]})); then
  echo "install-deps.sh: generating the locales ${missing_locales[*]}; log: $log"
  locale_gen=$(need locale-gen) || exit
  touch /etc/locale.gen
  for l in "${missing_locales[@]}"; do
    # Enables the line Debian ships commented out, or adds it.
    if grep -q "^# *$l UTF-8\$" /etc/locale.gen; then
      sed -i "s/^# *\($l UTF-8\)\$/\1/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8\$" /etc/locale.gen; then
      echo "$l UTF-8" >>/etc/locale.gen
    fi
  done
  step "$locale_gen"
fi
