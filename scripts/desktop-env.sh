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
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# X server on the first free display.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "$work/displayfd" ]] && break
  sleep 0.05
done
display=$(head -n1 "$work/displayfd" | tr -d '[:space:]')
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
