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
# The decoder and the reading rules under libFuzzer for a bounded time each
# (built where clang is): any input that breaks what they check, or a crash,
# fails the run and is kept. The rules' fuzzer starts from the shapes that
# once took time growing with the square of the text (lines ended by CR
# alone, URLs and dot-less addresses one after another, a long hyphenated
# word against the word list) and prints the worst time per megabyte it saw.
seeds() {
  local dir=$1
  for i in $(seq 2000); do printf 'This line ends in a CR alone.\r'; done >"$dir/cr-lines"
  printf '\r%.0s' $(seq 30000) >"$dir/bare-cr"
  for i in $(seq 100); do printf 'http://x '; for j in $(seq 200); do printf 'a@'; done; done >"$dir/url-at"
  for i in $(seq 1000); do printf 'see http://host/p%d and mail me at name%d@host please\n' "$i" "$i"; done >"$dir/url-mail"
  for i in $(seq 2); do printf 'http://x"'; for j in $(seq 15000); do printf 'a-'; done; printf ' '; done >"$dir/url-word"
}
for name in decoding_fuzzer text_preparation_fuzzer; do
  fuzzer="$dir/tests/fuzz/$name"
  if cmake --build "$dir" --target "$name" >/dev/null 2>&1 && [[ -x "$fuzzer" ]]; then
    echo "=== $name"
    corpus=$(mktemp -d)
    [[ $name == text_preparation_fuzzer ]] && seeds "$corpus"
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 -artifact_prefix="$dir/" "$corpus" \
      >"$corpus.log" 2>&1 || status=1
    grep -E "^Done|ERROR|SUMMARY|^worst time per MB" "$corpus.log" || true
    rm -rf "$corpus" "$corpus.log"
  else
    echo "=== $name: not built (no clang)"
  fi
done
exit $status
