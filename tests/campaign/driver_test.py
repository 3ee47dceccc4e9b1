"""The campaign driver end to end, with short flights. Run alone: ctest --preset host -L campaign

Needs QUAD_SIM, QUAD_CAMPAIGN_DRAW and QUAD_SOURCE_DIR (ctest sets them)."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QUAD_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
DRIVER = os.path.join(SOURCE, "tools", "campaign", "campaign.py")
SIM = os.environ.get("QUAD_SIM", "")
DRAW = os.environ.get("QUAD_CAMPAIGN_DRAW", "")
FAKE = os.path.join(HERE, "fake_sim.py")
# What differs between two runs of the same flight: the wall clock, and the simulator's own line
# that quotes it.
WALL = {"wall_s", "output_tail"}


def comparable(folder):
    with open(os.path.join(folder, "flights.jsonl")) as f:
        return [{k: v for k, v in json.loads(line).items() if k not in WALL} for line in f]


def read(path):
    with open(path) as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="campaign-driver-")
        for name in ("short.toml", "small.toml"):
            shutil.copy(os.path.join(HERE, "fixtures", name), self.tmp)
        self.campaign = os.path.join(self.tmp, "small.toml")
        self.env = dict(os.environ, QUAD_SIM=SIM)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_campaign(self, out, *extra, sim=SIM, campaign=None, env=None):
        return subprocess.run(["/usr/bin/python3", DRIVER, campaign or self.campaign, "--out", out, "--sim", sim,
                               "--draw", DRAW, "--quiet", *extra],
                              capture_output=True, text=True, env=env or self.env, timeout=500)

    def write_campaign(self, text):
        path = os.path.join(self.tmp, "c.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_LocalRunsAreRepeatable(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        for out, jobs in ((a, "3"), (b, "1")):
            r = self.run_campaign(out, "--jobs", jobs)
            self.assertEqual(r.returncode, 0, r.stderr)
        ra, rb = comparable(a), comparable(b)
        self.assertEqual(len(ra), 6)
        self.assertEqual(ra, rb)
        self.assertTrue(all(r["status"] == "ok" and r["passed"] for r in ra), ra)
        self.assertEqual(len({r["seed"] for r in ra}), 6)
        self.assertTrue(all(r["figures"]["gate_opened_s"] is not None for r in ra))
        for i in range(6):
            with open(os.path.join(a, "flights", f"{i}.toml")) as fa, open(os.path.join(b, "flights", f"{i}.toml")) as fb:
                self.assertEqual(fa.read(), fb.read())
        with open(os.path.join(a, "flights.csv")) as f:
            header = f.readline().strip().split(",")
            self.assertEqual(len(f.readlines()), 6)
        self.assertEqual(header[:6], ["flight", "seed", "wind.east", "airframe.mass", "mocap.latency_ms", "radio.jitter_us"])
        with open(os.path.join(a, "report.html")) as f:
            page = f.read()
        self.assertIn("Campaign small", page)
        self.assertIn("data:image/png;base64,", page)

    def test_ClusterGivesTheLocalResults(self):
        port = free_port()
        address = f"tcp://127.0.0.1:{port}"
        env = dict(os.environ, DASK_DISTRIBUTED__WORKER__DAEMON="False")
        procs = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                  start_new_session=True)]
        try:
            for _ in range(2):
                procs.append(subprocess.Popen(["dask-worker", address, "--nworkers", "1", "--nthreads", "1",
                                               "--no-dashboard", "--local-directory", self.tmp],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                              start_new_session=True))
            from distributed import Client
            client = Client(address, timeout=60)
            client.wait_for_workers(2, timeout=120)
            client.close()
            local, cluster = os.path.join(self.tmp, "local"), os.path.join(self.tmp, "cluster")
            r = self.run_campaign(local, "--jobs", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = self.run_campaign(cluster, "--cluster", address)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(comparable(local), comparable(cluster))
        finally:
            for p in reversed(procs):
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            for p in procs:
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)

    def test_StoppedCampaignResumesWithEachFlightOnce(self):
        log = os.path.join(self.tmp, "sim.log")
        out = os.path.join(self.tmp, "out")
        campaign = self.write_campaign(read(self.campaign).replace("flights = 6", "flights = 8"))
        env = dict(self.env, FAKE_SIM="delay=0.4", FAKE_SIM_LOG=log)
        p = subprocess.Popen(["/usr/bin/python3", DRIVER, campaign, "--out", out, "--sim", FAKE, "--draw", DRAW,
                              "--jobs", "2", "--quiet"], stderr=subprocess.PIPE, text=True, env=env)
        results = os.path.join(out, "results")
        deadline = time.monotonic() + 120
        # Results only: a result is written as N.json.tmp and then renamed.
        def kept():
            return [n for n in os.listdir(results) if n.endswith(".json")] if os.path.isdir(results) else []
        while time.monotonic() < deadline and len(kept()) < 3:
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("run the same command again", err)
        before = {int(n[:-5]) for n in os.listdir(results) if n.endswith(".json")}
        self.assertGreaterEqual(len(before), 3)
        self.assertLess(len(before), 8)

        r = self.run_campaign(out, "--jobs", "2", sim=FAKE, campaign=campaign, env=dict(self.env, FAKE_SIM_LOG=log))
        self.assertEqual(r.returncode, 0, r.stderr)
        records = comparable(out)
        self.assertEqual([x["index"] for x in records], list(range(8)))
        starts = [int(line.split()[1]) for line in read(log).splitlines() if line.startswith("start")]
        for i in before:
            self.assertEqual(starts.count(i), 1, f"flight {i} was done before the stop and flown again")
        for i in set(range(8)) - before:
            self.assertGreaterEqual(starts.count(i), 1)
        # The resumed campaign is the campaign: the same as one flown without a stop.
        whole = os.path.join(self.tmp, "whole")
        self.assertEqual(self.run_campaign(whole, campaign=campaign).returncode, 0)
        self.assertEqual(comparable(whole), records)

    def test_CrashesAndHangsAreRecordedAndTheCampaignGoesOn(self):
        out = os.path.join(self.tmp, "out")
        env = dict(self.env, FAKE_SIM="crash=1 hang=2")
        # A timeout far above a short flight even under the sanitizers on a busy machine; the hung
        # flight sleeps an hour.
        r = self.run_campaign(out, "--jobs", "3", "--timeout", "30", sim=FAKE, env=env)
        self.assertEqual(r.returncode, 1, r.stderr)  # some flights fail
        records = {x["index"]: x for x in comparable(out)}
        self.assertEqual(sorted(records), list(range(6)))
        self.assertEqual(records[1]["status"], "crashed (SIGSEGV)")
        self.assertEqual(records[2]["status"], "timeout")
        for i in (1, 2):
            self.assertFalse(records[i]["passed"])
            self.assertEqual(records[i]["failed"], [records[i]["status"]])
        for i in (0, 3, 4, 5):
            self.assertEqual(records[i]["status"], "ok")
            self.assertTrue(records[i]["passed"])
        page = read(os.path.join(out, "report.html"))
        self.assertIn(f"./quad sim --scenario {os.path.join(out, 'flights', '1.toml')}", page)
        self.assertIn(f"./quad sim --scenario {os.path.join(out, 'flights', '2.toml')}", page)

    def test_ABadCriterionStopsBeforeAnyFlight(self):
        cases = [
            (read(self.campaign).replace('figure = "gate_opened_s"', 'figure = "gate_opend_s"'),
             "c.toml:24:1: criterion 'gate open' names no figure 'gate_opend_s'"),
            (read(self.campaign).replace("uniform = [-1.0, 1.0]", "uniform = [-1.0, inf]"),
             "c.toml:10:"),
            (read(self.campaign).replace('key = "airframe.mass"', 'key = "airframe.mas"'),
             "c.toml:12:1: vary 'airframe.mas' gives flight 0 a scenario the loader refuses"),
        ]
        for text, says in cases:
            with self.subTest(says=says):
                campaign = self.write_campaign(text)
                out = os.path.join(self.tmp, "bad")
                r = self.run_campaign(out, sim=FAKE, campaign=campaign,
                                      env=dict(self.env, FAKE_SIM_LOG=os.path.join(self.tmp, "bad.log")))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "bad.log")), "a flight started")
                shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
