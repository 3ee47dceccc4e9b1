"""The plotting tools' reading and writing, without a browser: the flight log as quad-gs and quad-sim
save it (damaged, headless, short), the time base and phases of a log alone and of a simulated run,
the thinning of lines, the page's data and its escaping, and the PNGs of a log with no truth.

Run: /usr/bin/python3 -m unittest discover -s tests/report -p '*_test.py'
"""
import base64
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)

import flight_data as fd  # noqa: E402
import flight_report  # noqa: E402

HEADER = "%" + "\t".join(fd.LOG_COLUMNS) + "\n"
UNITS = "&" + "\t".join(["sec"] * len(fd.LOG_COLUMNS)) + "\n"


def row(t, value=0.0, period=0.005):
    values = [t, period] + [value] * (len(fd.LOG_COLUMNS) - 2)
    return "\t".join(f"{v:.4f}" for v in values) + "\n"


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write(text)
    return path


class ReadLog(unittest.TestCase):
    def test_lines_of_each_kind(self):
        title = "# Tarvik On-board Quad Log\r\n# Sample size: 5\r\n"
        cases = [
            # name, text, rows, declared, damaged, malformed
            ("whole", title + HEADER + UNITS + row(1.0) + row(1.005), 2, 5, 0, 0),
            ("a damaged packet in place of a row",
             title + HEADER + UNITS + row(1.0) + "# damaged packet\n" + row(1.01), 2, 5, 1, 0),
            ("the header's packet lost: the rows still count",
             "# damaged packet\n" + row(1.0) + row(1.005) + row(1.01), 3, None, 1, 0),
            ("a row cut short and one with a word in it",
             title + HEADER + UNITS + row(1.0) + "1.005\t0.005\n" + row(1.01).replace("0.0000", "x", 1),
             1, 5, 0, 2),
        ]
        with tempfile.TemporaryDirectory() as d:
            for name, text, rows, declared, damaged, malformed in cases:
                with self.subTest(name):
                    log = fd.read_log(write(d, "flight.tsv", text))
                    self.assertEqual(len(log), rows)
                    self.assertEqual(log.declared, declared)
                    self.assertEqual(log.damaged, damaged)
                    self.assertEqual(log.malformed, malformed)
                    self.assertEqual(log.columns, fd.LOG_COLUMNS)
                    self.assertAlmostEqual(log.col("Time")[0], 1.0)

    def test_numbers_read_back_exactly_as_written(self):
        values = [f"{0.001 * i:.3f}" for i in range(len(fd.LOG_COLUMNS))]
        values[0] = "12.345"
        values[-1] = "151234"
        with tempfile.TemporaryDirectory() as d:
            log = fd.read_log(write(d, "f.tsv", HEADER + UNITS + "\t".join(values) + "\n"))
        self.assertEqual(log.data[0].tolist(), [float(v) for v in values])

    def test_a_file_without_a_row_is_no_log(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertIsNone(fd.read_log(write(d, "f.tsv", HEADER + UNITS)))
            path = write(d, "notes.txt", "just some text\n")
            with self.assertRaisesRegex(ValueError, "not a flight log"):
                fd.Flight(path)


class TimeBaseAndPhases(unittest.TestCase):
    def test_a_log_alone_counts_from_the_gate_and_finds_manual_stretches(self):
        # Automatic 10.0-10.5 s, manual (no rows) until 20.0 s, automatic again to 20.2 s.
        rows = [row(10.0 + 0.005 * i) for i in range(101)] + [row(20.0 + 0.005 * i) for i in range(41)]
        with tempfile.TemporaryDirectory() as d:
            write(d, "flight.tsv", HEADER + UNITS + "".join(rows))
            session = {"ground_station": {
                "gate_opened_at": 3.0,
                "commands": [{"command": "setyaw", "value": 0.5, "first_sent_at": 18.0,
                              "acked_at": 18.004, "state": "acknowledged",
                              "response": "Successfully set desired yaw to 0.50 radians\r\n"}],
                "log": {"first_packet_at": 40.0, "last_packet_at": 42.0}}}
            write(d, "session.json", json.dumps(session))
            f = fd.Flight(os.path.join(d, "flight.tsv"))
        self.assertFalse(f.sim)
        self.assertEqual(f.log_t[0], 10.0)
        kinds = [(k, round(a, 3), round(b, 3)) for k, a, b in f.bands]
        self.assertEqual(kinds, [("manual", 0.0, 10.0), ("automatic", 10.0, 10.5),
                                 ("manual", 10.5, 20.0), ("automatic", 20.0, 20.2),
                                 ("dump", 37.0, 39.0)])
        # Station times are moved onto the log's: 18 s after quad-gs started is 15 s after the gate.
        self.assertEqual(len(f.commands), 1)
        c = f.commands[0]
        self.assertAlmostEqual(c["t"], 15.0)
        self.assertAlmostEqual(c["ack_ms"], 4.0)
        self.assertEqual(c["command"], "setyaw 0.5")
        self.assertEqual(c["response"], "Successfully set desired yaw to 0.50 radians")
        self.assertEqual(f.events, {"hand-over": 10.0, "first command": 15.0})
        self.assertAlmostEqual(f.end_of_flight(), 37.5)

    def test_a_simulated_run_takes_its_phases_from_the_summary(self):
        summary = {"phases": {"gate_open": 1.2, "take_off": 7.5, "kill_switch": 49.0,
                              "automatic": [{"from": 20.0, "to": 39.0}],
                              "log_dump_start": 49.03, "log_dump_end": 114.0, "end": 115.0},
                   "ground_station": {"commands": [{"command": "setthrottle", "value": 1.2,
                                                    "first_sent_at": 28.5, "state": "acknowledged"}]}}
        with tempfile.TemporaryDirectory() as d:
            write(d, "flight.tsv", HEADER + UNITS + row(18.8) + row(18.805))
            write(d, "summary.json", json.dumps(summary))
            write(d, "truth.csv", "t,north,east,alt\n0.0,0,0,0\n0.01,0,0,0.001\n")
            f = fd.Flight(d)
        self.assertTrue(f.sim)
        self.assertAlmostEqual(f.log_t[0], 20.0)  # the gate's time plus the log's own
        self.assertEqual([b[0] for b in f.bands], ["gate", "manual", "automatic", "manual", "kill", "dump"])
        self.assertEqual(f.bands[2][1:], (20.0, 39.0))
        self.assertEqual(f.events, {"take-off": 7.5, "hand-over": 20.0, "first command": 28.5})
        self.assertEqual(f.end_of_flight(), 49.5)
        self.assertEqual(list(f.truth["alt"]), [0.0, 0.001])

    def test_a_run_with_its_ground_station_outside_has_truth_and_no_log(self):
        with tempfile.TemporaryDirectory() as d:
            write(d, "summary.json", json.dumps({"phases": {"gate_open": 1.0, "end": 2.0}}))
            write(d, "truth.csv", "t,north,east,alt\n0.0,0,0,0\n")
            f = fd.Flight(d)
            self.assertIsNone(f.log)
            self.assertIsNotNone(f.truth)
            os.remove(os.path.join(d, "truth.csv"))
            with self.assertRaisesRegex(ValueError, "neither flight.tsv nor truth.csv"):
                fd.Flight(d)


class Envelope(unittest.TestCase):
    def test_keeps_each_buckets_extremes_in_time_order(self):
        rng = np.random.default_rng(3)
        t = np.arange(10000) * 0.01
        y = rng.normal(size=10000)
        tt, yy = fd.envelope(t, y, 100)
        self.assertLessEqual(len(tt), 200)
        self.assertTrue(np.all(np.diff(tt) > 0))
        for lo, hi in zip(range(0, 10000, 100), range(100, 10001, 100)):
            inside = (tt >= t[lo]) & (tt <= t[hi - 1])
            self.assertEqual(yy[inside].max(), y[lo:hi].max())
            self.assertEqual(yy[inside].min(), y[lo:hi].min())

    def test_short_lines_stay_whole_and_gaps_stay_gaps(self):
        t = np.arange(50.0)
        self.assertIs(fd.envelope(t, t, 100)[1], t)
        y = np.sin(np.arange(5000.0))
        y[1234] = np.nan
        _, yy = fd.envelope(np.arange(5000.0), y, 100)
        self.assertTrue(np.isnan(yy).any())
        tg, yg = fd.with_gaps(np.array([0.0, 0.005, 1.0, 1.005]), np.array([1.0, 2.0, 3.0, 4.0]))
        self.assertEqual(len(tg), 5)
        self.assertTrue(np.isnan(yg[2]))


class Thinning(unittest.TestCase):
    """The plots draw at most two points a pixel column: each column's lowest and highest."""

    def test_a_one_sample_spike_survives_wherever_it_is(self):
        buckets = 100
        for n in [201, 1000, 4096, 11532]:
            for at in [0, 1, n // 3, n // 2 + 7, n - 2, n - 1]:
                for height in [50.0, -50.0]:
                    with self.subTest(rows=n, at=at, spike=height):
                        t = np.arange(n) * 0.005
                        y = np.sin(t)
                        y[at] = height
                        tt, yy = fd.envelope(t, y, buckets)
                        self.assertLessEqual(len(tt), 2 * buckets)
                        hit = np.nonzero(yy == height)[0]
                        self.assertEqual(len(hit), 1)
                        self.assertEqual(tt[hit[0]], t[at])

    def test_rows_kept_below_and_above_the_threshold(self):
        buckets = 100
        cases = [
            # rows, points drawn
            (1, 1), (2, 2), (199, 199), (200, 200),  # at most two a column: drawn as they are
            (201, 200), (1000, 200), (11532, 200),  # more: two a column, never more
        ]
        for n, drawn in cases:
            with self.subTest(rows=n):
                t = np.arange(n) * 0.005
                y = np.cos(3 * t) + 0.01 * np.arange(n) % 7
                tt, yy = fd.envelope(t, y, buckets)
                self.assertLessEqual(len(tt), drawn)
                self.assertGreaterEqual(len(tt), min(n, buckets))
                self.assertTrue(np.all(np.diff(tt) > 0))
                self.assertEqual((yy.min(), yy.max()), (y.min(), y.max()))
                if n <= 2 * buckets:
                    self.assertEqual(len(tt), n)

    def test_the_plots_keep_a_spike_at_the_edge_of_their_axis(self):
        # plot_flight draws up to the axis' end and the one sample after it, thinned.
        import plot_flight

        t = np.arange(20000) * 0.005
        y = np.zeros_like(t)
        y[int(49.0 / 0.005)] = 7.0   # on the last instant shown
        y[int(60.0 / 0.005)] = 9.0   # past it
        tt, yy = plot_flight.within(t, y, 49.0)
        self.assertLessEqual(len(tt), 2 * plot_flight.BUCKETS + 1)
        self.assertIn(7.0, yy)
        self.assertNotIn(9.0, yy)
        self.assertLessEqual(tt[-1], 49.005 + 1e-9)


class PngWriter(unittest.TestCase):
    def test_the_pixels_read_back_exactly(self):
        from PIL import Image
        import io
        import plot_flight

        rng = np.random.default_rng(5)
        opaque = rng.integers(0, 256, size=(37, 53, 4), dtype=np.uint8)
        opaque[..., 3] = 255
        opaque[10:20] = opaque[9]  # rows that repeat the one above, as a plot's mostly do
        clear = opaque.copy()
        clear[3, 4, 3] = 17
        for name, pixels, mode in [("opaque: written as RGB", opaque, "RGB"),
                                   ("one pixel not opaque: RGBA", clear, "RGBA")]:
            with self.subTest(name):
                data = plot_flight.png_bytes(pixels)
                # The header as every decoder expects it (some ignore what others refuse): 8 bits
                # a channel, compression, filter and interlace methods 0.
                self.assertEqual(data[12:16], b"IHDR")
                self.assertEqual(struct.unpack(">IIBBBBB", data[16:29]),
                                 (53, 37, 8, 2 if mode == "RGB" else 6, 0, 0, 0))
                image = Image.open(io.BytesIO(data))
                self.assertEqual(image.mode, mode)
                self.assertEqual(image.size, (53, 37))
                back = np.asarray(image.convert("RGBA"))
                self.assertTrue(np.array_equal(back, pixels))


class Page(unittest.TestCase):
    def flight_folder(self, d, name):
        folder = os.path.join(d, name)
        os.makedirs(folder)
        write(folder, "flight.tsv", HEADER + UNITS + "".join(row(1 + 0.005 * i, 0.25 * i) for i in range(8)))
        return folder

    def test_self_contained_and_the_numbers_survive(self):
        with tempfile.TemporaryDirectory() as d:
            folder = self.flight_folder(d, "board flight")
            self.assertEqual(flight_report.main(["--quiet", os.path.join(folder, "flight.tsv")]), 0)
            with open(os.path.join(folder, "report.html"), encoding="utf-8") as f:
                page = f.read()
        # Nothing is fetched: no external script, style sheet or image.
        self.assertIsNone(re.search(r"<(script|link|img)[^>]+(src|href)=", page))
        # Both libraries are inside the page.
        self.assertIn("uPlot", page)
        three = re.search(r'<script type="text/plain" id="three-module">(.*?)</script>', page, re.S)
        self.assertIn("WebGLRenderer", three.group(1))
        data = json.loads(re.search(r'<script type="application/json" id="flight-data">(.*?)</script>',
                                    page, re.S).group(1))
        log = data["flights"][0]["log"]
        motor = np.frombuffer(base64.b64decode(log["cols"]["Motor_3"]), dtype="<f4")
        times = np.frombuffer(base64.b64decode(log["t"]), dtype="<f8")
        self.assertEqual(motor.tolist(), [0.25 * i for i in range(8)])
        self.assertEqual(times.tolist(), [round(1 + 0.005 * i, 4) for i in range(8)])

    def test_a_hostile_folder_name_stays_text(self):
        with tempfile.TemporaryDirectory() as d:
            folder = self.flight_folder(d, "x<!--<script>alert(1)")
            out = os.path.join(d, "page.html")
            self.assertEqual(flight_report.main(["--quiet", "--out", out, folder]), 0)
            with open(out, encoding="utf-8") as f:
                page = f.read()
        self.assertNotIn("<script>alert(1)", page)
        self.assertNotIn("<!--<", page)
        self.assertIn("<title>Flight report: x&lt;!--&lt;script&gt;alert(1)</title>", page)
        data = re.search(r'id="flight-data">(.*?)</script>', page, re.S).group(1)
        self.assertEqual(json.loads(data)["flights"][0]["name"], "x<!--<script>alert(1)")

    def test_bad_input_ends_with_a_message_and_no_page(self):
        with tempfile.TemporaryDirectory() as d:
            good = os.path.join(self.flight_folder(d, "run"), "flight.tsv")
            cases = [
                ("a log that is not there", [os.path.join(d, "missing.tsv")], os.path.join(d, "page.html"),
                 "missing.tsv: no such file"),
                ("a page that cannot be written", [good], os.path.join(d, "no such folder", "page.html"),
                 "cannot write"),
            ]
            for name, flights, out, message in cases:
                with self.subTest(name):
                    proc = subprocess.run([sys.executable, os.path.join(TOOLS, "flight_report.py"), "--out", out]
                                          + flights, capture_output=True, text=True)
                    self.assertEqual(proc.returncode, 2)
                    self.assertIn(message, proc.stderr)
                    self.assertFalse(os.path.exists(out))


class Pngs(unittest.TestCase):
    def test_a_log_alone_gets_its_plots(self):
        rows = [row(10.0 + 0.005 * i, 150000.0) for i in range(400)]
        with tempfile.TemporaryDirectory() as d:
            write(d, "flight.tsv", HEADER + UNITS + "".join(rows))
            times = os.path.join(d, "times.json")
            proc = subprocess.run([sys.executable, os.path.join(TOOLS, "plot_flight.py"), "--timings", times,
                                   "--report", os.path.join(d, "report.html"), d],
                                  capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            made = sorted(os.listdir(os.path.join(d, "plots")))
            self.assertEqual(made, ["attitude.png", "controllers.png", "loop_period.png", "motors.png",
                                    "position.png"])
            for name in made:
                with open(os.path.join(d, "plots", name), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            with open(times, encoding="utf-8") as f:
                ends = json.load(f)["ends"]
            self.assertEqual(sorted(ends), ["attitude", "controllers", "loop_period", "motors", "position",
                                            "report"])
            self.assertTrue(os.path.exists(os.path.join(d, "report.html")))


    def test_started_ahead_it_draws_on_go_and_nothing_at_end_of_input(self):
        # quad-sim starts the tool with the flight and says "go" once the files are written; a
        # run that ends before that closes the tool's input instead.
        rows = [row(10.0 + 0.005 * i, 150000.0) for i in range(50)]
        for said, drawn in [("go\n", True), ("", False)]:
            with self.subTest(said=said), tempfile.TemporaryDirectory() as d:
                write(d, "flight.tsv", HEADER + UNITS + "".join(rows))
                times = os.path.join(d, "times.json")
                proc = subprocess.run([sys.executable, os.path.join(TOOLS, "plot_flight.py"), "--wait",
                                       "--timings", times, "--report", os.path.join(d, "report.html"), d],
                                      input=said, capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(os.path.exists(os.path.join(d, "plots", "position.png")), drawn)
                self.assertEqual(os.path.exists(os.path.join(d, "report.html")), drawn)
                self.assertEqual(os.path.exists(times), drawn)
                if drawn:
                    with open(times, encoding="utf-8") as f:
                        t = json.load(f)
                    self.assertTrue(all(end >= t["begun"] for end in t["ends"].values()))

if __name__ == "__main__":
    unittest.main()
