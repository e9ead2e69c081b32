#!/usr/bin/env bash
# For now the main job is the charger simulator with two chargers; the monitor and back-ends will join later.
# Installs what is needed, builds, then plays two chargers on pseudo-terminals
# until Ctrl-C. Control commands typed here go to the simulator (try "help").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${ORVANE_BUILD_DIR:-build}"

SIM_DIR="$(mktemp -d -t orvane-sim-XXXXXX)"
export ORVANE_SIM_DIR="$SIM_DIR"
SIM_PID=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$SIM_DIR"
}
trap cleanup INT TERM EXIT

# Standard input is handed on explicitly: a background job would get /dev/null.
"$BUILD_DIR/bin/chargersim" --dir "$SIM_DIR" \
  --charger DEMO0001,location=1 --charger DEMO0002,location=2 <&0 &
SIM_PID=$!

for _ in $(seq 100); do
  [ -e "$SIM_DIR/DEMO0001.adapter" ] && [ -e "$SIM_DIR/DEMO0002.adapter" ] && break
  sleep 0.05
done
echo
echo "Simulated chargers (ORVANE_SIM_DIR=$SIM_DIR):"
for f in "$SIM_DIR"/*.adapter; do
  echo "  $(basename "$f" .adapter): $(tr '\n' ' ' < "$f")"
done
echo "Control socket: $SIM_DIR/chargersim.sock"
echo "Type control commands here (help, list, fault DEMO0001 silent on, unplug DEMO0002, quit)."
echo "Ctrl-C ends."
wait "$SIM_PID" || true
SIM_PID=""
