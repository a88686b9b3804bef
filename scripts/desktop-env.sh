#!/usr/bin/env bash
# Runs a command inside a private test desktop: an X server (Xvfb) on a free
# display, a tray host (trayer), and a PulseAudio server with a null sink whose
# monitor a low-latency recorder keeps attached. Everything is stopped when the
# command ends; its exit status is returned.
#
#   scripts/desktop-env.sh ctest --test-dir build
#
# Exports DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER and QUILLTALK_TEST_SINK (the sink
# name; its monitor is "$QUILLTALK_TEST_SINK.monitor").
set -euo pipefail

work=$(mktemp -d /tmp/quilltalk-desktop-XXXXXX)
pids=()
locks=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for lock in "${locks[@]}"; do rm -f "$lock"; done
  rm -rf "$work"
}
trap cleanup EXIT

# X server on the first free display. The number is held by its lock file
# (made here, holding this script's pid) for the whole run: Xvfb's own choice
# of a free number (-displayfd alone) makes no lock file, and XWayland (sway,
# mutter) picks its number by the lock files only, so it could take ours.
display=""
for n in $(seq 1 999); do
  lock="/tmp/.X$n-lock"
  ( set -o noclobber; printf '%10d\n' $$ >"$lock" ) 2>/dev/null || continue
  : >"$work/displayfd"
  exec 3<> "$work/displayfd"
  Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do
    [[ -s "$work/displayfd" ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  exec 3>&-
  if [[ -s "$work/displayfd" ]]; then
    pids+=("$xvfb")
    locks+=("$lock")
    display=$n
    break
  fi
  # Its socket was held by a server without a lock file: the next number.
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$lock"
done
[[ -n "$display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"

trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
  >"$work/trayer.log" 2>&1 &
pids+=($!)

export QUILLTALK_TEST_SINK=null
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr \
  --load="module-null-sink sink_name=$QUILLTALK_TEST_SINK" \
  --load="module-native-protocol-unix socket=$work/pa.sock auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pa.sock"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
pactl set-default-sink "$QUILLTALK_TEST_SINK"

# WORKAROUND: with no low-latency stream attached the null sink runs at ~2 s
# latency and playback starts up to 2 s late. Keep one recorder attached.
parec --latency-msec=10 -d "$QUILLTALK_TEST_SINK.monitor" --format=s16le --rate=22050 --channels=1 >/dev/null &
pids+=($!)
sleep 2

set +e
"$@"
status=$?
set -e
exit $status
