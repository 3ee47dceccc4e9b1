#!/usr/bin/python3
"""./quad log on a small real log (tests/log_tool/flight.tsv: 46 rows of the default mission in two
stretches of automatic flight, one "# damaged packet" line and one row cut short).

Run alone: /usr/bin/python3 tests/log_tool/test_quad_log.py [-k NAME]
"""

import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
QUAD = os.path.join(ROOT, "quad")
FIXTURE = os.path.join(HERE, "flight.tsv")


def quad_log(*args, cwd=None):
    return subprocess.run([QUAD, "log", *args], cwd=cwd, capture_output=True, text=True, timeout=120)


def read_tsv_as_documented(path):
    """flight.tsv read the way docs/flight-log.md tells a user to: comment lines out, the header,
    the units, then rows; here also rows of the wrong length out (the cut one)."""
    with open(path, newline="") as f:
        rows = [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]
    header, units = rows[0], rows[1]
    data = [[float(x) for x in r] for r in rows[2:] if len(r) == len(header)]
    return [h.lstrip("%") for h in header], units, numpy.array(data)


class Csv(unittest.TestCase):
    def test_reads_back_with_the_csv_module_and_numpy_to_the_numbers_of_the_log(self):
        r = quad_log("csv", FIXTURE)
        self.assertEqual(r.returncode, 0, r.stderr)
        names, _, expected = read_tsv_as_documented(FIXTURE)

        rows = list(csv.reader(io.StringIO(r.stdout)))
        self.assertEqual(rows[0], names)  # one header row, "%" gone from "%Time"
        values = numpy.array([[float(x) for x in row] for row in rows[1:]])
        self.assertEqual(values.shape, (46, 39))
        numpy.testing.assert_array_equal(values, expected)

        # numpy straight from the text, with the header as field names.
        table = numpy.genfromtxt(io.StringIO(r.stdout), delimiter=",", names=True)
        self.assertEqual(list(table.dtype.names), names)
        numpy.testing.assert_array_equal(table["Motor_3"], expected[:, 38])
        numpy.testing.assert_array_equal(table["Time"], expected[:, 0])
        # The damaged lines are left out, and the user is told so.
        self.assertIn("2 damaged lines left out", r.stderr)

    def test_pandas_reads_it_with_no_options(self):
        import pandas
        out = tempfile.mkdtemp()
        try:
            path = os.path.join(out, "flight.csv")
            r = quad_log("csv", FIXTURE, "-o", path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "")
            frame = pandas.read_csv(path)
            names, _, expected = read_tsv_as_documented(FIXTURE)
            self.assertEqual(list(frame.columns), names)
            numpy.testing.assert_array_equal(frame.to_numpy(dtype=float), expected)
        finally:
            shutil.rmtree(out)

    def test_a_run_folder_and_a_relative_path_from_the_callers_folder(self):
        run = tempfile.mkdtemp()
        try:
            shutil.copy(FIXTURE, os.path.join(run, "flight.tsv"))
            by_folder = quad_log("csv", ".", cwd=run)
            by_file = quad_log("csv", "flight.tsv", cwd=run)
            self.assertEqual(by_folder.returncode, 0, by_folder.stderr)
            self.assertEqual(by_folder.stdout, by_file.stdout)
            self.assertEqual(by_folder.stdout.count("\n"), 47)
            # Writing over the log being read is refused, and the log is left as it was.
            r = quad_log("csv", "flight.tsv", "-o", "flight.tsv", cwd=run)
            self.assertEqual(r.returncode, 2)
            with open(os.path.join(run, "flight.tsv"), "rb") as a, open(FIXTURE, "rb") as b:
                self.assertEqual(a.read(), b.read())
        finally:
            shutil.rmtree(run)


class Info(unittest.TestCase):
    def test_counts_rows_columns_time_and_damaged_lines(self):
        r = quad_log("info", FIXTURE)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = {l.split()[0]: l.split(None, 1)[1] for l in r.stdout.splitlines()[1:] if l.startswith("  ") and not l.startswith("    ")}
        self.assertEqual(lines["rows"], "46 of 50 declared")
        self.assertEqual(lines["columns"], "39")
        self.assertTrue(lines["time"].startswith("18.902 to 28.989 s"), lines["time"])
        self.assertTrue(lines["duration"].startswith("10.087 s"), lines["duration"])
        # A lost row inside a stretch does not split it; the jump of 9.9 s does.
        self.assertEqual(lines["phases"],
                         "automatic:1 18.902-19.047 s (28 rows); automatic:2 28.904-28.989 s (18 rows)")
        self.assertTrue(lines["damaged"].startswith("lines   2 (1 damaged packet, 1 malformed line)"),
                        lines["damaged"])
        self.assertIn("line 17: damaged packet", r.stdout)
        self.assertIn("line 30: 10 fields, not 39", r.stdout)
        self.assertIn("never arrived   2 rows", r.stdout)

    def test_a_log_whose_header_was_lost_is_still_read(self):
        with open(FIXTURE) as f:
            kept = [l for l in f if not l.startswith(("%", "&", "# Tarvik", "# Sample"))]
        d = tempfile.mkdtemp()
        try:
            path = os.path.join(d, "flight.tsv")
            with open(path, "w") as f:
                f.write("# damaged packet\n" + "".join(kept))
            r = quad_log("info", path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("rows            46\n", r.stdout)
            self.assertIn("39 (no header line)", r.stdout)
            c = quad_log("csv", path)
            self.assertEqual(c.stdout.splitlines()[0].split(",")[:2], ["column_1", "column_2"])
        finally:
            shutil.rmtree(d)


def synthetic_log(path, rows):
    """A log of the fixture's header with rows given as (time, period) or a "# damaged packet"."""
    with open(FIXTURE) as f:
        head = [l for l in f if l.startswith(("%", "&"))]
    with open(path, "w") as f:
        f.write("# Tarvik On-board Quad Log\r\n# Sample size: %d\r\n" % len(rows))
        f.writelines(head)
        for r in rows:
            if isinstance(r, str):
                f.write(r + "\n")
            else:
                f.write("%.3f\t%.4f\t" % r + "\t".join(["0.000"] * 37) + "\n")


class Phases(unittest.TestCase):
    def test_a_jump_in_time_starts_a_phase_and_lost_rows_do_not(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        path = os.path.join(d, "flight.tsv")
        # gap after row 5 (in loop periods), damaged lines there, phases expected
        cases = [
            (1, 0, 1),   # the loop's own step
            (3, 0, 2),   # 15 ms with no row and nothing lost: manual flight in between
            (2, 1, 1),   # one row lost
            (4, 3, 1),   # three rows lost
            (6, 3, 2),   # three lost do not explain 30 ms
        ]
        for gap, lost, phases in cases:
            with self.subTest(gap=gap, lost=lost):
                rows = [(10 + 0.005 * i, 0.005) for i in range(6)]
                rows += ["# damaged packet"] * lost
                t = rows[-1 - lost][0] + gap * 0.005
                rows += [(t + 0.005 * i, 0.005) for i in range(6)]
                synthetic_log(path, rows)
                r = quad_log("info", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                line = [l for l in r.stdout.splitlines() if l.startswith("  phases")][0]
                self.assertEqual(line.count("automatic:"), phases, line)

    def test_loop_period_extremes_and_a_long_list_of_damage(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        path = os.path.join(d, "flight.tsv")
        rows = [(1.000, 0.005), (1.006, 0.006), (1.010, 0.004)] + ["# damaged packet"] * 12
        synthetic_log(path, rows)
        r = quad_log("info", path)
        self.assertIn("loop period     mean 5.000 ms, min 4.000 ms, max 6.000 ms", r.stdout)
        self.assertIn("damaged lines   12 (12 damaged packets, 0 malformed lines)", r.stdout)
        self.assertEqual(r.stdout.count(": damaged packet"), 10)
        self.assertIn("... and 2 more", r.stdout)


class Slice(unittest.TestCase):
    def test_time_windows_and_phases(self):
        # args, (first time, last time, rows)
        cases = [
            (["--from", "18.950", "--to", "19.000"], ("18.952", "18.997", 9)),
            (["--from", "28.95"], ("28.954", "28.989", 8)),
            (["--to", "18.91"], ("18.902", "18.907", 2)),
            (["--phase", "automatic:2"], ("28.904", "28.989", 18)),
            (["--phase", "automatic:1", "--from", "19.0"], ("19.002", "19.047", 9)),
            (["--phase", "automatic"], ("18.902", "28.989", 46)),
        ]
        for args, (first, last, count) in cases:
            with self.subTest(args=args):
                r = quad_log("slice", FIXTURE, "--csv", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                rows = list(csv.reader(io.StringIO(r.stdout)))[1:]
                self.assertEqual((rows[0][0], rows[-1][0], len(rows)), (first, last, count))

    def test_a_slice_is_a_log_the_tools_read_again(self):
        d = tempfile.mkdtemp()
        try:
            part = os.path.join(d, "part.tsv")
            r = quad_log("slice", FIXTURE, "--phase", "automatic:2", "-o", part)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(part) as f:
                self.assertIn("# Slice of log_tool/flight.tsv: phase automatic:2\n", f.read())
            windowed = quad_log("slice", FIXTURE, "--from", "28.95", "--to", "29")
            self.assertIn("# Slice of log_tool/flight.tsv: from 28.95 s, to 29 s\n", windowed.stdout)
            empty = quad_log("slice", FIXTURE, "--from", "20", "--to", "21", "--csv")
            self.assertEqual(empty.returncode, 0)
            self.assertEqual(empty.stdout.count("\n"), 1)  # the header row alone
            self.assertIn("no row in the window", empty.stderr)
            info = quad_log("info", part)
            self.assertIn("rows            18 of 18 declared", info.stdout)
            self.assertIn("phases          automatic:1 28.904-28.989 s (18 rows)", info.stdout)
            # The rows are the log's own lines, byte for byte.
            with open(FIXTURE, "rb") as f:
                source = f.read().split(b"\n")
            with open(part, "rb") as f:
                lines = f.read().split(b"\n")
            self.assertTrue(lines[0].endswith(b"\r"))  # the title keeps its line end
            rows = [l for l in lines if l[:1].isdigit()]
            self.assertEqual(rows, [l for l in source if l[:1].isdigit() and l.startswith(b"28.")])
        finally:
            shutil.rmtree(d)

    def test_refusals_say_why_and_write_nothing(self):
        d = tempfile.mkdtemp()
        try:
            cases = [
                (["slice", FIXTURE, "--phase", "manual"], "holds only automatic flight"),
                (["slice", FIXTURE, "--phase", "automatic:3"], "automatic:1 to automatic:2"),
                (["slice", FIXTURE, "--phase", "automatic:x"], "automatic:1 to automatic:2"),
                (["slice", FIXTURE, "--from", "20", "--to", "19"], "after --to"),
                (["slice", FIXTURE, "--from", "nan"], "not a finite number"),
                (["slice", FIXTURE, "--from", "soon"], "not a number"),
                (["info", os.path.join(d, "missing.tsv")], "no such file"),
                (["info", d], "a folder without a flight.tsv"),
                (["csv", FIXTURE, "-o", os.path.join(d, "no", "such", "dir.csv")], "No such file"),
            ]
            for args, why in cases:
                with self.subTest(args=args):
                    r = quad_log(*args)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertIn(why, r.stderr)
                    self.assertEqual(r.stdout, "")
            self.assertEqual(os.listdir(d), [])
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    unittest.main()
