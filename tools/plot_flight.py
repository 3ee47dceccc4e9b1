#!/usr/bin/python3
"""Plots of one simulated flight: position and altitude against their setpoints, roll, pitch and
yaw (estimated, true, setpoint), the four motor pulses and the loop period.

Usage: /usr/bin/python3 tools/plot_flight.py RUN_DIR   (reads truth.csv, flight.tsv, summary.json)
Writes RUN_DIR/plots/*.png.
"""
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def read_truth(path):
    data = np.genfromtxt(path, delimiter=",", names=True)
    return data


def read_log(path):
    """The flight log's rows as a dict of column arrays (empty when there are none)."""
    if not os.path.exists(path):
        return None
    header, rows = None, []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line or line[0] in "#&":
                continue
            if line[0] == "%":
                header = line[1:].split("\t")
                continue
            fields = line.split("\t")
            if header and len(fields) == len(header):
                try:
                    rows.append([float(x) for x in fields])
                except ValueError:
                    pass
    if not header or not rows:
        return None
    table = np.array(rows)
    return {name: table[:, i] for i, name in enumerate(header)}


def shade_automatic(ax, summary):
    for a in summary.get("phases", {}).get("automatic", []):
        ax.axvspan(a["from"], a["to"], color="tab:green", alpha=0.08, lw=0)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    run = sys.argv[1]
    truth = read_truth(os.path.join(run, "truth.csv"))
    log = read_log(os.path.join(run, "flight.tsv"))
    with open(os.path.join(run, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    out = os.path.join(run, "plots")
    os.makedirs(out, exist_ok=True)
    t = truth["t"]
    gate = summary.get("phases", {}).get("gate_open")
    # Log rows start when the loop does (the gate opening) and count the firmware's own time.
    lt = None
    if log is not None and gate is not None:
        lt = gate + log["Time"]
    title = summary.get("scenario", {}) or {}
    name = title.get("name", os.path.basename(run.rstrip("/")))

    # Position and altitude.
    fig, axes = plt.subplots(3, 1, figsize=(11, 8.5), sharex=True)
    for ax, (col, label, sp, meas) in zip(
        axes,
        [("north", "north (x) [m]", "X_setpoint", "X_Current_Position"),
         ("east", "east (y) [m]", "Y_setpoint", "Y_Current_Position"),
         ("alt", "altitude [m]", "Z_setpoint", "Z_Current_Position")],
    ):
        ax.plot(t, truth[col], color="black", lw=1.0, label="true")
        if lt is not None:
            ax.plot(lt, log[meas], ".", color="tab:blue", ms=1.5, label="measured (log, heading frame)")
            ax.plot(lt, log[sp], color="tab:red", lw=1.2, label="setpoint (log)")
        ax.set_ylabel(label)
        shade_automatic(ax, summary)
        ax.grid(alpha=0.3)
    axes[0].legend(loc="upper right", fontsize=8)
    axes[-1].set_xlabel("time [s]")
    fig.suptitle(f"{name}: position and altitude (green: automatic flight)")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "position.png"), dpi=110)
    plt.close(fig)

    # Attitude.
    fig, axes = plt.subplots(3, 1, figsize=(11, 8.5), sharex=True)
    deg = 180.0 / math.pi
    for ax, (col, label, est, sp) in zip(
        axes,
        [("roll", "roll [deg]", "Quad_Meas_Roll", "Roll_setpoint"),
         ("pitch", "pitch [deg]", "Quad_Meas_Pitch", "Pitch_setpoint"),
         ("yaw", "yaw [deg]", "Cam_Meas_Yaw", "Yaw_setpoint")],
    ):
        ax.plot(t, truth[col] * deg, color="black", lw=1.0, label="true")
        if lt is not None:
            ax.plot(lt, log[est] * deg, color="tab:blue", lw=0.8,
                    label="estimated (log)" if col != "yaw" else "measured (log)")
            ax.plot(lt, log[sp] * deg, color="tab:red", lw=0.8, label="setpoint (log)")
        ax.set_ylabel(label)
        shade_automatic(ax, summary)
        ax.grid(alpha=0.3)
    axes[0].legend(loc="upper right", fontsize=8)
    axes[-1].set_xlabel("time [s]")
    fig.suptitle(f"{name}: attitude")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "attitude.png"), dpi=110)
    plt.close(fig)

    # Motors: the whole flight, and two seconds of it up close.
    fig, (ax, zoom) = plt.subplots(2, 1, figsize=(11, 7.5))
    for m in range(4):
        ax.plot(t, truth[f"pulse{m}_us"], lw=0.6, label=f"motor {m}")
    ax.set_ylabel("pulse as the ESC takes it [us]")
    ax.set_xlabel("time [s]")
    shade_automatic(ax, summary)
    ax.grid(alpha=0.3)
    ax.legend(loc="upper right", fontsize=8)
    ax.set_title(f"{name}: motor pulses")
    autos = summary.get("phases", {}).get("automatic", [])
    if autos:
        mid = 0.5 * (autos[0]["from"] + autos[0]["to"])
    else:
        airborne = t[truth["on_ground"] < 0.5]
        mid = 0.5 * (airborne[0] + airborne[-1]) if len(airborne) else 0.5 * (t[0] + t[-1])
    window = (t >= mid - 1.0) & (t <= mid + 1.0)
    for m in range(4):
        zoom.plot(t[window], truth[f"pulse{m}_us"][window], lw=1.0, label=f"motor {m}")
    zoom.set_ylabel("pulse [us]")
    zoom.set_xlabel("time [s]")
    zoom.grid(alpha=0.3)
    zoom.set_title("two seconds up close", fontsize=10)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "motors.png"), dpi=110)
    plt.close(fig)

    # Loop period.
    fig, ax = plt.subplots(figsize=(11, 4))
    if lt is not None:
        ax.plot(lt, log["LoopPeriod"] * 1e6, ".", ms=2, color="tab:blue")
        ax.set_ylabel("logged loop period [us] (the log has 0.1 ms steps)")
    else:
        ax.text(0.5, 0.5, "no automatic iterations logged", transform=ax.transAxes, ha="center")
    ax.set_xlabel("time [s]")
    ax.grid(alpha=0.3)
    ax.set_title(f"{name}: loop period (automatic iterations, as the firmware logs it)")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "loop_period.png"), dpi=110)
    plt.close(fig)
    print(f"plots in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
