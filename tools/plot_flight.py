#!/usr/bin/python3
"""PNG plots of one flight for a quick look, and with --report the report page too.

position.png (north, east, altitude against their setpoints), attitude.png (roll, pitch, yaw:
estimated, true, setpoint), controllers.png (the nine controllers' outputs by loop level),
motors.png (the four pulses), loop_period.png. The time axis ends just after the kill switch: the
log dump after landing has nothing to show.

Usage: /usr/bin/python3 tools/plot_flight.py [--report FILE] [--timings FILE] [--wait] RUN_DIR
Reads flight.tsv and, when there, truth.csv and summary.json; writes RUN_DIR/plots/*.png. A run
with no truth.csv (a log saved by quad-gs) gets the plots its log allows.

One interpreter reads the flight once; the report and each figure are then drawn by forked copies
of it side by side, so the wall time is that of the slowest figure, not the sum. Each line is
thinned to the lowest and highest sample of each pixel column first: the picture is the same,
every peak stays, and matplotlib draws a few thousand points a line instead of every sample.
quad-sim starts it with --wait when the flight starts, so that the imports are done by the time
the flight's files are written.
"""
import argparse
import json
import math
import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flight_data as fd  # noqa: E402
import numpy as np  # noqa: E402

Figure = MaxNLocator = FigureCanvasAgg = None


def load_matplotlib(warm_up=True):
    """matplotlib, imported once the report (which needs none of it) is under way."""
    global Figure, MaxNLocator, FigureCanvasAgg
    import matplotlib

    matplotlib.use("Agg")
    rc = matplotlib.rcParams
    # A fixed title height: otherwise every axes measures its tick labels again to place its title.
    rc["axes.titley"] = 1.0
    # The grid as a default, so that each tick is made with it rather than changed afterwards
    # (Axes.grid walks every tick again: a fifth of a figure's time).
    rc["axes.grid"] = True
    rc["grid.alpha"] = 0.3
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure  # (no pyplot: its import alone costs ~0.2 s)
    from matplotlib.ticker import MaxNLocator

    if warm_up:
        # One small drawing here loads the fonts and matplotlib's lazy state once for every
        # figure's process, instead of once in each.
        fig = Figure(figsize=(1, 1), dpi=20)
        ax = fig.subplots()
        ax.plot([0, 1], [0, 1])
        ax.set_title("x")
        FigureCanvasAgg(fig).draw()


DPI = 110
WIDTH_IN = 11.0
# Samples kept per line: two per pixel column of the widest axes, more than the eye can tell apart.
BUCKETS = int(WIDTH_IN * DPI)
SHADE = {"gate": "0.85", "manual": "tab:orange", "automatic": "tab:green", "kill": "tab:red"}
DEG = 180.0 / math.pi
# The controllers' outputs by loop level: title, unit, scale, columns.
CONTROLLER_PANELS = [
    ("position loops: angle setpoints", "deg", DEG, ["PID_x", "PID_y"]),
    ("altitude loop: throttle correction", "counts (10 ns)", 1.0, ["PID_z"]),
    ("angle loops: rate setpoints", "deg/s", DEG, ["PID_roll", "PID_pitch", "PID_yaw"]),
    ("rate loops: motor commands", "counts (10 ns)", 1.0,
     ["PID_roll_vel", "PID_pitch_vel", "PID_yaw_vel"]),
]


def within(t, y, t_end, buckets=BUCKETS):
    """The samples up to t_end (plus the one just after), thinned for drawing."""
    n = int(np.searchsorted(t, t_end, side="right"))
    n = min(len(t), n + 1)
    return fd.envelope(t[:n], np.asarray(y[:n], dtype=float), buckets)


def shade(ax, flight, t_end):
    for kind, a, b in flight.bands:
        if kind in SHADE and a < t_end:
            ax.axvspan(a, min(b, t_end), color=SHADE[kind], alpha=0.08, lw=0)


def mark_commands(ax, flight, t_end):
    for c in flight.commands:
        if c["t"] <= t_end:
            ax.axvline(c["t"], color="tab:purple", lw=0.7, ls="--", alpha=0.7)


def png_bytes(rgba):
    """A PNG of an RGBA pixel array: RGB when every pixel is opaque (a plot's always are), each
    row filtered by its difference to the row above, zlib's fastest level. A third of the time
    the imaging library takes for the same pixels, and a smaller file."""
    h, w, _ = rgba.shape
    if rgba[..., 3].min() == 255:
        pixels, colour = rgba[..., :3], 2
    else:
        pixels, colour = rgba, 6
    rows = pixels.reshape(h, -1)
    raw = np.empty((h, rows.shape[1] + 1), dtype=np.uint8)
    raw[:, 0] = 2  # the "up" filter: most rows repeat the one above, which then packs to zeros
    raw[0, 1:] = rows[0]
    np.subtract(rows[1:], rows[:-1], out=raw[1:, 1:])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return b"".join([b"\x89PNG\r\n\x1a\n",
                     chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0)),
                     chunk(b"tEXt", b"Software\0quad tools/plot_flight.py"),
                     chunk(b"IDAT", zlib.compress(raw.tobytes(), 1)),
                     chunk(b"IEND", b"")])


def save(fig, path):
    for ax in fig.axes:
        ax.xaxis.set_major_locator(MaxNLocator(8))
        ax.yaxis.set_major_locator(MaxNLocator(5))
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    data = png_bytes(np.asarray(canvas.buffer_rgba()))
    # Written whole under another name first: a reader never sees half a picture.
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def place(fig, right=0.98, wspace=0.2):
    """Fixed margins: a layout engine would draw every figure twice to measure its labels."""
    w, h = fig.get_size_inches()
    fig.subplots_adjust(left=0.8 / w, right=right, bottom=0.55 / h, top=1 - 0.55 / h,
                        hspace=0.25 if h > 5 else 0.2, wspace=wspace)


def frame(ax, flight, t_end):
    """What every panel over time has behind its lines: the phases and the ground commands."""
    shade(ax, flight, t_end)
    mark_commands(ax, flight, t_end)


def finish(fig, axes, flight, t_end, title, path):
    for ax in axes:
        frame(ax, flight, t_end)
        ax.set_xlim(left=0.0 if flight.sim else None, right=t_end)
    axes[-1].set_xlabel(flight.time_label)
    fig.suptitle(title)
    place(fig)
    save(fig, path)


def line(ax, t, y, t_end, *args, **kwargs):
    tt, yy = within(t, y, t_end)
    return ax.plot(tt, yy, *args, **kwargs)


def has_log(flight):
    return flight.log is not None and flight.log_t is not None


def log_series(flight, name, scale=1.0):
    """(time, values) of a log column with a gap wherever manual flight left no rows."""
    return fd.with_gaps(flight.log_t, flight.log.col(name) * scale)


# The rows of the position and attitude figures: the truth column, the y label, the log's estimate
# (column and label), its setpoint column and that line's width.
POSITION_ROWS = [
    ("north", "north (x) [m]", "X_Current_Position", "measured (log, heading frame)", "X_setpoint"),
    ("east", "east (y) [m]", "Y_Current_Position", "measured (log, heading frame)", "Y_setpoint"),
    ("alt", "altitude [m]", "Z_Current_Position", "measured (log, heading frame)", "Z_setpoint"),
]
ATTITUDE_ROWS = [
    ("roll", "roll [deg]", "Quad_Meas_Roll", "estimated (log)", "Roll_setpoint"),
    ("pitch", "pitch [deg]", "Quad_Meas_Pitch", "estimated (log)", "Pitch_setpoint"),
    ("yaw", "yaw [deg]", "Cam_Meas_Yaw", "measured (log)", "Yaw_setpoint"),
]


def draw_state(flight, out, file, title, rows, scale, setpoint_lw):
    """Three panels of the state against its setpoint: true (black), the log's estimate (blue) and
    the log's setpoint (red)."""
    t_end, truth = flight.end_of_flight(), flight.truth
    fig = Figure(figsize=(WIDTH_IN, 8.5), dpi=DPI)
    axes = fig.subplots(3, 1, sharex=True)
    for ax, (col, label, est, est_label, sp) in zip(axes, rows):
        if truth is not None:
            line(ax, truth["t"], truth[col] * scale, t_end, color="black", lw=1.0, label="true")
        if has_log(flight):
            line(ax, *log_series(flight, est, scale), t_end, color="tab:blue", lw=0.8,
                 label=est_label)
            line(ax, *log_series(flight, sp, scale), t_end, color="tab:red", lw=setpoint_lw,
                 label="setpoint (log)")
        ax.set_ylabel(label)
    axes[0].legend(loc="upper right", fontsize=8)
    finish(fig, axes, flight, t_end, f"{flight.name}: {title}", os.path.join(out, file))


def draw_position(flight, out):
    note = " (green automatic, orange manual, grey gate, red kill; purple: ground commands)"
    draw_state(flight, out, "position.png", "position and altitude" + note, POSITION_ROWS, 1.0, 1.2)


def draw_attitude(flight, out):
    draw_state(flight, out, "attitude.png", "attitude", ATTITUDE_ROWS, DEG, 0.8)


def draw_controllers(flight, out):
    t_end, name = flight.end_of_flight(), flight.name
    # The controllers' outputs, one panel per loop level (the inputs and setpoints are on the
    # position and attitude plots; report.html has every controller with its own): over the rows
    # the log has, which are automatic flight only.
    if not has_log(flight):
        return
    fig = Figure(figsize=(WIDTH_IN, 7.5), dpi=DPI)
    grid = fig.subplots(2, 2, sharex=True)
    lt = flight.log_t
    c_from = float(lt[0]) - 0.2
    c_end = min(t_end, float(lt[-1]) + 0.2)
    for ax, (title, unit, scale, cols) in zip(grid.flat, CONTROLLER_PANELS):
        for col, color in zip(cols, ["tab:blue", "tab:orange", "tab:green"]):
            line(ax, *log_series(flight, col, scale), c_end, color=color, lw=0.7, label=col)
        ax.set_title(title, fontsize=9)
        ax.set_ylabel(unit, fontsize=8)
        ax.legend(loc="upper right", fontsize=7)
        frame(ax, flight, c_end)
        ax.set_xlim(c_from, c_end)
    for ax in grid[-1]:
        ax.set_xlabel(flight.time_label)
    fig.suptitle(f"{name}: the controllers' outputs (automatic flight, as logged)")
    place(fig, wspace=0.25)
    save(fig, os.path.join(out, "controllers.png"))


def draw_motors(flight, out):
    t_end, truth, name = flight.end_of_flight(), flight.truth, flight.name
    # Motors: the flight, and two seconds of it up close.
    fig = Figure(figsize=(WIDTH_IN, 7.5), dpi=DPI)
    ax, zoom = fig.subplots(2, 1)
    autos = [b for b in flight.bands if b[0] == "automatic"]
    if truth is not None:
        t = truth["t"]
        pulses = [truth[f"pulse{m}_us"] for m in range(4)]
        source = "as the ESC takes it"
    elif has_log(flight):
        t = flight.log_t
        pulses = [flight.log.col(f"Motor_{m}") / 100.0 for m in range(4)]
        source = "as logged"
    else:
        t, pulses, source = None, [], ""
    if t is not None:
        for m in range(4):
            tm, pm = (t, pulses[m]) if truth is not None else fd.with_gaps(t, pulses[m])
            line(ax, tm, pm, t_end, lw=0.6, label=f"motor {m}")
        if autos:
            mid = 0.5 * (autos[0][1] + autos[0][2])
        elif truth is not None and (truth["on_ground"] < 0.5).any():
            airborne = t[truth["on_ground"] < 0.5]
            mid = 0.5 * (airborne[0] + airborne[-1])
        else:
            mid = 0.5 * (t[0] + t[-1])
        window = (t >= mid - 1.0) & (t <= mid + 1.0)
        for m in range(4):
            zoom.plot(t[window], pulses[m][window], lw=1.0, label=f"motor {m}")
        ax.legend(loc="upper right", fontsize=8)
    ax.set_ylabel(f"pulse {source} [us]")
    zoom.set_ylabel("pulse [us]")
    zoom.set_xlabel(flight.time_label)
    zoom.set_title("two seconds up close", fontsize=10)
    finish(fig, [ax], flight, t_end, f"{name}: motor pulses", os.path.join(out, "motors.png"))


def draw_loop_period(flight, out):
    t_end, name = flight.end_of_flight(), flight.name
    fig = Figure(figsize=(WIDTH_IN, 4), dpi=DPI)
    ax = fig.subplots()
    if has_log(flight):
        tt, yy = within(flight.log_t, flight.log.col("LoopPeriod") * 1e6, t_end)
        ax.plot(tt, yy, ".", ms=2, color="tab:blue")
        ax.set_ylabel("logged loop period [us] (0.1 ms steps)")
    else:
        ax.text(0.5, 0.5, "no automatic iterations logged", transform=ax.transAxes, ha="center")
    finish(fig, [ax], flight, t_end,
           f"{name}: loop period (automatic iterations, as the firmware logs it)",
           os.path.join(out, "loop_period.png"))


FIGURES = [draw_position, draw_attitude, draw_controllers, draw_motors, draw_loop_period]


def serial():
    return not hasattr(os, "fork") or bool(os.environ.get("QUAD_PLOTS_SERIAL"))


def start_parts(parts):
    """Starts each part (name, function) in a forked copy of this process, after the imports and
    the reading they share. Without fork (or with QUAD_PLOTS_SERIAL set) they run here, one by
    one. Returns what finish_parts needs."""
    if serial():
        done, ok = {}, True
        for name, fn in parts:
            try:
                fn()
            except Exception as e:  # noqa: BLE001 - reported; the other parts still run
                print(f"plot_flight: {name}: {e}", file=sys.stderr)
                ok = False
                continue
            done[name] = time.monotonic()
        return {"done": done, "ok": ok, "children": {}}
    children = {}
    sys.stdout.flush()
    sys.stderr.flush()
    for name, fn in parts:
        # Each copy says when it finished through a pipe: the parent may be busy starting the
        # others then, so the time it reaps a copy is not that copy's end.
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            code = 0
            try:
                fn()
            except BaseException as e:  # noqa: BLE001
                print(f"plot_flight: {name}: {e}", file=sys.stderr)
                code = 1
            if code == 0:
                os.write(write_end, repr(time.monotonic()).encode())
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(code)
        os.close(write_end)
        children[pid] = (name, read_end)
    return {"done": {}, "ok": True, "children": children}


def finish_parts(*started):
    """Waits for the parts started; ({name: time of its end} of those that succeeded, whether every
    part did)."""
    done, ok, children = {}, True, {}
    for s in started:
        done.update(s["done"])
        ok = ok and s["ok"]
        children.update(s["children"])
    while children:
        pid, status = os.waitpid(-1, 0)
        if pid not in children:
            continue
        name, read_end = children.pop(pid)
        with os.fdopen(read_end, "rb") as f:
            said = f.read()
        good = os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 and said
        if good:
            done[name] = float(said)
        ok = ok and bool(good)
    return done, ok


def main(argv=None):
    parser = argparse.ArgumentParser(prog="plot_flight.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("run", metavar="RUN_DIR", help="a run folder (or a flight.tsv)")
    parser.add_argument("--report", metavar="FILE", help="also write the report page to FILE")
    parser.add_argument("--timings", metavar="FILE",
                        help="write when each plot and the report was done, as JSON")
    parser.add_argument("--wait", action="store_true",
                        help="import everything, then wait for a line 'go' on standard input "
                        "before reading the run (end of input: exit, drawing nothing)")
    args = parser.parse_args(argv)
    if args.report or args.wait:
        import flight_report
    if args.wait:
        # Started with the flight: the imports happen while it flies, off the path to its end.
        load_matplotlib(warm_up=not serial())
        if sys.stdin.readline().strip() != "go":
            return 0
    begun = time.monotonic()
    try:
        flight = fd.Flight(args.run)
    except ValueError as e:
        print(f"plot_flight: {e}", file=sys.stderr)
        return 2
    folder = args.run if os.path.isdir(args.run) else flight.folder
    out = os.path.join(folder, "plots")
    os.makedirs(out, exist_ok=True)
    report = {"done": {}, "ok": True, "children": {}}
    if args.report:
        # Started before matplotlib is imported: the page needs none of it.
        report = start_parts([("report", lambda: flight_report.write_page(
            [flight], "none", args.report))])
    if not args.wait:
        load_matplotlib(warm_up=not serial())
    figures = start_parts([(f.__name__[5:], lambda f=f: f(flight, out)) for f in FIGURES])
    done, ok = finish_parts(report, figures)
    if args.timings:
        # CLOCK_MONOTONIC, the clock of the program that started this one: it takes each part's
        # time from its own start of this process.
        with open(args.timings, "w", encoding="utf-8") as f:
            json.dump({"clock": "CLOCK_MONOTONIC", "begun": begun, "ends": done}, f)
    if not args.wait:  # (quad-sim, which waits, says where they are itself)
        print(f"plots in {out}")
        if args.report and ok:
            print(f"report in {args.report}")
    return 0 if ok else 1


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # Every file is closed: skip tearing matplotlib's modules down, a tenth of a second for nothing.
    os._exit(code)
