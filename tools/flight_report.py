#!/usr/bin/python3
"""The flight report: one HTML page that opens offline in a browser, with time-synced zoomable plots
of every column group of the flight log, the phases and ground commands, the true state beside the
estimate and a 3D view of the path when the simulator's truth.csv is there, two or more flights
overlaid, and the summary figures as a table.

Usage: /usr/bin/python3 tools/flight_report.py [--out FILE] [--align EVENT] FLIGHT [FLIGHT...]
FLIGHT is a flight.tsv (as quad-gs or quad-sim saved it) or a run folder. The page is written to
--out, by default report.html beside the first flight (compare.html for several). The JavaScript
libraries (uPlot, three.js) are read from tools/report/node_modules (./quad setup installs them) and
inlined, so the page needs no network and no server.
"""
import argparse
import base64
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flight_data as fd  # noqa: E402
import numpy as np  # noqa: E402
from run_summary import Station, Summary  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "report")
MODULES = os.path.join(ASSETS, "node_modules")
LIBRARIES = {
    "uplot_js": os.path.join(MODULES, "uplot", "dist", "uPlot.iife.min.js"),
    "uplot_css": os.path.join(MODULES, "uplot", "dist", "uPlot.min.css"),
    "three_js": os.path.join(MODULES, "three", "build", "three.module.min.js"),
}
TRUTH_COLUMNS = ["north", "east", "alt", "v_north", "v_east", "v_up", "roll", "pitch", "yaw",
                 "p", "q", "r", "pulse0_us", "pulse1_us", "pulse2_us", "pulse3_us", "on_ground"]
EVENTS = ["take-off", "hand-over", "first command"]


def pack(values, dtype):
    """A column as base64 of little-endian floats: a tenth of the time and half the bytes of JSON
    numbers, decoded by the page into a typed array."""
    return base64.b64encode(np.ascontiguousarray(values, dtype=dtype).tobytes()).decode("ascii")


def flatten(value, prefix, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, f"{prefix}.{k}" if prefix else k, out)
    elif isinstance(value, list):
        if not value:
            out.append((prefix, "none"))
        for i, v in enumerate(value):
            flatten(v, f"{prefix}[{i}]", out)
    else:
        out.append((prefix, value))


def shown(value):
    if value is None:
        return "—"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        if not math.isfinite(value):
            return str(value)
        return f"{value:.6g}"
    return str(value).strip()


def figures(flight):
    """The flight's summary figures as (name, text) rows."""
    rows = []
    if flight.summary:
        for section, value in flight.summary.shown(Summary.SHOWN):
            flatten(value, section, rows)
    elif flight.session:
        rows += [(f"session.{k}", v) for k, v in flight.session.shown(Summary.SESSION_SHOWN)]
    station = (flight.summary or flight.session)
    if station:
        for key, value in station.station().shown(Station.SHOWN):
            flatten(value, f"ground_station.{key}", rows)
    if flight.log is not None:
        log = flight.log
        t = log.col("Time")
        rows.append(("flight.tsv.rows", len(log)))
        rows.append(("flight.tsv.declared_rows", log.declared))
        rows.append(("flight.tsv.damaged_packets", log.damaged))
        rows.append(("flight.tsv.malformed_lines", log.malformed))
        rows.append(("flight.tsv.first_time_s", float(t[0])))
        rows.append(("flight.tsv.last_time_s", float(t[-1])))
        rows.append(("flight.tsv.automatic_stretches", len(fd.log_stretches(t))))
    else:
        rows.append(("flight.tsv", "none in this run (the ground station was outside: --uart0 tcp:)"
                     if flight.sim else "none"))
    return [(k, shown(v)) for k, v in rows]


def flight_json(flight):
    item = {
        "name": flight.name,
        "folder": os.path.abspath(flight.folder),
        "sim": flight.sim,
        "timeLabel": flight.time_label,
        "bands": [[k, a, b] for k, a, b in flight.bands],
        "commands": flight.commands,
        "events": flight.events,
        "end": flight.end_of_flight(),
        "figures": figures(flight),
        "log": None,
        "truth": None,
    }
    if flight.log is not None and flight.log_t is not None:
        log = flight.log
        item["log"] = {
            "t": pack(flight.log_t, "<f8"),
            "cols": {name: pack(log.data[:, i], "<f4") for i, name in enumerate(log.columns)
                     if name != "Time"},
        }
    if flight.truth is not None:
        truth = flight.truth
        item["truth"] = {
            "t": pack(truth["t"], "<f8"),
            "cols": {name: pack(truth[name], "<f4") for name in TRUTH_COLUMNS if name in truth},
        }
    return item


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def json_text(value):
    """JSON that can stand inside a <script> element whatever its strings hold (a folder's name):
    no '<' at all, so nothing in it can end or re-open the element."""
    return json.dumps(value, allow_nan=False, separators=(",", ":")).replace("<", "\\u003c")


def script_text(text):
    """Text that can stand inside a <script> element."""
    return text.replace("</script", "<\\/script").replace("<!--", "<\\!--")


def build_page(flights, align):
    missing = [p for p in LIBRARIES.values() if not os.path.exists(p)]
    if missing:
        raise FileNotFoundError(
            "the report's JavaScript libraries are not installed (run ./quad setup): "
            + ", ".join(missing))
    lib = {k: read_text(p) for k, p in LIBRARIES.items()}
    app = read_text(os.path.join(ASSETS, "report.js"))
    css = read_text(os.path.join(ASSETS, "report.css"))
    data = {"flights": [flight_json(f) for f in flights], "align": align, "events": EVENTS,
            "columns": fd.LOG_COLUMNS,
            "controllers": [list(c) for c in fd.CONTROLLERS]}
    title = "Flight report: " + ", ".join(f.name for f in flights)
    return "".join([
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
        f"<title>{html_escape(title)}</title>\n",
        "<style>\n", lib["uplot_css"], "\n", css, "\n</style>\n</head>\n<body>\n",
        f"<header><h1>{html_escape(title)}</h1><div id=\"controls\"></div></header>\n",
        "<main id=\"report\"><p id=\"loading\">Drawing the plots…</p></main>\n",
        "<script type=\"application/json\" id=\"flight-data\">",
        json_text(data), "</script>\n",
        "<script type=\"text/plain\" id=\"three-module\">", script_text(lib["three_js"]),
        "</script>\n",
        "<script>\n", script_text(lib["uplot_js"]), "\n</script>\n",
        "<script>\n", script_text(app), "\n</script>\n",
        "</body>\n</html>\n",
    ])


def html_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def save_page(page, out):
    """Writes the page to out whole or not at all (a half-written page would open as a broken one)."""
    tmp = out + ".part"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(page)
        os.replace(tmp, out)
    except OSError:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise
    return len(page)


def write_page(flights, align, out):
    return save_page(build_page(flights, align), out)


def default_out(paths):
    first = paths[0]
    folder = first if os.path.isdir(first) else (os.path.dirname(first) or ".")
    return os.path.join(folder, "report.html" if len(paths) == 1 else "compare.html")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="flight_report.py",
        description="Write the interactive flight report (one offline HTML page).")
    parser.add_argument("flights", nargs="+", metavar="FLIGHT",
                        help="a flight.tsv (quad-gs or quad-sim) or a run folder")
    parser.add_argument("--out", help="the page to write (default: report.html beside the first "
                        "flight, compare.html for several)")
    parser.add_argument("--align", choices=EVENTS + ["none"], default=None,
                        help="align the flights at this event (default: hand-over for several)")
    parser.add_argument("--quiet", action="store_true", help="print nothing but errors")
    args = parser.parse_args(argv)
    flights = []
    for path in args.flights:
        try:
            flights.append(fd.Flight(path))
        except (ValueError, OSError) as e:
            print(f"report: {e}", file=sys.stderr)
            return 2
    align = args.align or ("hand-over" if len(flights) > 1 else "none")
    out = args.out or default_out(args.flights)
    try:
        page = build_page(flights, align)
    except FileNotFoundError as e:
        print(f"report: {e}", file=sys.stderr)
        return 3
    try:
        size = save_page(page, out)
    except OSError as e:
        print(f"report: cannot write {out}: {e}", file=sys.stderr)
        return 2
    if not args.quiet:
        print(f"report: {out} ({size / 1e6:.1f} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
