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
scripts/build.sh build
# The sanitizer build is made while the plain build's tests run (they mostly
# wait for sound), at the lowest priority so that it takes only the idle time.
# The benchmarks and the fuzzers (which bring their own sanitizers) are built,
# and so kept compiling, in the plain build only.
asan_log=$(mktemp)
nice -n 19 scripts/build.sh build-asan -DQUILLTALK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQUILLTALK_BENCH=OFF \
  -DQUILLTALK_FUZZERS=OFF \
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
run_tests() {
  local dir=$1 status=0
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -L unit -j "$(nproc)" || status=1
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -LE unit -j "$desktop_jobs" || status=1
  return $status
}

status=0
step "tests in build"
run_tests build || status=1
step "waiting for the sanitizer build"
if wait $asan_build; then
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
