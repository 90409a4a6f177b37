#!/usr/bin/env bash
# tools/install-deps.sh as a user without sudo meets it on a minimal Debian: run by a user of its
# own whose PATH has neither /usr/sbin nor sudo, with a package missing, it prints the line to run
# as root; that line, run as root both as printed (`su - -c`, a login shell) and as `su -c` from
# the same PATH (no login: the user's PATH is kept), finds every program a real run needs,
# locale-gen in /usr/sbin among them. The runs are dry runs (--dry-run): nothing is installed.
# The script is copied under names a shell must quote: a space, a quote.
#
# Needs root (it adds the user and runs su); exits 77, a skip, otherwise.
#
#   install_deps_test.sh SCRIPT
set -uo pipefail

script=$1
if [[ $(id -u) -ne 0 ]] || ! command -v useradd >/dev/null || ! command -v su >/dev/null; then
  echo "SKIP: needs root, useradd and su"
  exit 77
fi

work=$(mktemp -d)
user=zelm-deps-$$
cleanup() {
  userdel "$user" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

useradd --no-create-home --home-dir "$work" --shell /bin/bash "$user" || {
  echo "FAIL: useradd $user"
  exit 1
}

# The user's programs: those of /usr/bin and /bin but sudo, and nothing of the sbin folders.
bin=$work/bin
mkdir "$bin"
for dir in /usr/bin /bin; do
  for program in "$dir"/*; do
    name=${program##*/}
    [[ $name == sudo || -e $bin/$name ]] || ln -s "$program" "$bin/$name"
  done
done
user_path=$bin

package=zelm-no-such-package
for folder in "checkout" "my checkout" "it's here"; do
  mkdir -p "$work/$folder/tools"
  copy="$work/$folder/tools/install-deps.sh"
  cp "$script" "$copy"
  chmod -R a+rX "$work/$folder" && chmod 755 "$copy"

  out=$(cd "$work" && su "$user" -s /bin/bash -c "$(printf 'env -i HOME=%q PATH=%q %q --dry-run %q' \
    "$work" "$user_path" "$copy" "$package")" 2>&1)
  status=$?
  [[ $status -eq 1 ]] || fail "[$folder] as $user: exit status $status, not 1: $out"
  [[ $out == *"Debian packages: "*"$package"* ]] || fail "[$folder] the missing package is not named: $out"
  line=$(grep '^  su ' <<<"$out" | sed 's/^  //')
  if [[ -z $line ]]; then
    fail "[$folder] no su line printed: $out"
    continue
  fi
  [[ $line == "su - -c "* ]] || fail "[$folder] the printed line is not a login shell's (su - -c): $line"

  # The line as printed, and the same without a login, from the user's PATH.
  for variant in login plain; do
    run=$line
    [[ $variant == plain ]] && run="su -c ${line#su - -c }"
    out=$(cd "$work" && env -i HOME=/root PATH="$user_path" bash -c "$run" 2>&1 </dev/null)
    status=$?
    [[ $status -eq 0 ]] || fail "[$folder] $variant: '$run' exited with $status: $out"
    [[ $out == *"would run /"*"/locale-gen"* ]] || fail "[$folder] $variant: locale-gen not found: $out"
    [[ $out == *"would run /"*"/apt-get"* ]] || fail "[$folder] $variant: apt-get not found: $out"
    [[ $out == *"would install: "*"$package"* ]] || fail "[$folder] $variant: the package is not named: $out"
  done
done

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "install-deps.sh: the printed su line works from a PATH without /usr/sbin"
