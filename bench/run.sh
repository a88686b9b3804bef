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
# The decoder under libFuzzer for a bounded time (built where clang is): any
# input that gives invalid UTF-8 or a crash fails the run and is kept.
fuzzer="$dir/tests/fuzz/decoding_fuzzer"
if cmake --build "$dir" --target decoding_fuzzer >/dev/null 2>&1 && [[ -x "$fuzzer" ]]; then
  echo "=== decoding_fuzzer"
  corpus=$(mktemp -d)
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 -artifact_prefix="$dir/" "$corpus" \
    >"$corpus.log" 2>&1 || status=1
  grep -E "^Done|ERROR|SUMMARY" "$corpus.log" || true
  rm -rf "$corpus" "$corpus.log"
else
  echo "=== decoding_fuzzer: not built (no clang)"
fi
exit $status
