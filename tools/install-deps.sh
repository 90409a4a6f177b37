#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, plus any named on the command line,
# and generates the locales the tests run under (Japanese for the messages, German and French for
# a decimal comma). Quick when everything is there already: it asks dpkg and `locale -a` first and
# does nothing more when nothing is missing, so it needs no privileges then.
#
# What is missing is installed as root: directly when run as root, else by running this script
# again through sudo. On a machine without sudo (a minimal Debian) it says what to run instead.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config gettext locales ccache
  libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev qt6-translations-l10n
  libproj-dev proj-data
  libsqlite3-dev
  libgdal-dev
  fonts-ipafont-gothic
  xvfb xdotool xclip x11-utils imagemagick librsvg2-bin libxml2-utils unzip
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

if [[ $(id -u) -ne 0 ]]; then
  script=$(readlink -f "$0")
  if command -v sudo >/dev/null; then
    exec sudo -- "$script" "$@"
  fi
  {
    echo "install-deps.sh: root is needed to install what is missing, and sudo is not installed."
    ((${#missing_packages[@]})) && echo "  Debian packages: ${missing_packages[*]}"
    ((${#missing_locales[@]})) && echo "  locales: ${missing_locales[*]}"
    echo "Run this once with the root password, then run your command again:"
    line=$(printf '%q ' "$script" "$@")
    line=${line% }
    if [[ $line == *\'* ]]; then printf '  su -c %q\n' "$line"; else echo "  su -c '$line'"; fi
  } >&2
  exit 1
fi

if ((${#missing_packages[@]})); then
  echo "Installing: ${missing_packages[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing_packages[@]}"
fi

if ((${#missing_locales[@]})); then
  echo "Generating locales: ${missing_locales[*]}"
  touch /etc/locale.gen
  for l in "${missing_locales[@]}"; do
    # Enables the line Debian ships commented out, or adds it.
    if grep -q "^# *$l UTF-8\$" /etc/locale.gen; then
      sed -i "s/^# *\($l UTF-8\)\$/\1/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8\$" /etc/locale.gen; then
      echo "$l UTF-8" >>/etc/locale.gen
    fi
  done
  locale-gen
fi
