#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as
# built, and under AddressSanitizer and UndefinedBehaviorSanitizer. The desktop
# tests run inside a private X server, tray host and sound server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

scripts/build.sh build
scripts/build.sh build-asan -DQUILLTALK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

export LANG=C.UTF-8
# Qt, fontconfig and the X libraries keep caches alive until exit; leaks are
# not reported, every other sanitizer finding fails the test.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for dir in build build-asan; do
  echo "=== tests in $dir"
  scripts/desktop-env.sh ctest --test-dir "$dir" --output-on-failure --timeout 600 || status=1
done
exit $status
