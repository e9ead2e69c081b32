#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs the whole system
# against simulated chargers. chargersim plays a four-channel charger and a
# control unit with two boards, with smart batteries that charge a hundred
# times faster than real ones; the monitor Orvane finds their adapters and
# starts one back-end Quenta per charger. Without a display everything runs
# offscreen.
#
# Ctrl-C (or Exit in the monitor's menu) stops everything: the monitor stops
# its back-ends, then the simulator goes; no process or shared-memory map is
# left behind. Every 20 seconds a status line tells, per charger, whether the
# system has it online and each battery's charge phase, and how many charges
# the fleet database holds (scripts/demo_status.py).
#
# Lines typed here go to the simulator; each is answered OK or ERR. Examples:
#   help
#   battery
#   insert DEMO0001 2 serial=4713,soc=40
#   fault DEMO0002 silent on
#   fault DEMO0002 silent off
#   unplug DEMO0001
#
# The demo keeps its settings and databases in <build>/demo/ so that it never
# mixes with a real installation; ORVANE_DEMO_DIR names another folder. Its
# shared-memory maps carry a prefix of their own (ORVANE_SHM_PREFIX "Demo-"),
# so a demo beside a monitor in use meets nothing of that monitor.
#   ORVANE_BUILD_DIR              the build folder (default build/)
#   ORVANE_DEMO_NO_BUILD=1        no package install and no build: the programs
#                                 of ORVANE_BUILD_DIR as they are
#   ORVANE_DEMO_STATUS_SECONDS    the status interval (default 20)
set -euo pipefail
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
if [ "${ORVANE_DEMO_NO_BUILD:-}" != 1 ]; then
  scripts/install-deps.sh
  scripts/build.sh
fi
BUILD_DIR="${ORVANE_BUILD_DIR:-build}"
for program in Orvane Quenta chargersim; do
  if [ ! -x "$BUILD_DIR/bin/$program" ]; then
    echo "No $BUILD_DIR/bin/$program: build first (scripts/build.sh), or run without ORVANE_DEMO_NO_BUILD." >&2
    exit 1
  fi
done
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
STATUS_SECONDS="${ORVANE_DEMO_STATUS_SECONDS:-20}"
export ORVANE_SHM_PREFIX="Demo-"
DEMO_DIR="${ORVANE_DEMO_DIR:-$(cd "$BUILD_DIR" && pwd)/demo}"

export XDG_CONFIG_HOME="$DEMO_DIR/config"
export XDG_DATA_HOME="$DEMO_DIR/data"
# A runtime folder of its own: the demo's monitor is not taken for another
# monitor of this user, nor the other way round.
export XDG_RUNTIME_DIR="$DEMO_DIR/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

SIM_DIR="$(mktemp -d -t orvane-sim-XXXXXX)"
export ORVANE_SIM_DIR="$SIM_DIR"
SIM_PID=""
MONITOR_PID=""
REPORT_PID=""

# The back-ends the demo's monitor started (they run detached from it): this
# build's Quenta with the demo's map prefix, never those of a monitor in use.
backend_pids() {
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    pid="${exe#/proc/}"
    pid="${pid%/exe}"
    [ "$(readlink "$exe" 2>/dev/null)" = "$BIN/Quenta" ] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null |
      grep -qxF "ORVANE_SHM_PREFIX=$ORVANE_SHM_PREFIX" && echo "$pid"
  done
  return 0
}

wait_gone() {  # wait_gone <seconds> <pid>...: true when all ended in time
  local tenths=$(($1 * 10)) pid alive
  shift
  while [ "$tenths" -gt 0 ]; do
    alive=""
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

cleanup() {
  trap - INT TERM EXIT
  echo
  echo "Stopping..."
  [ -n "$REPORT_PID" ] && kill "$REPORT_PID" 2>/dev/null || true
  if [ -n "$MONITOR_PID" ]; then
    # A Ctrl-C reached the monitor too; otherwise it is asked here. It stops
    # its back-ends and ends without a question.
    kill -TERM "$MONITOR_PID" 2>/dev/null || true
    wait_gone 20 "$MONITOR_PID" || kill -KILL "$MONITOR_PID" 2>/dev/null || true
    wait "$MONITOR_PID" 2>/dev/null || true
  fi
  # Each back-end ends on its own about a second after its stop request.
  mapfile -t left < <(backend_pids)
  if [ ${#left[@]} -gt 0 ] && ! wait_gone 10 "${left[@]}"; then
    echo "Back-ends still running after their stop request, ended now: ${left[*]}"
    kill -TERM "${left[@]}" 2>/dev/null || true
    wait_gone 5 "${left[@]}" || true
  fi
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$SIM_DIR"
  local maps="/dev/shm/${ORVANE_SHM_PREFIX}Orvane_"
  if ls "$maps"* >/dev/null 2>&1; then
    echo "Shared-memory maps left behind:" "$maps"*
  else
    echo "Stopped: no back-end and no shared-memory map left."
  fi
}
trap cleanup INT TERM EXIT

# Channels without a battery that charges hold none at all (a simulated
# charger's channels otherwise report fixed batteries that never finish).
empty() {
  local k fields=()
  for k in "$@"; do fields+=("bat$k.phase=0"); done
  (IFS=,; echo "${fields[*]}")
}

# The simulator runs in a session of its own, so that a Ctrl-C meant for the
# demo does not unplug its chargers before the monitor has stopped the
# back-ends. Standard input is handed on: typed lines are its commands.
setsid "$BIN/chargersim" --dir "$SIM_DIR" --speed 100 \
  --charger "DEMO0001,location=1,kind=direct4,model=QXN4D,serial=C-1001,$(empty 2 4)" \
  --charger "DEMO0002,location=2,kind=unit,config=9856012341,model=QXN8DY-A,serial=U-2002,$(empty 2 3 4 6 7 8)" \
  --battery "DEMO0001 1 serial=4711,soc=20" \
  --battery "DEMO0001 3 serial=4712,soc=60,fcc=4200" \
  --battery "DEMO0002 1 serial=5101,soc=35,model=SIMPACK-4S-XL,design=6800,fcc=6500" \
  --battery "DEMO0002 5 serial=5102,soc=10,cycles=240,fcc=3900" <&0 &
SIM_PID=$!
for _ in $(seq 100); do
  [ -e "$SIM_DIR/DEMO0001.adapter" ] && [ -e "$SIM_DIR/DEMO0002.adapter" ] && break
  sleep 0.05
done

"$BIN/Orvane" </dev/null &
MONITOR_PID=$!

DATA="$XDG_DATA_HOME/Kestrivon/Orvane"
echo
echo "Orvane runs${QT_QPA_PLATFORM:+ offscreen (no display)} with two simulated chargers:"
echo "  DEMO0001  QXN4D, four channels, batteries in channels 1 and 3"
echo "  DEMO0002  QXN8DY-A control unit with two boards, batteries in channels 1 and 5"
echo "Batteries charge at 100 times real speed: a full charge takes a minute or two."
echo "Databases:"
printf '  %-20s %s\n' \
  "fleet database" "$DATA/ZyFleet.dat (one row per charge)" \
  "per-charge logs" "$DATA/Log/" \
  "sample databases" "$DATA/QXLog0.dat, $DATA/QXLog1.dat (one table per channel)" \
  "batteries on charge" "$DATA/RTSlog.dat" \
  "settings" "$XDG_CONFIG_HOME/Kestrivon/Orvane.ini"
echo "Shared-memory maps: /dev/shm/${ORVANE_SHM_PREFIX}Orvane_* (the demo's own prefix)."
echo "Every ${STATUS_SECONDS} s a status line: each charger online or not, each battery's phase."
echo "Type simulator commands here; each is answered OK or ERR. Try:"
sed -n '/^# Lines typed here/,/^#$/{/^#   /s/^# //p}' "$SELF"
echo "Ctrl-C stops everything."
echo

python3 scripts/demo_status.py "$SIM_DIR/chargersim.sock" "$DATA/ZyFleet.dat" \
  "$STATUS_SECONDS" "$ORVANE_SHM_PREFIX" &
REPORT_PID=$!

# Ends when the monitor ends: Exit in its menu, or Ctrl-C (through the trap).
wait "$MONITOR_PID" || true
MONITOR_PID=""
