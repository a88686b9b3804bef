#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as
# built, and under AddressSanitizer and UndefinedBehaviorSanitizer. The desktop
# tests run inside a private X server, tray host and sound server each.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says when it starts, for the run's time breakdown.
step() { echo "=== $* ($(date +%T), ${SECONDS} s)"; }
step "setup"
scripts/setup.sh --test

step "build"
# Without debug information: the tests need none, and it is a large part of
# what compiling and linking them costs.
scripts/build.sh build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
# The sanitizer build is made while the plain build's tests run (they mostly
# wait for sound), at the lowest priority so that it takes only the idle time.
# The benchmarks and the fuzzers (which bring their own sanitizers) are built,
# and so kept compiling, in the plain build only.
asan_log=$(mktemp)
# Line tables are all a sanitizer's report needs of the debug information.
nice -n 19 scripts/build.sh build-asan -DQUILLTALK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DQUILLTALK_BENCH=OFF -DQUILLTALK_FUZZERS=OFF \
  >"$asan_log" 2>&1 &
asan_build=$!

export LANG=C.UTF-8
# Qt, fontconfig and the X libraries keep caches alive until exit; leaks are
# not reported, every other sanitizer finding fails the test.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The unit tests keep to themselves (offscreen, their own folders) and run as
# many at a time as there are cores. Each desktop test brings its own X
# server, tray host and sound server (scripts/desktop-env.sh); they spend most
# of their time listening to what is played, so three run at a time.
desktop_jobs=${QUILLTALK_DESKTOP_JOBS:-3}
# The reading beside busy loops on every core (speech_under_load_test) is
# left out here and run on its own once the sanitizer build, which would be
# one more load beside it, is done.
run_tests() {
  local dir=$1 status=0
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -L unit -j "$(nproc)" || status=1
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -LE unit -E '^speech_under_load_test$' \
    -j "$desktop_jobs" || status=1
  return $status
}

status=0
step "tests in build"
run_tests build || status=1
step "waiting for the sanitizer build"
asan_built=0
wait $asan_build && asan_built=1
step "the reading on a busy machine"
ctest --test-dir build --output-on-failure --timeout 600 -R '^speech_under_load_test$' || status=1
if ((asan_built)); then
  tail -n 3 "$asan_log"
  step "tests in build-asan"
  run_tests build-asan || status=1
else
  cat "$asan_log"
  status=1
fi
rm -f "$asan_log"
step "done"
exit $status
