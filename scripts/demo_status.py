#!/usr/bin/env python3
"""The demo's status line, every interval: per charger, whether the system has
it online (the monitor-link records in the demo's shared-memory maps) and each
battery's charge phase as the simulator plays it; then the charges the
back-ends recorded in the fleet database.

    demo_status.py <chargersim control socket> <fleet database> <seconds> <map prefix>
"""
import os
import signal
import socket
import sqlite3
import sys
import time

PHASES = {"0": "no battery", "1": "Pause", "2": "Pre-Charge", "3": "CC-Charge",
          "4": "CV-Charge", "5": "Full"}


def ask(sock_path, command):
    """One control line to chargersim; the words after its OK."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(5)
        s.connect(sock_path)
        s.sendall(command.encode() + b"\n")
        words = s.makefile().readline().split()
    if not words or words[0] != "OK":
        raise OSError("no answer to " + command)
    return words[1:]


def online_serials(prefix):
    """Adapter serials whose back-end has its charger online. Monitor-link
    record, 76 bytes little-endian: UsbSerial at 2 (10 bytes, blank-padded),
    ChargerOnline at 56 (16-bit)."""
    online = set()
    for slot in range(4):
        try:
            with open("/dev/shm/%sOrvane_MMap%02d" % (prefix, slot), "rb") as f:
                rec = f.read(76)
        except OSError:
            continue
        if len(rec) == 76 and int.from_bytes(rec[56:58], "little"):
            online.add(rec[2:12].decode("latin-1").strip())
    return online


def chargers_text(sock_path, prefix):
    # "OK DEMO0001=/dev/pts/3 DEMO0002=unplugged"
    chargers = [w.partition("=") for w in ask(sock_path, "list")]
    # "OK DEMO0001:1=4711/3 ...": charger:channel=battery/phase
    batteries = [w.partition("=") for w in ask(sock_path, "battery")]
    online = online_serials(prefix)
    parts = []
    for serial, _, tty in chargers:
        text = serial + (" online" if serial in online else " not online")
        if tty == "unplugged":
            parts.append(text + " (unplugged)")
            continue
        mine = ["ch%s %s %s" % (where.partition(":")[2], battery, PHASES.get(phase, phase))
                for where, _, rest in batteries if where.partition(":")[0] == serial
                for battery, _, phase in [rest.partition("/")]]
        parts.append(text + (": " + ", ".join(mine) if mine else ""))
    return " | ".join(parts)


def fleet_counts(fleet):
    if not os.path.exists(fleet):
        return 0, 0
    try:
        con = sqlite3.connect("file:%s?mode=ro" % fleet, uri=True, timeout=1)
        try:
            return con.execute("SELECT COUNT(*), COALESCE(SUM(CASE WHEN ChgEnd THEN 1 ELSE 0 END), 0)"
                               " FROM Datalog").fetchone()
        finally:
            con.close()
    except sqlite3.Error:
        return 0, 0


def main():
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the demo's Ctrl-C is the monitor's
    sock_path, fleet, interval, prefix = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    while True:
        time.sleep(interval)
        try:
            line = chargers_text(sock_path, prefix)
        except OSError:
            line = "(simulator not answering)"
        charges, done = fleet_counts(fleet)
        print("[%s] %s | fleet database: %d charges, %d complete"
              % (time.strftime("%H:%M:%S"), line, charges, done), flush=True)


if __name__ == "__main__":
    main()
