"""The figures of one run folder, the judging of criteria, the progress bar. Run alone: ctest --preset host -L campaign"""
import io
import json
import math
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "campaign"))
import campaign  # noqa: E402
import flight  # noqa: E402

RUN = os.path.join(HERE, "fixtures", "run")  # summary.json of the default mission, a few truth rows


def read(path):
    with open(path) as f:
        return f.read()


def load(path):
    return json.loads(read(path))


def dump(path, obj):
    with open(path, "w") as f:
        json.dump(obj, f)


class Figures(unittest.TestCase):
    def test_FiguresComeFromTheRightPlacesOfTheSummary(self):
        s = load(os.path.join(RUN, "summary.json"))
        auto = s["tracking"]["automatic"][0]
        f = flight.figures_of(RUN)
        expect = {
            "hold_rms_m": auto["settled"]["horizontal"]["rms_m"],
            "hold_max_m": auto["whole"]["horizontal"]["max_m"],
            "hold_vertical_rms_m": auto["settled"]["vertical"]["rms_m"],
            "hold_yaw_rms_deg": auto["settled"]["yaw"]["rms_deg"],
            "gust_speed_m_s": auto["gusts"][0]["speed_m_s"],
            "gust_max_deviation_m": auto["gusts"][0]["max_deviation_m"],
            "gust_recovery_s": auto["gusts"][0]["back_within_0_15_m_after_s"],
            "setthrottle_error_m": abs(auto["commands"][0]["error_10_s_later_m"]),
            "manual_roll_max_deg": s["tracking"]["manual_hover"]["roll"]["max_deg"],
            "manual_pitch_max_deg": s["tracking"]["manual_hover"]["pitch"]["max_deg"],
            "touchdown_speed_m_s": s["tracking"]["contacts"][1]["speed_m_s"],
            "gate_opened_s": s["ground_station"]["gate_opened_at"],
            "updates_sent": s["ground_station"]["position_updates"]["sent"],
            "updates_acknowledged": s["ground_station"]["position_updates"]["acknowledged"],
            "updates_lost_share": 0.0,
            "log_rows": s["ground_station"]["log"]["rows"],
            "log_whole": True,
            "automatic_engaged": True,
            "crashed": False,
            "end_reason": "firmware returned",
            "firmware_result": 0,
            "sensor_failure_lines": s["errors"]["console_sensor_failure_lines"],
            "uplink_bytes_lost": s["faults"]["uplink"]["lost"],
            "console_error_lines": s["errors"]["console_error_lines"],
            "commands_lost": s["ground_station"]["commands_lost"],
        }
        for k, v in expect.items():
            self.assertEqual(f[k], v, k)
        self.assertEqual(set(f), set(flight.FIGURES))

    def test_SeveralGustsGiveTheWorstOne(self):
        d = tempfile.mkdtemp()
        try:
            s = load(os.path.join(RUN, "summary.json"))
            first = s["tracking"]["automatic"][0]["gusts"][0]
            s["tracking"]["automatic"][0]["gusts"].append(
                dict(first, max_deviation_m=first["max_deviation_m"] + 0.5, speed_m_s=first["speed_m_s"] + 0.25,
                     back_within_0_15_m_after_s=None))
            dump(os.path.join(d, "summary.json"), s)
            f = flight.figures_of(d)
            self.assertEqual(f["gust_max_deviation_m"], first["max_deviation_m"] + 0.5)
            self.assertEqual(f["gust_speed_m_s"], first["speed_m_s"] + 0.25)
            self.assertIsNone(f["gust_recovery_s"], "a gust never recovered from has no recovery time")
            self.assertIsNone(f["max_tilt_deg"], "no truth.csv, no tilt")
        finally:
            shutil.rmtree(d)

    def test_TiltAndTouchdownDecideACrash(self):
        cases = [  # (largest roll in truth.csv in degrees, fastest touchdown m/s, crashed)
            (59.0, 0.3, False), (60.0, 0.3, False), (61.0, 0.3, True), (-61.0, 0.3, True),
            (5.0, 2.0, False), (5.0, 2.1, True),
        ]
        for tilt, touchdown, crashed in cases:
            with self.subTest(tilt=tilt, touchdown=touchdown):
                d = tempfile.mkdtemp()
                try:
                    s = load(os.path.join(RUN, "summary.json"))
                    s["tracking"]["contacts"][1]["speed_m_s"] = touchdown
                    dump(os.path.join(d, "summary.json"), s)
                    rows = read(os.path.join(RUN, "truth.csv")).splitlines()
                    header = rows[0].split(",")
                    row = rows[1].split(",")
                    row[header.index("roll")] = repr(math.radians(tilt))
                    with open(os.path.join(d, "truth.csv"), "w") as out:
                        out.write("\n".join(rows + [",".join(row)]) + "\n")
                    f = flight.figures_of(d)
                    self.assertAlmostEqual(f["max_tilt_deg"], abs(tilt), places=9)
                    self.assertEqual(f["crashed"], crashed)
                finally:
                    shutil.rmtree(d)

    def test_CriteriaBoundsAreInclusiveAndAMissingFigureFails(self):
        criteria = [{"name": "hold", "figure": "hold_max_m", "max": 0.3},
                    {"name": "gate", "figure": "gate_opened_s", "min": 1.0},
                    {"name": "whole", "figure": "log_whole", "equals": True}]
        cases = [
            ({"hold_max_m": 0.3, "gate_opened_s": 1.0, "log_whole": True}, []),
            ({"hold_max_m": 0.30001, "gate_opened_s": 1.0, "log_whole": True}, ["hold"]),
            ({"hold_max_m": 0.1, "gate_opened_s": 0.99, "log_whole": False}, ["gate", "whole"]),
            ({"hold_max_m": None, "gate_opened_s": 1.2, "log_whole": True}, ["hold"]),
            ({"hold_max_m": float("nan"), "gate_opened_s": 1.2, "log_whole": True}, ["hold"]),
            ({"hold_max_m": True, "gate_opened_s": 1.2, "log_whole": True}, ["hold"]),
            ({"gate_opened_s": 1.2, "log_whole": None}, ["hold", "whole"]),
        ]
        for figures, failed in cases:
            with self.subTest(figures=figures):
                self.assertEqual(flight.judge("ok", figures, criteria), failed)
        self.assertEqual(flight.judge("timeout", {"hold_max_m": 0.1}, criteria), ["timeout"])


class Progress(unittest.TestCase):
    def test_ThePrintedRateAndTimeLeftFollowTheFlightsFlown(self):
        t = [100.0]
        out = io.StringIO()
        p = campaign.Progress(10, 2, False, stream=out, tty=False, clock=lambda: t[0])
        t[0] = 102.0
        p.update({"passed": True})    # 1 flown in 2 s: 0.5/s, 7 left
        t[0] = 103.0
        p.update({"passed": False})   # within 5 s of the last line: no new line
        t[0] = 110.0
        p.update({"passed": True})    # 3 in 10 s, 5 left at 0.3/s
        lines = out.getvalue().splitlines()
        self.assertEqual(lines, [
            "[#########.....................] 3/10 flights, 0 failing, 0.5/s, about 14 s left",
            "[###############...............] 5/10 flights, 1 failing, 0.3/s, about 17 s left",
        ])

    def test_OnATerminalTheBarRewritesItsLineAndEndsIt(self):
        t = [0.0]
        out = io.StringIO()
        p = campaign.Progress(2, 0, False, stream=out, tty=True, clock=lambda: t[0])
        t[0] = 1.0
        p.update({"passed": True})
        t[0] = 2.0
        p.update({"passed": True})
        self.assertEqual(out.getvalue(),
                         "\r[###############...............] 1/2 flights, 0 failing, 1.0/s, about 1 s left\033[K"
                         "\r[##############################] 2/2 flights, 0 failing, 1.0/s, about 0 s left\033[K\n")

    def test_QuietPrintsNothing(self):
        out = io.StringIO()
        p = campaign.Progress(2, 0, True, stream=out, tty=False)
        p.update({"passed": False})
        self.assertEqual(out.getvalue(), "")
        self.assertEqual(p.failing, 1)


if __name__ == "__main__":
    unittest.main()
