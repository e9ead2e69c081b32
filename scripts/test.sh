#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the tests:
#   scripts/test.sh          every test
#   scripts/test.sh unit     the quick loop: only the tests that start no
#                            program and no server (CTest label "unit")
#   scripts/test.sh e2e      only the end-to-end tests
set -euo pipefail
cd "$(dirname "$0")/.."
LABEL="${1:-}"
case "$LABEL" in
  ""|unit|e2e) ;;
  *) echo "usage: scripts/test.sh [unit|e2e]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${ORVANE_BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen
# The end-to-end tests spend most of their time waiting for timers and for
# the programs they drive (the whole suite needs about a sixth of its test
# time in CPU), so several run to a core: at least eight at once.
JOBS=$(( $(nproc) * 2 ))
if [ "$JOBS" -lt 8 ]; then JOBS=8; fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${LABEL:+-L "^${LABEL}\$"}
