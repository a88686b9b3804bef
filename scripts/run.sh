#!/usr/bin/env bash
# Installs what is missing, builds, and runs Quilltalk (arguments go to it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/quilltalk "$@"
