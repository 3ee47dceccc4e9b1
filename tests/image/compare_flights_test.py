#!/usr/bin/python3
"""tools/compare_flights.py on small made-up runs: what it lets through and what it catches."""
import math
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "compare_flights.py")
sys.path.insert(0, os.path.dirname(TOOL))
import compare_flights  # noqa: E402

HEADER = ("%Time LoopPeriod X_Current_Position Y_Current_Position Z_Current_Position Cam_Meas_Roll "
          "Cam_Meas_Pitch Cam_Meas_Yaw Quad_Meas_Roll Quad_Meas_Pitch roll_velocity pitch_velocity "
          "yaw_velocity X_setpoint Y_setpoint Z_setpoint Roll_setpoint Pitch_setpoint Yaw_setpoint "
          "Roll_vel_setpoint Pitch_vel_setpoint Yaw_vel_setpoint PID_x PID_y PID_z PID_roll "
          "PID_pitch PID_yaw PID_roll_vel PID_pitch_vel PID_yaw_vel Roll_trim Pitch_trim Yaw_trim "
          "Throttle_trim Motor_0 Motor_1 Motor_2 Motor_3").split()
COL = {name.lstrip("%"): i for i, name in enumerate(HEADER)}
ROWS = 400


def flight(time_offset=0.0):
    rows = []
    for k in range(ROWS):
        t = 18.9 + k * 0.005 + time_offset
        r = [0.01 * math.sin(0.3 * k + c) for c in range(len(HEADER))]
        r[0] = t
        r[COL["LoopPeriod"]] = 0.005
        r[COL["X_setpoint"]] = 0.017
        r[COL["Y_setpoint"]] = -0.001
        r[COL["Z_setpoint"]] = 1.0 if k < 200 else 1.2
        r[COL["Throttle_trim"]] = 158692.0
        for m in range(4):
            r[COL[f"Motor_{m}"]] = 150000.0 + 20000 * math.sin(0.7 * k + m)
        rows.append(r)
    return rows


def write_run(path, rows, console):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "flight.tsv"), "w") as f:
        f.write("# Tarvik On-board Quad Log\n# Sample size: %d\n" % len(rows))
        f.write("\t".join(HEADER) + "\n")
        f.write("\t".join(["&sec"] + ["none"] * (len(HEADER) - 1)) + "\n")
        for r in rows:
            f.write("\t".join("%.4f" % v for v in r) + "\n")
    with open(os.path.join(path, "console.txt"), "wb") as f:
        f.write(console)


HOST_CONSOLE = b"Period initialization starting\nIn x config mode\n"
IMAGE_CONSOLE = b"Period initialization starting\r\nIn x config mode\r\n"


class CompareFlights(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.host = os.path.join(self.tmp.name, "host")
        self.image = os.path.join(self.tmp.name, "image")
        write_run(self.host, flight(), HOST_CONSOLE)

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self):
        p = subprocess.run(["/usr/bin/python3", TOOL, self.host, self.image],
                           capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr

    def test_the_same_flight_with_board_line_ends_and_shifted_rows_passes(self):
        rows = flight(time_offset=-0.002)  # the image's loop began a little earlier
        for r in rows:
            r[COL["X_Current_Position"]] += 0.04
            r[COL["Motor_2"]] += 30000.0
        write_run(self.image, rows, IMAGE_CONSOLE)
        code, out = self.run_tool()
        self.assertEqual(code, 0, out)
        self.assertIn("identical", out)
        self.assertIn("matched on loop time %d" % ROWS, out)
        self.assertIn("largest time offset of matched rows: 0.0020 s", out)

    def test_each_rule_catches_what_it_bounds(self):
        def follows_over(rows):
            rows[100][COL["Quad_Meas_Roll"]] += 0.05

        def follows_rms(rows):
            for r in rows:
                r[COL["Z_Current_Position"]] += 0.03

        def exact(rows):
            rows[7][COL["LoopPeriod"]] = 0.0051

        def captured_changes(rows):
            rows[300][COL["Throttle_trim"]] += 1.0

        def captured_over(rows):
            for r in rows:
                r[COL["X_setpoint"]] += 0.06

        def step_late(rows):
            for k in range(200, 215):
                rows[k][COL["Z_setpoint"]] = 1.0

        def chatter(rows):
            rows[50][COL["Motor_0"]] = -100000.0

        cases = [(follows_over, "Quad_Meas_Roll"), (follows_rms, "Z_Current_Position: rms"),
                 (exact, "LoopPeriod"), (captured_changes, "Throttle_trim: changes"),
                 (captured_over, "X_setpoint"), (step_late, "Z_setpoint: 15 rows"),
                 (chatter, "Motor_0")]
        for change, expected in cases:
            with self.subTest(expected=expected):
                rows = flight()
                change(rows)
                write_run(self.image, rows, IMAGE_CONSOLE)
                code, out = self.run_tool()
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("NOT within the bounds", out)

    def test_a_step_a_few_iterations_apart_passes(self):
        rows = flight()
        for k in range(200, 204):
            rows[k][COL["Z_setpoint"]] = 1.0
        write_run(self.image, rows, IMAGE_CONSOLE)
        code, out = self.run_tool()
        self.assertEqual(code, 0, out)

    def test_a_different_console_line_or_missing_rows_fail(self):
        write_run(self.image, flight(), b"Period initialization starting\r\nIn + config mode\r\n")
        code, out = self.run_tool()
        self.assertEqual(code, 1, out)
        self.assertIn("console line 2 differs", out)
        write_run(self.image, flight()[:300], IMAGE_CONSOLE)
        code, out = self.run_tool()
        self.assertEqual(code, 1, out)
        self.assertIn("row counts differ", out)

    def test_unusable_input_is_exit_2(self):
        os.makedirs(self.image)
        code, out = self.run_tool()
        self.assertEqual(code, 2, out)
        self.assertIn("console.txt", out)
        write_run(self.image, flight(), IMAGE_CONSOLE)
        with open(os.path.join(self.image, "flight.tsv"), "a") as f:
            f.write("1.0\t2.0\n")
        code, out = self.run_tool()
        self.assertEqual(code, 2, out)
        self.assertIn("columns", out)

    def test_every_logged_column_has_a_rule(self):
        for name in HEADER[1:]:
            self.assertIn(name, compare_flights.RULES)


if __name__ == "__main__":
    unittest.main()
