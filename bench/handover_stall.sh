#!/usr/bin/env bash
# How long the running program's GUI thread is kept from its events while later
# starts hand it files (a short one and a 30 MB one, ten hand-overs), measured
# from its system calls: the longest stretch between two returns to the event
# loop's wait, and the longest single wait on one descriptor (a read of the
# hand-over socket that waits for a slow later start). Also counts Qt's
# "[heap] N" lines, which its X event reader prints when the GUI thread has
# left more than its pool of events waiting. Run inside scripts/desktop-env.sh:
#
#   scripts/desktop-env.sh bench/handover_stall.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v strace >/dev/null || { echo "needs strace (apt-get install strace)" >&2; exit 1; }
work=$(mktemp -d /tmp/quilltalk-stall-XXXXXX)
trap 'kill $program $tracer 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/quilltalk" "$work/"
printf '[Speech]\r\nEng=29\r\n' >"$work/quilltalk.ini"
printf 'Hello there, a short file.\r\n' >"$work/short.txt"
python3 -c "open('$work/long.txt','w').write(('これは長いテキストです。読み上げのテストに使います。' * 20 + '\r\n') * 20000)"

QT_LOGGING_RULES="qt.qpa.events.reader.debug=true" "$work/quilltalk" 2>"$work/err.log" &
program=$!
sleep 3
strace -p "$program" -tt -T -e trace=poll,ppoll -o "$work/trace.log" &
tracer=$!
sleep 1
for i in $(seq 1 10); do
  file=$work/short.txt
  ((i % 2)) || file=$work/long.txt
  timeout 20 "$work/quilltalk" "$file" 2>/dev/null || echo "hand-over $i ended with $?"
  sleep 1.5
done
kill "$tracer"
wait "$tracer" 2>/dev/null || true
python3 - "$work/trace.log" <<'PY'
import re, sys
def seconds(stamp):
    h, m, s = stamp.split(':')
    return int(h) * 3600 + int(m) * 60 + float(s)
busy, single, last_end = 0.0, 0.0, None
for line in open(sys.argv[1]):
    m = re.match(r'(\S+) (p?poll)\((.*)\)\s+=.*<([\d.]+)>', line)
    if not m:
        continue
    start, took, args = seconds(m.group(1)), float(m.group(4)), m.group(3)
    if args.count('fd=') == 1 and ', -1)' not in args:
        single = max(single, took)
    if last_end is not None:
        busy = max(busy, start - last_end)
    last_end = start + took
print(f"longest stretch of the GUI thread away from its event loop: {busy * 1000:.0f} ms")
print(f"longest wait on one descriptor with a deadline (hand-over socket): {single * 1000:.1f} ms")
PY
echo "Qt's [heap] lines: $(grep -c '\[heap\]' "$work/err.log" || true)"
kill -TERM "$program"
wait "$program" || true
