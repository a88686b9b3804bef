#!/usr/bin/env bash
# Builds the benchmarks if needed and prints their figures, inside a private
# test desktop (X server, tray host, PulseAudio with a null sink).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
[[ -f "$dir/build.ninja" ]] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cd bench && ls *_bench.cpp | sed 's/\.cpp$//')
cmake --build "$dir" --target $targets --parallel "$(nproc)"
export LANG=C.UTF-8
status=0
for t in $targets; do
  echo "=== $t"
  scripts/desktop-env.sh "$dir/bench/$t" || status=1
done
exit $status
