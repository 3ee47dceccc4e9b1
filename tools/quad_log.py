#!/usr/bin/python3
"""Read a saved flight log (flight.tsv, from quad-sim or quad-gs) on the command line.

  quad log info LOG...                      rows, columns, time span, damaged lines, stretches
  quad log csv LOG [-o FILE]                plain CSV: one header row, then the rows
  quad log slice LOG [--from S] [--to S] [--phase automatic[:N]] [--csv] [-o FILE]
                                            the rows of a time window or a phase, as a log or CSV

LOG is a flight.tsv or a run folder that holds one. Times are the log's own Time column: seconds
since the flight loop began (the arming gate's opening). Numbers are copied as the aircraft wrote
them, never re-formatted, so every tool reads the same values as from flight.tsv.

Standard library only: runs with Debian's /usr/bin/python3 and nothing else.
"""

import argparse
import math
import os
import sys

DAMAGED = "# damaged packet"
SAMPLE_SIZE = "# Sample size:"
# A stretch ends where Time jumps by more than its loop period, plus one period per row lost in
# between, plus this much slack (manual flight between).
SLACK_PERIODS = 0.5


class LogError(Exception):
    pass


class FlightLog:
    """The lines of a flight.tsv, sorted by kind, with the rows kept as the texts they were."""

    def __init__(self, path):
        self.path = path
        self.comments = []       # (text, ended in CR) of each comment but the damaged-packet marks
        self.declared = None     # "# Sample size: N"
        self.header = None       # column names as the header line gives them ("%Time", ...)
        self.units = None
        self.rows = []           # lists of field texts
        self.times = []          # float Time of each row
        self.periods = []        # float LoopPeriod of each row (nan without one)
        self.lost_before = []    # damaged or malformed lines between the previous row and this
        self.damaged = []        # line numbers of "# damaged packet"
        self.malformed = []      # (line number, why) of lines that are no row

    @property
    def columns(self):
        return len(self.header) if self.header else (len(self.rows[0]) if self.rows else 0)

    def names(self):
        """Column names for a table: the header's, without the leading "%" of the first."""
        if not self.header:
            return ["column_%d" % (i + 1) for i in range(self.columns)]
        names = list(self.header)
        names[0] = names[0].lstrip("%")
        return names

    def stretches(self):
        """(first row, end row) of each run of rows without a jump in Time."""
        out = []
        start = 0
        for i in range(1, len(self.rows)):
            step = self.times[i] - self.times[i - 1]
            period = self.periods[i]
            # Rows lost in between account for a jump of their periods, not for a new phase.
            limit = (1 + self.lost_before[i] + SLACK_PERIODS) * period if period > 0 else 0.0
            # Time is printed to 1 ms: allow for its rounding.
            if step < 0 or step > limit + 0.0015:
                out.append((start, i))
                start = i
        if self.rows:
            out.append((start, len(self.rows)))
        return out


def resolve(path):
    if os.path.isdir(path):
        inner = os.path.join(path, "flight.tsv")
        if not os.path.isfile(inner):
            raise LogError("%s: a folder without a flight.tsv" % path)
        return inner
    if not os.path.isfile(path):
        raise LogError("%s: no such file" % path)
    return path


def read_log(path):
    path = resolve(path)
    log = FlightLog(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise LogError("%s: %s" % (path, e.strerror))
    # The aircraft writes ASCII; a byte that is not must not stop the reading of the rest.
    text = data.decode("ascii", errors="replace")
    time_col, period_col = 0, 1
    lost = 0
    for number, line in enumerate(text.split("\n"), start=1):
        crlf = line.endswith("\r")
        line = line.rstrip("\r")
        if not line:
            continue
        if line.startswith("#"):
            if line.startswith(DAMAGED):
                log.damaged.append(number)
                lost += 1
                continue
            log.comments.append((line, crlf))
            if line.startswith(SAMPLE_SIZE):
                try:
                    log.declared = int(line[len(SAMPLE_SIZE):].strip())
                except ValueError:
                    pass
            continue
        if line.startswith("%"):
            if log.header is None:
                log.header = line.split("\t")
                names = [n.lstrip("%") for n in log.header]
                time_col = names.index("Time") if "Time" in names else 0
                period_col = names.index("LoopPeriod") if "LoopPeriod" in names else None
            else:
                log.malformed.append((number, "a second header line"))
            continue
        if line.startswith("&"):
            if log.units is None:
                log.units = line.split("\t")
            else:
                log.malformed.append((number, "a second units line"))
            continue
        fields = line.split("\t")
        want = log.columns if (log.header or log.rows) else len(fields)
        if len(fields) != want:
            log.malformed.append((number, "%d fields, not %d" % (len(fields), want)))
            lost += 1
            continue
        try:
            values = [float(x) for x in fields]
        except ValueError:
            log.malformed.append((number, "a field that is not a number"))
            lost += 1
            continue
        if not math.isfinite(values[time_col]):
            log.malformed.append((number, "a time that is not finite"))
            lost += 1
            continue
        log.lost_before.append(lost)
        lost = 0
        log.rows.append(fields)
        log.times.append(values[time_col])
        log.periods.append(values[period_col] if period_col is not None else math.nan)
    return log


def count(n, what):
    return "%d %s%s" % (n, what, "" if n == 1 else "s")


def seconds(x):
    return "%.3f s" % x


def info(log, out):
    name = log.path
    out.write("%s\n" % name)
    rows = len(log.rows)
    declared = "" if log.declared is None else " of %d declared" % log.declared
    out.write("  rows            %d%s\n" % (rows, declared))
    out.write("  columns         %d%s\n" % (log.columns, "" if log.header else " (no header line)"))
    if rows:
        logged = sum(p for p in log.periods if math.isfinite(p))
        out.write("  time            %.3f to %.3f s of log time (since the loop began)\n"
                  % (log.times[0], log.times[-1]))
        out.write("  duration        %s from first to last row; %s of loop periods logged\n"
                  % (seconds(log.times[-1] - log.times[0]), seconds(logged)))
        finite = [p for p in log.periods if math.isfinite(p)]
        if finite:
            out.write("  loop period     mean %.3f ms, min %.3f ms, max %.3f ms\n"
                      % (1e3 * sum(finite) / len(finite), 1e3 * min(finite), 1e3 * max(finite)))
        parts = []
        for k, (a, b) in enumerate(log.stretches(), start=1):
            parts.append("automatic:%d %.3f-%.3f s (%d rows)" % (k, log.times[a], log.times[b - 1], b - a))
        out.write("  phases          %s\n" % "; ".join(parts))
    bad = len(log.damaged) + len(log.malformed)
    out.write("  damaged lines   %d (%s, %s)\n"
              % (bad, count(len(log.damaged), "damaged packet"), count(len(log.malformed), "malformed line")))
    where = ["line %d: damaged packet" % n for n in log.damaged[:10]]
    where += ["line %d: %s" % (n, why) for n, why in log.malformed[:10]]
    for w in sorted(where, key=lambda s: int(s.split(":")[0][5:]))[:10]:
        out.write("    %s\n" % w)
    if bad > 10:
        out.write("    ... and %d more\n" % (bad - 10))
    if log.declared is not None:
        missing = log.declared - rows - len(log.damaged) - len(log.malformed)
        if missing > 0:
            out.write("  never arrived   %d rows (the dump was cut off)\n" % missing)


def write_csv(log, rows, out):
    out.write(",".join(log.names()) + "\n")
    for r in rows:
        out.write(",".join(r) + "\n")


def write_tsv(log, rows, out, note):
    """A log of the same format as flight.tsv, so every tool reads a slice as it reads a log."""
    for c, crlf in log.comments:
        if c.startswith(SAMPLE_SIZE):
            c = "%s %d" % (SAMPLE_SIZE, len(rows))
        out.write(c + ("\r\n" if crlf else "\n"))
    out.write("# %s\n" % note)
    if log.header:
        out.write("\t".join(log.header) + "\n")
    if log.units:
        out.write("\t".join(log.units) + "\n")
    for r in rows:
        out.write("\t".join(r) + "\n")


def select(log, start, end, phase):
    """Indices of the rows in [start, end] of log time and in the phase, if given."""
    chosen = range(len(log.rows))
    if phase is not None:
        stretches = log.stretches()
        name, _, number = phase.partition(":")
        if name != "automatic":
            raise LogError("phase %r: a flight log holds only automatic flight: automatic or "
                           "automatic:N (N from 1 to %d)" % (phase, len(stretches)))
        if number:
            if not number.isdigit() or not 1 <= int(number) <= len(stretches):
                raise LogError("phase %r: this log has automatic:1 to automatic:%d"
                               % (phase, len(stretches)))
            a, b = stretches[int(number) - 1]
            chosen = range(a, b)
    out = []
    for i in chosen:
        t = log.times[i]
        if (start is None or t >= start) and (end is None or t <= end):
            out.append(i)
    return out


def open_out(path):
    if path is None or path == "-":
        return sys.stdout, False
    try:
        return open(path, "w", newline=""), True
    except OSError as e:
        raise LogError("%s: %s" % (path, e.strerror))


def finite_float(text):
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number of seconds" % text)
    if not math.isfinite(v):
        raise argparse.ArgumentTypeError("%r is not a finite number of seconds" % text)
    return v


def main(argv):
    p = argparse.ArgumentParser(prog="quad log", description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    sub = p.add_subparsers(dest="command", metavar="info|csv|slice")
    sub.required = True
    pi = sub.add_parser("info", help="rows, columns, time span, damaged lines, phases")
    pi.add_argument("logs", nargs="+", metavar="LOG")
    pc = sub.add_parser("csv", help="the rows as plain CSV with one header row")
    pc.add_argument("log", metavar="LOG")
    pc.add_argument("-o", "--output", metavar="FILE", help="write here instead of standard output")
    ps = sub.add_parser("slice", help="the rows of a time window or a phase")
    ps.add_argument("log", metavar="LOG")
    ps.add_argument("--from", dest="start", type=finite_float, metavar="S",
                    help="first time kept, s of log time")
    ps.add_argument("--to", dest="end", type=finite_float, metavar="S",
                    help="last time kept, s of log time")
    ps.add_argument("--phase", metavar="PHASE",
                    help="automatic (every row) or automatic:N, the Nth stretch of automatic flight")
    ps.add_argument("--csv", action="store_true", help="CSV instead of the log's own format")
    ps.add_argument("-o", "--output", metavar="FILE", help="write here instead of standard output")
    a = p.parse_args(argv)

    try:
        if a.command == "info":
            for k, path in enumerate(a.logs):
                if k:
                    sys.stdout.write("\n")
                info(read_log(path), sys.stdout)
            return 0
        log = read_log(a.log)
        if a.output is not None and a.output != "-" and os.path.exists(a.output) and \
                os.path.samefile(a.output, log.path):
            raise LogError("%s: refusing to write over the log being read" % a.output)
        if a.command == "csv":
            rows = log.rows
        else:
            if a.start is not None and a.end is not None and a.start > a.end:
                raise LogError("--from %g is after --to %g" % (a.start, a.end))
            rows = [log.rows[i] for i in select(log, a.start, a.end, a.phase)]
        out, close = open_out(a.output)
        try:
            if a.command == "csv" or a.csv:
                write_csv(log, rows, out)
            else:
                window = []
                if a.phase:
                    window.append("phase " + a.phase)
                if a.start is not None:
                    window.append("from %g s" % a.start)
                if a.end is not None:
                    window.append("to %g s" % a.end)
                write_tsv(log, rows, out, "Slice of %s: %s" % (
                    os.path.basename(os.path.dirname(os.path.abspath(log.path))) + "/" +
                    os.path.basename(log.path), ", ".join(window) or "every row"))
        finally:
            if close:
                out.close()
        if log.damaged or log.malformed:
            sys.stderr.write("quad log: %s: %d damaged lines left out (quad log info shows where)\n"
                             % (log.path, len(log.damaged) + len(log.malformed)))
        if not rows:
            sys.stderr.write("quad log: no row in the window\n")
        return 0
    except LogError as e:
        sys.stderr.write("quad log: %s\n" % e)
        return 2
    except BrokenPipeError:
        # "| head" closed the pipe: not an error of the log.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
