"""Reading a flight for the plots and the report: the flight log (flight.tsv, as quad-sim or quad-gs
saves it), and beside it, when they are there, the simulator's truth.csv and summary.json or
quad-gs's session.json.

Everything is read into numpy arrays in a few vectorised calls; no step loops over samples in
Python, so a full log and a two-minute truth file read in well under a tenth of a second.
"""
import os

import numpy as np

from run_summary import Summary, number

# The columns the firmware logs, in order. Used only when the header line itself was lost (its
# packet arrived damaged): the rows still carry these 39 values.
LOG_COLUMNS = [
    "Time", "LoopPeriod",
    "X_Current_Position", "Y_Current_Position", "Z_Current_Position",
    "Cam_Meas_Roll", "Cam_Meas_Pitch", "Cam_Meas_Yaw",
    "Quad_Meas_Roll", "Quad_Meas_Pitch",
    "roll_velocity", "pitch_velocity", "yaw_velocity",
    "X_setpoint", "Y_setpoint", "Z_setpoint",
    "Roll_setpoint", "Pitch_setpoint", "Yaw_setpoint",
    "Roll_vel_setpoint", "Pitch_vel_setpoint", "Yaw_vel_setpoint",
    "PID_x", "PID_y", "PID_z",
    "PID_roll", "PID_pitch", "PID_yaw",
    "PID_roll_vel", "PID_pitch_vel", "PID_yaw_vel",
    "Roll_trim", "Pitch_trim", "Yaw_trim", "Throttle_trim",
    "Motor_0", "Motor_1", "Motor_2", "Motor_3",
]

# Each controller with the columns of its input, its setpoint and its output.
CONTROLLERS = [
    ("x position", "X_Current_Position", "X_setpoint", "PID_x", "m"),
    ("y position", "Y_Current_Position", "Y_setpoint", "PID_y", "m"),
    ("altitude", "Z_Current_Position", "Z_setpoint", "PID_z", "m"),
    ("roll angle", "Quad_Meas_Roll", "Roll_setpoint", "PID_roll", "rad"),
    ("pitch angle", "Quad_Meas_Pitch", "Pitch_setpoint", "PID_pitch", "rad"),
    ("yaw angle", "Cam_Meas_Yaw", "Yaw_setpoint", "PID_yaw", "rad"),
    ("roll rate", "roll_velocity", "Roll_vel_setpoint", "PID_roll_vel", "rad/s"),
    ("pitch rate", "pitch_velocity", "Pitch_vel_setpoint", "PID_pitch_vel", "rad/s"),
    ("yaw rate", "yaw_velocity", "Yaw_vel_setpoint", "PID_yaw_vel", "rad/s"),
]


class FlightLog:
    """The rows of a flight log as columns, and what the file says about itself."""

    def __init__(self, columns, units, data, declared, damaged, malformed):
        self.columns = columns          # names, without the header's leading '%'
        self.units = units              # may be empty
        self.data = data                # rows x columns, float64
        self.declared = declared        # the sample size the aircraft announced, or None
        self.damaged = damaged          # '# damaged packet' lines
        self.malformed = malformed      # lines that are neither comment nor a whole row

    def __len__(self):
        return self.data.shape[0]

    def has(self, name):
        return name in self.columns

    def col(self, name):
        return self.data[:, self.columns.index(name)]


def read_log(path):
    """The flight log at path, or None when the file holds no row at all."""
    with open(path, "rb") as f:
        text = f.read().decode("ascii", errors="replace")
    lines = text.replace("\r", "").split("\n")
    columns, units, declared = None, [], None
    damaged = sum(1 for line in lines if line.startswith("# damaged packet"))
    for line in lines:
        if line.startswith("%") and columns is None:
            columns = line[1:].split("\t")
        elif line.startswith("&") and not units:
            units = line[1:].split("\t")
        elif line.startswith("# Sample size:") and declared is None:
            try:
                declared = int(line.split(":", 1)[1])
            except ValueError:
                pass
    if columns is None:
        columns = list(LOG_COLUMNS)
    width = len(columns)
    candidates = [line for line in lines if line and line[0] not in "#%&"]
    rows = [line for line in candidates if line.count("\t") == width - 1]
    malformed = len(candidates) - len(rows)
    if not rows:
        return None
    try:
        data = np.loadtxt(rows, delimiter="\t", dtype=float, ndmin=2)
    except ValueError:
        # A row with a field that is not a number: keep the rows that parse whole.
        good = []
        for line in rows:
            try:
                good.append([float(v) for v in line.split("\t")])
            except ValueError:
                malformed += 1
        if not good:
            return None
        data = np.array(good, dtype=float)
    return FlightLog(columns, units, data, declared, damaged, malformed)


def read_truth(path):
    """truth.csv as (column names, rows x columns array), or None when it is missing or empty."""
    if not os.path.exists(path):
        return None
    with open(path, encoding="ascii", errors="replace") as f:
        header = f.readline().strip().split(",")
        try:
            data = np.loadtxt(f, delimiter=",", dtype=float, ndmin=2)
        except ValueError:
            return None
    if data.size == 0 or data.shape[1] != len(header):
        return None
    return header, data


def log_stretches(t, period=0.005):
    """The stretches [from, to] the rows cover: a jump in Time of more than a few loop periods is
    a stretch of manual flight that left no rows."""
    if len(t) == 0:
        return []
    breaks = np.nonzero(np.diff(t) > 4 * period)[0]
    starts = np.concatenate(([0], breaks + 1))
    ends = np.concatenate((breaks, [len(t) - 1]))
    return [(float(t[a]), float(t[b])) for a, b in zip(starts, ends)]


class Flight:
    """One flight as both tools see it: a time base, the log on it, truth when there is one, the
    phases, the ground commands and the events the report can align runs at.

    Times are seconds since power-up for a simulated run (the simulator's clock), and seconds since
    the arming gate opened for a log alone (the log's own Time counts from there)."""

    def __init__(self, path):
        path = os.path.normpath(path)
        if os.path.isdir(path):
            folder, log_path = path, os.path.join(path, "flight.tsv")
        else:
            folder, log_path = os.path.dirname(path) or ".", path
        self.folder = folder
        self.log_path = log_path
        self.log = read_log(log_path) if os.path.exists(log_path) else None
        if os.path.isdir(path) and self.log is None and not os.path.exists(
                os.path.join(folder, "truth.csv")):
            raise ValueError(f"{path}: neither flight.tsv nor truth.csv in this folder")
        if not os.path.isdir(path) and not os.path.exists(path):
            raise ValueError(f"{path}: no such file")
        if not os.path.isdir(path) and self.log is None:
            raise ValueError(f"{path}: not a flight log (no row of 39 tab-separated numbers)")
        # The simulator's files count only beside its own log (or with none, for --uart0 tcp:).
        self.summary = Summary.read(os.path.join(folder, "summary.json"))
        truth = read_truth(os.path.join(folder, "truth.csv"))
        self.truth = None
        if truth is not None:
            names, data = truth
            self.truth = {n: data[:, i] for i, n in enumerate(names)}
        self.session = None if self.summary else Summary.read(os.path.join(folder, "session.json"))
        self.sim = self.summary is not None
        self.name = self._name()
        self._timing()

    def _name(self):
        name = self.summary.get("scenario_name") if self.summary else None
        base = os.path.basename(os.path.abspath(self.folder))
        if isinstance(name, str) and name:
            return f"{name} ({base})"
        return base if os.path.basename(self.log_path) == "flight.tsv" else os.path.basename(
            self.log_path)

    def _timing(self):
        s = self.summary or Summary({})
        # quad-gs's session.json has the station's section when the simulator's summary is not there.
        gs = (self.summary or self.session or Summary({})).station()
        self.time_label = "time since power-up [s]" if self.sim else "time since the gate opened [s]"
        if self.sim:
            self.log_offset = s.number("gate_open")
            station_offset = 0.0
        else:
            # quad-gs counts from its own start; the log from the gate's opening.
            opened = gs.number("gate_opened_at")
            station_offset = -opened if opened is not None else None
            self.log_offset = 0.0
        self.log_t = None
        if self.log is not None and self.log_offset is not None:
            self.log_t = self.log.col("Time") + self.log_offset

        bands = []  # (kind, from, to)
        if self.sim:
            gate, kill = s.number("gate_open"), s.number("kill_switch")
            dump_from, dump_to = s.number("log_dump_start"), s.number("log_dump_end")
            end = s.number("end") or 0.0
            autos = s.automatic()
            if gate is not None:
                bands.append(("gate", 0.0, gate))
                stop = kill if kill is not None else (dump_from if dump_from is not None else end)
                cursor = gate
                for a, b in autos:
                    if a > cursor:
                        bands.append(("manual", cursor, a))
                    bands.append(("automatic", a, b))
                    cursor = b
                if stop > cursor:
                    bands.append(("manual", cursor, stop))
            if kill is not None:
                bands.append(("kill", kill, dump_from if dump_from is not None else end))
            if dump_from is not None:
                bands.append(("dump", dump_from, dump_to if dump_to is not None else end))
            self.kill = kill
        else:
            self.kill = None
            if self.log_t is not None:
                stretches = log_stretches(self.log_t)
                cursor = 0.0
                for a, b in stretches:
                    if a > cursor + 0.02:
                        bands.append(("manual", cursor, a))
                    bands.append(("automatic", a, b))
                    cursor = b
            first = gs.number("log_first_packet_at")
            if first is not None and station_offset is not None:
                last = gs.number("log_last_packet_at")
                self.kill = first + station_offset
                bands.append(("dump", first + station_offset,
                              (last if last is not None else first) + station_offset))
        self.bands = bands

        self.commands = []
        for c in gs.commands() if station_offset is not None else []:
            at = c.number("first_sent_at")
            if at is None:
                at = c.number("due")
                if at is None:
                    continue
            value = c.get("value")
            text = c.get("command") if c.get("command") is not None else "?"
            text = str(text)
            if number(value) is not None:
                text += f" {value:.6g}"
            elif isinstance(c.get("text"), str):
                text += " " + c.get("text")
            acked = c.number("acked_at")
            self.commands.append({
                "t": at + station_offset,
                "command": text,
                "state": str(c.get("state") or ""),
                "ack_ms": (acked - at) * 1e3 if acked is not None else None,
                "response": str(c.get("response") or "").strip(),
            })

        self.events = {}
        take_off = s.number("take_off")
        if take_off is not None:
            self.events["take-off"] = take_off
        hand = [b for b in bands if b[0] == "automatic"]
        if hand:
            self.events["hand-over"] = hand[0][1]
        if self.commands:
            self.events["first command"] = min(c["t"] for c in self.commands)

    def end_of_flight(self):
        """Where the PNGs' time axis stops: just after the kill switch, where the motors have
        stopped; the whole run when the pilot never threw it."""
        if self.kill is not None:
            return self.kill + 0.5
        ends = []
        if self.truth is not None:
            ends.append(float(self.truth["t"][-1]))
        if self.log_t is not None:
            ends.append(float(self.log_t[-1]))
        return max(ends) if ends else 1.0


def envelope(t, y, buckets):
    """At most 2*buckets points that draw like (t, y) at a width of `buckets` pixels: each bucket
    keeps its lowest and highest sample, in time order. NaNs stay (they break the line)."""
    n = len(t)
    if n <= 2 * buckets:
        return t, y
    edges = np.linspace(0, n, buckets + 1).astype(int)
    size = np.diff(edges)
    width = size.max()
    # Pad each bucket to the same width with its own last sample, then take argmin/argmax per row.
    idx = edges[:-1, None] + np.minimum(np.arange(width)[None, :], size[:, None] - 1)
    block = y[idx]
    nan = np.isnan(block)
    if nan.any():
        # Rank a NaN as neither low nor high; a bucket of NaNs only keeps one of them.
        block = np.where(nan, np.max(np.where(nan, -np.inf, block), axis=1, keepdims=True), block)
    rows = np.arange(len(idx))
    lo = idx[rows, np.argmin(block, axis=1)]
    hi = idx[rows, np.argmax(block, axis=1)]
    keep = np.concatenate((lo, hi))
    # A NaN anywhere is kept so that a gap stays a gap.
    keep = np.union1d(keep, np.nonzero(np.isnan(y))[0])
    return t[keep], y[keep]


def with_gaps(t, y, period=0.005):
    """(t, y) with a NaN after each jump in time, so that a line is not drawn across a stretch
    the log has no rows for."""
    if len(t) < 2:
        return t, y
    jumps = np.nonzero(np.diff(t) > 4 * period)[0]
    if not len(jumps):
        return t, y
    t = np.insert(t, jumps + 1, t[jumps] + period)
    y = np.insert(np.asarray(y, dtype=float), jumps + 1, np.nan)
    return t, y
