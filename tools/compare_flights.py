#!/usr/bin/python3
"""Compare two runs of one scenario and seed, the host build's and the board image's: the
console line by line, and the flight logs (flight.tsv) column by column, each difference checked
against the bound documented in docs/board-image.md.

    tools/compare_flights.py HOST_RUN_DIR IMAGE_RUN_DIR [--json FILE]

Exit status: 0 when every difference is within its bound, 1 when one is not, 2 for unusable input.
"""
import argparse
import json
import math
import os
import sys

PERIOD = 0.005  # s, the loop's padded period

# How each column of the two logs may differ, for rows of the same loop time. The two runs fly the
# same world, but the image's iterations start a few microseconds later than the host's (its
# instructions take time, its waits end on polls of its own, its start-up takes 12 ms), so the
# sensor, the radio and motion capture are sampled at slightly different instants, commands and
# the hand-over reach different iterations, and the two flights drift apart by a little. The
# numbers are a few times the largest difference measured on the default mission: small against
# what the column moves in flight, far below what a real fault (a wrong sign, a unit slip, a lost
# iteration) makes. docs/board-image.md explains each.
#   exact    : equal in every row
#   captured : a value taken once at the hand-over to automatic flight, constant in each run;
#              the two constants may differ by `max`
#   step     : a set value a command changes: differs by more than `ripple` in at most `rows` rows
#   follows  : the flight's state; max |diff| <= `max` and the rms difference <= `rms`
#   chatter  : the yaw loop's chatter and what it mixes into; only max |diff| <= `max`
RULES = {
    "LoopPeriod": ("exact", {}),
    "Yaw_setpoint": ("exact", {}),
    "Roll_trim": ("exact", {}),
    "Pitch_trim": ("exact", {}),
    "Yaw_trim": ("exact", {}),
    "X_setpoint": ("captured", {"max": 0.05}),
    "Y_setpoint": ("captured", {"max": 0.05}),
    "Throttle_trim": ("captured", {"max": 300.0}),
    "Z_setpoint": ("step", {"ripple": 0.005, "rows": 10}),
    "X_Current_Position": ("follows", {"max": 0.15, "rms": 0.06}),
    "Y_Current_Position": ("follows", {"max": 0.15, "rms": 0.06}),
    "Z_Current_Position": ("follows", {"max": 0.15, "rms": 0.01}),
    "Cam_Meas_Roll": ("follows", {"max": 0.04, "rms": 0.01}),
    "Cam_Meas_Pitch": ("follows", {"max": 0.04, "rms": 0.01}),
    "Cam_Meas_Yaw": ("follows", {"max": 0.04, "rms": 0.012}),
    "Quad_Meas_Roll": ("follows", {"max": 0.01, "rms": 0.002}),
    "Quad_Meas_Pitch": ("follows", {"max": 0.01, "rms": 0.002}),
    "Roll_setpoint": ("follows", {"max": 0.01, "rms": 0.002}),
    "Pitch_setpoint": ("follows", {"max": 0.01, "rms": 0.002}),
    "PID_x": ("follows", {"max": 0.01, "rms": 0.005}),
    "PID_y": ("follows", {"max": 0.01, "rms": 0.002}),
    "roll_velocity": ("follows", {"max": 0.15, "rms": 0.02}),
    "pitch_velocity": ("follows", {"max": 0.25, "rms": 0.03}),
    "Roll_vel_setpoint": ("follows", {"max": 0.25, "rms": 0.035}),
    "Pitch_vel_setpoint": ("follows", {"max": 0.4, "rms": 0.03}),
    "Yaw_vel_setpoint": ("follows", {"max": 0.1, "rms": 0.03}),
    "PID_roll": ("follows", {"max": 0.25, "rms": 0.035}),
    "PID_pitch": ("follows", {"max": 0.4, "rms": 0.03}),
    "PID_yaw": ("follows", {"max": 0.1, "rms": 0.03}),
    "PID_roll_vel": ("follows", {"max": 40000.0, "rms": 4000.0}),
    "PID_pitch_vel": ("follows", {"max": 40000.0, "rms": 3500.0}),
    # The throttle loop's output follows the altitude set value: the command's step reaches the
    # two runs at different iterations.
    "PID_z": ("step", {"ripple": 2000.0, "rows": 60}),
    "yaw_velocity": ("chatter", {"max": 0.6}),
    "PID_yaw_vel": ("chatter", {"max": 250000.0}),
    "Motor_0": ("chatter", {"max": 150000.0}),
    "Motor_1": ("chatter", {"max": 150000.0}),
    "Motor_2": ("chatter", {"max": 150000.0}),
    "Motor_3": ("chatter", {"max": 150000.0}),
}
# Rows: the hand-over to automatic flight and back reach the two runs at different iterations, so
# either log may have a few rows more or fewer at each end.
ROW_SLACK = 6


class BadInput(Exception):
    pass


def read_log(path):
    header, rows = None, []
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            for line in f:
                line = line.rstrip("\r\n")
                if not line or line.startswith("#") or line.startswith("&"):
                    continue
                if line.startswith("%"):
                    header = line.split("\t")
                    continue
                try:
                    rows.append([float(x) for x in line.split("\t")])
                except ValueError:
                    raise BadInput(f"{path}: a row that is not numbers: {line[:60]!r}")
    except OSError as e:
        raise BadInput(f"{path}: {e.strerror}")
    if header is None:
        raise BadInput(f"{path}: no header line")
    for r in rows:
        if len(r) != len(header):
            raise BadInput(f"{path}: a row of {len(r)} columns under a header of {len(header)}")
    return header, rows


def console_lines(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError as e:
        raise BadInput(f"{path}: {e.strerror}")
    # The board's C library ends a line with CR LF where the host's prints LF: lines are compared
    # without their ends.
    return [l.rstrip("\r") for l in text.split("\n")]


def compare(host_dir, image_dir):
    result = {"host": host_dir, "image": image_dir, "ok": True, "problems": []}

    def problem(text):
        result["ok"] = False
        result["problems"].append(text)

    hc = console_lines(os.path.join(host_dir, "console.txt"))
    ic = console_lines(os.path.join(image_dir, "console.txt"))
    first = next((k for k in range(max(len(hc), len(ic)))
                  if k >= len(hc) or k >= len(ic) or hc[k] != ic[k]), None)
    result["console"] = {"host_lines": len(hc), "image_lines": len(ic), "identical": first is None}
    if first is not None:
        h = hc[first] if first < len(hc) else "(end)"
        i = ic[first] if first < len(ic) else "(end)"
        result["console"]["first_difference"] = {"line": first + 1, "host": h, "image": i}
        problem(f"console line {first + 1} differs: host {h!r}, image {i!r}")

    hh, hr = read_log(os.path.join(host_dir, "flight.tsv"))
    ih, ir = read_log(os.path.join(image_dir, "flight.tsv"))
    if hh != ih:
        raise BadInput("the two logs have different header lines")
    result["rows"] = {"host": len(hr), "image": len(ir)}
    if abs(len(hr) - len(ir)) > 2 * ROW_SLACK:
        problem(f"row counts differ by more than {2 * ROW_SLACK}: host {len(hr)}, image {len(ir)}")
    # Rows of the same loop time: the time column counts padded periods since the loop began, so
    # the nearest image row within half a period.
    it = [r[0] for r in ir]
    pairs, worst_dt = [], 0.0
    k = 0
    for r in hr:
        while k + 1 < len(it) and abs(it[k + 1] - r[0]) <= abs(it[k] - r[0]):
            k += 1
        if it and abs(it[k] - r[0]) < PERIOD / 2:
            pairs.append((r, ir[k]))
            worst_dt = max(worst_dt, abs(it[k] - r[0]))
    result["rows"]["matched"] = len(pairs)
    result["rows"]["max_time_offset_s"] = worst_dt
    if len(pairs) < min(len(hr), len(ir)) - 2 * ROW_SLACK:
        problem(f"only {len(pairs)} rows share a loop time")

    columns = []
    for c, name in enumerate(hh):
        if c == 0:
            continue  # the time the rows are matched on
        kind, bound = RULES.get(name.lstrip("%"), ("exact", {}))
        diffs = [abs(h[c] - i[c]) for h, i in pairs]
        worst = max(diffs) if diffs else 0.0
        at = pairs[diffs.index(worst)][0][0] if diffs else None
        rms = math.sqrt(sum(d * d for d in diffs) / len(diffs)) if diffs else 0.0
        col = {"column": name, "rule": kind, "bound": bound, "max_abs_diff": worst, "at_time": at,
               "rms_diff": rms, "rows_differing": sum(1 for d in diffs if d > 0)}
        why = None
        if kind == "exact" and worst > 0:
            why = f"differs by {worst:g} at {at} s; must be equal"
        elif kind == "captured":
            hv = {h[c] for h, _ in pairs}
            iv = {i[c] for _, i in pairs}
            if len(hv) > 1 or len(iv) > 1:
                why = "changes during the flight; must be one value"
            elif worst > bound["max"]:
                why = f"differs by {worst:g}, bound {bound['max']:g}"
        elif kind == "step":
            over = sum(1 for d in diffs if d > bound["ripple"])
            col["rows_over_ripple"] = over
            if over > bound["rows"]:
                why = (f"{over} rows differ by more than {bound['ripple']:g}, "
                       f"bound {bound['rows']} rows")
        elif kind in ("follows", "chatter"):
            if worst > bound["max"]:
                why = f"differs by {worst:g} at {at} s, bound {bound['max']:g}"
            elif kind == "follows" and rms > bound["rms"]:
                why = f"rms difference {rms:g}, bound {bound['rms']:g}"
        col["within"] = why is None
        if why:
            problem(f"{name}: {why}")
        columns.append(col)
    result["columns"] = columns
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("host_dir")
    p.add_argument("image_dir")
    p.add_argument("--json", help="also write the comparison as JSON to this file")
    a = p.parse_args()
    try:
        r = compare(a.host_dir, a.image_dir)
    except BadInput as e:
        print(f"compare_flights: {e}", file=sys.stderr)
        return 2
    c = r["console"]
    print(f"console: {c['host_lines']} and {c['image_lines']} lines, "
          + ("identical" if c["identical"] else f"first difference at line {c['first_difference']['line']}"))
    print(f"log rows: host {r['rows']['host']}, image {r['rows']['image']}, matched on loop time {r['rows']['matched']}")
    print(f"largest time offset of matched rows: {r['rows']['max_time_offset_s']:.4f} s")
    print(f"{'column':20s} {'rule':8s} {'max |diff|':>12s} {'at s':>8s} {'rms':>11s} {'rows diff':>9s}  bound")
    for col in r["columns"]:
        at = f"{col['at_time']:.3f}" if col["at_time"] is not None else "-"
        bound = " ".join(f"{k} {v:g}" for k, v in col["bound"].items()) or "equal"
        print(f"{col['column']:20s} {col['rule']:8s} {col['max_abs_diff']:12.4f} {at:>8s} "
              f"{col['rms_diff']:11.4f} {col['rows_differing']:9d}  {bound}"
              f"{'' if col['within'] else '   OVER'}")
    for text in r["problems"]:
        print(f"compare_flights: {text}", file=sys.stderr)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(r, f, indent=2)
    print("within the bounds" if r["ok"] else "NOT within the bounds")
    return 0 if r["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
