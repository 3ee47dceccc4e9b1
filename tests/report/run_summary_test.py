"""The one reader of summary.json (tools/run_summary.py) as its three users see it: the campaigns'
figures, the plots' phases and commands, and the report's table, for the shapes a summary comes
in: whole, a run with no log, sections missing and sections of the wrong type.

Run: /usr/bin/python3 -m unittest discover -s tests/report -p '*_test.py'
"""
import copy
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "campaign"))

import flight  # noqa: E402  (tools/campaign/flight.py)
import flight_data as fd  # noqa: E402
import flight_report  # noqa: E402
import run_summary  # noqa: E402

RUN = os.path.join(HERE, "..", "campaign", "fixtures", "run")  # the default mission's summary.json

with open(os.path.join(RUN, "summary.json"), encoding="utf-8") as f:
    WHOLE = json.load(f)


def changed(**edits):
    """The whole summary with sections replaced (None: the section removed)."""
    s = copy.deepcopy(WHOLE)
    for key, value in edits.items():
        if value is None:
            s.pop(key, None)
        else:
            s[key] = value
    return s


NO_LOG = changed(ground_station=None, log=None)
NO_LOG["ground_station"] = None  # as quad-sim writes it with --uart0 tcp: the station is outside

WRONG_TYPES = changed(
    phases={"gate_open": "1.2", "kill_switch": True, "automatic": {"from": 20, "to": 39}},
    tracking={"automatic": [7, {"settled": "none"}], "contacts": "many", "manual_hover": []},
    ground_station={"gate_opened_at": [1], "position_updates": {"sent": "10"},
                    "commands": [3, {"command": "setthrottle", "value": False, "due": 28.5}],
                    "log": "lost"},
    errors=None, faults=None)

UNENDED = changed(phases={"gate_open": 1.2, "kill_switch": 49.0,
                          "automatic": [{"from": 20.0}, {"from": 30.0, "to": 35.0}]})

CASES = [
    # name, summary, campaign figures expected, the plots' phase kinds, the report's rows present,
    # the report's rows absent
    ("whole", WHOLE,
     {"automatic_engaged": True, "log_whole": True, "log_rows": 3782, "commands_lost": 0,
      "gate_opened_s": WHOLE["ground_station"]["gate_opened_at"], "updates_lost_share": 0.0,
      "touchdown_speed_m_s": WHOLE["tracking"]["contacts"][1]["speed_m_s"],
      "uplink_bytes_lost": 0, "console_error_lines": 0},
     ["gate", "manual", "automatic", "manual", "kill", "dump"],
     ["phases.kill_switch", "tracking.automatic[0].settled.horizontal.rms_m",
      "ground_station.log.rows", "ground_station.position_updates.sent"],
     []),
    ("a run with no log: the ground station outside", NO_LOG,
     {"automatic_engaged": True, "log_whole": False, "log_rows": None, "updates_sent": None,
      "updates_lost_share": None, "gate_opened_s": None, "commands_lost": None},
     ["gate", "manual", "automatic", "manual", "kill", "dump"],
     ["phases.kill_switch"],
     ["ground_station.log.rows"]),
    ("sections missing", changed(phases=None, tracking=None, ground_station=None, errors=None,
                                 faults=None, scenario=None),
     {"automatic_engaged": False, "log_whole": False, "hold_rms_m": None, "gust_recovery_s": None,
      "setthrottle_error_m": None, "touchdown_speed_m_s": None, "manual_roll_max_deg": None,
      "console_error_lines": None, "uplink_bytes_lost": None, "crashed": False},
     [],
     ["end_reason"],
     ["phases.kill_switch", "ground_station.log.rows"]),
    ("nothing at all", {},
     {"automatic_engaged": False, "end_reason": None, "log_whole": False, "hold_max_m": None},
     [], [], ["end_reason"]),
    ("sections of the wrong type", WRONG_TYPES,
     {"automatic_engaged": True, "hold_rms_m": None, "touchdown_speed_m_s": None,
      "log_whole": False, "updates_sent": None, "updates_lost_share": None,
      "manual_roll_max_deg": None},
     [],  # no gate time that is a number: no phases
     ["phases.gate_open"],
     []),
    ("a stretch of automatic flight without its end", UNENDED,
     {}, ["gate", "manual", "automatic", "manual", "kill"], [], []),
]


class SharedReader(unittest.TestCase):
    def test_each_shape_as_the_campaigns_the_plots_and_the_report_read_it(self):
        with tempfile.TemporaryDirectory() as d:
            for name, summary, figures, phases, present, absent in CASES:
                with self.subTest(name):
                    folder = os.path.join(d, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    shutil.copy(os.path.join(RUN, "truth.csv"), folder)
                    with open(os.path.join(folder, "summary.json"), "w", encoding="utf-8") as f:
                        json.dump(summary, f)
                    got = flight.figures_of(folder)
                    self.assertEqual(sorted(got), sorted(flight.FIGURES))
                    for key, value in figures.items():
                        self.assertEqual(got[key], value, key)
                    plots = fd.Flight(folder)
                    self.assertTrue(plots.sim)
                    self.assertEqual([b[0] for b in plots.bands], phases)
                    rows = dict(flight_report.figures(plots))
                    for key in present:
                        self.assertIn(key, rows)
                    for key in absent:
                        self.assertNotIn(key, rows)

    def test_the_station_commands_as_the_plots_mark_them(self):
        s = changed()
        s["phases"]["gate_open"] = 1.0
        s["ground_station"]["commands"] = [
            {"command": "setthrottle", "value": 1.2, "first_sent_at": 28.5, "acked_at": 28.52,
             "state": "acknowledged", "response": " ok \n"},
            {"command": "setpitchd", "value": 0.25, "due": 33.0, "state": "lost"},
            {"command": "hello", "text": "there", "first_sent_at": 40.0},
            {"command": "never sent"},  # no time at all: not drawn
            "not a command",
        ]
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(os.path.join(RUN, "truth.csv"), folder)
            with open(os.path.join(folder, "summary.json"), "w", encoding="utf-8") as f:
                json.dump(s, f)
            commands = fd.Flight(folder).commands
        self.assertEqual([(c["t"], c["command"], c["state"], c["response"]) for c in commands], [
            (28.5, "setthrottle 1.2", "acknowledged", "ok"),
            (33.0, "setpitchd 0.25", "lost", ""),
            (40.0, "hello there", "", ""),
        ])
        self.assertAlmostEqual(commands[0]["ack_ms"], 20.0)
        self.assertIsNone(commands[1]["ack_ms"])

    def test_a_file_that_is_not_a_summary_reads_as_none(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [("missing", None), ("not JSON", "{"), ("a list", "[1, 2]"), ("a number", "3")]
            for name, text in cases:
                with self.subTest(name):
                    path = os.path.join(d, f"{len(name)}.json")
                    if text is not None:
                        with open(path, "w", encoding="utf-8") as f:
                            f.write(text)
                    self.assertIsNone(run_summary.Summary.read(path))


if __name__ == "__main__":
    unittest.main()
