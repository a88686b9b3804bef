#!/usr/bin/env bash
# Builds the Debian package, installs it with apt on this machine, and runs the
# installed program the way a user does: as an ordinary user, on a private
# test desktop, reading a .txt file aloud (heard on the null sink's monitor).
# A dependency the package forgets makes the installed program fail here.
#
#   scripts/package-test.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == "--read" ]]; then
  # Inside scripts/desktop-env.sh: one reading by the installed program, run by
  # an ordinary user with a home folder of its own.
  user=65534
  home=$(mktemp -d /tmp/quilltalk-package-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run"
  printf 'This is the installed program, reading a text file aloud.\r\nこんにちは。\r\n' >"$home/hello.txt"
  chown -R "$user:$user" "$home"
  # The user must reach the sound server's socket in the desktop's private folder.
  socket=${PULSE_SERVER#unix:}
  chmod 711 "$(dirname "$socket")"
  chmod 666 "$socket"

  parec --latency-msec=10 -d "$QUILLTALK_TEST_SINK.monitor" --format=s16le --rate=22050 --channels=1 \
    >"$home/rec.raw" &
  recorder=$!
  sleep 0.5
  set +e
  timeout 60 setpriv --reuid="$user" --regid="$user" --clear-groups \
    env -i HOME="$home" XDG_RUNTIME_DIR="$home/run" DISPLAY="$DISPLAY" PULSE_SERVER="$PULSE_SERVER" \
    LANG=C.UTF-8 PATH=/usr/bin:/bin quilltalk "$home/hello.txt"
  status=$?
  set -e
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
  if ((status != 0)); then
    echo "package test: the installed quilltalk ended with status $status" >&2
    exit 1
  fi
  peak=$(sox -t raw -r 22050 -e signed -b 16 -c 1 "$home/rec.raw" -n stat 2>&1 |
         awk '/Maximum amplitude/ {print $3}')
  if ! awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.05) }'; then
    echo "package test: nothing was heard from the installed quilltalk (peak ${peak:-none})" >&2
    exit 1
  fi
  if [[ ! -s "$home/.config/quilltalk/quilltalk.ini" ]]; then
    echo "package test: the settings were not saved in ~/.config/quilltalk/quilltalk.ini" >&2
    exit 1
  fi
  echo "package test: the installed quilltalk read the file aloud (peak $peak) and saved its settings"
  exit 0
fi

dir=${1:-build}
# The package holds the program only; the tests need not be built for it.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target quilltalk
rm -f "$dir"/quilltalk_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/quilltalk_*.deb)
echo "package test: built $deb"
dpkg-deb --field "$deb" Depends

# What the package says about itself: its copyright file, its manual page.
contents=$(dpkg-deb -c "$deb")
for file in ./usr/share/doc/quilltalk/copyright ./usr/share/man/man1/quilltalk.1.gz; do
  if ! grep -q " $file\$" <<<"$contents"; then
    echo "package test: $file is missing from the package" >&2
    exit 1
  fi
done
if command -v lintian >/dev/null; then
  # Reported in full; the tags about a missing licence or manual page fail the test.
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
  [[ -z "$report" ]] || echo "$report"
  if grep -E "no-copyright-file|copyright-without-copyright-notation|no-manual-page|manpage-has-errors" <<<"$report"; then
    echo "package test: lintian finds the licence or the manual page wanting" >&2
    exit 1
  fi
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "./$deb"

quilltalk --version
# The installed manual page is found by name and reads without warnings.
if ! MANWIDTH=80 man --warnings quilltalk 2>&1 >/dev/null | { ! grep .; } ||
  ! MANWIDTH=80 man quilltalk 2>/dev/null | grep -q -- "--list-voices"; then
  echo "package test: man quilltalk does not show the manual page" >&2
  exit 1
fi
scripts/desktop-env.sh "$0" --read
