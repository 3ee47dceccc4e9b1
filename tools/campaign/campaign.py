#!/usr/bin/python3
"""./quad campaign: flies every flight of a campaign, on this machine's cores or a Dask cluster.

The flights are drawn by quad-campaign (every one checked by the scenario loader before any
flies), each flown as its own quad-sim process, its result kept in results/N.json as soon as it is
in; a run that is stopped keeps those, and running it again flies only what is missing. At the end
the folder gets flights.csv, flights.jsonl and report.html (docs/campaigns.md).
"""
import argparse
import concurrent.futures
import csv
import io
import json
import os
import signal
import subprocess
import sys
import tarfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flight  # noqa: E402


class Stop(Exception):
    pass


def _write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _duration(s):
    s = int(round(s))
    if s < 60:
        return f"{s} s"
    if s < 3600:
        return f"{s // 60} min {s % 60:02d} s"
    return f"{s // 3600} h {s % 3600 // 60:02d} min"


class Progress:
    """A progress bar with the rate and an estimate of the time left (stderr by default)."""

    def __init__(self, total, already, quiet, stream=None, tty=None, clock=time.monotonic):
        self.total, self.done, self.failing = total, already, 0
        self.clock = clock
        self.start, self.started_with = clock(), already
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty() if tty is None else tty
        self.quiet = quiet
        self.last_line = None

    def update(self, result):
        self.done += 1
        if not result["passed"]:
            self.failing += 1
        if self.quiet:
            return
        now = self.clock()
        flown = self.done - self.started_with
        rate = flown / max(now - self.start, 1e-9)
        left = (self.total - self.done) / rate
        width = 30
        filled = int(width * self.done / max(self.total, 1))
        line = (f"[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} flights, "
                f"{self.failing} failing, {rate:.1f}/s, about {_duration(left)} left")
        if self.tty:
            self.stream.write("\r" + line + "\033[K" + ("\n" if self.done == self.total else ""))
        elif self.last_line is None or now - self.last_line >= 5 or self.done == self.total:
            self.stream.write(line + "\n")
            self.last_line = now
        self.stream.flush()


def load_plan(folder):
    with open(os.path.join(folder, "campaign.json")) as f:
        return json.load(f)


def check_criteria(plan):
    """A criterion that names no figure is an error before any flight starts."""
    for c in plan["criteria"]:
        if c["figure"] not in flight.FIGURES:
            known = ", ".join(sorted(flight.FIGURES))
            print(f"campaign: {c['where']}: criterion '{c['name']}' names no figure "
                  f"'{c['figure']}' (figures: {known})", file=sys.stderr)
            return False
    return True


def done_flights(folder):
    d = os.path.join(folder, "results")
    done = set()
    if os.path.isdir(d):
        for name in os.listdir(d):
            if name.endswith(".json"):
                try:
                    done.add(int(name[:-5]))
                except ValueError:
                    pass
    return done


def store(folder, plan, result):
    """Keeps one flight's result (and its outputs when packed) in the campaign folder."""
    i = result["index"]
    entry = plan["plan"][i]
    outputs = result.pop("outputs", None)
    record = {"index": i, "seed": entry["seed"], "values": entry["values"], "scenario": entry["scenario"], **result}
    if outputs:
        dest = os.path.join(folder, "kept", str(i))
        os.makedirs(dest, exist_ok=True)
        with tarfile.open(fileobj=io.BytesIO(outputs), mode="r:gz") as tar:
            tar.extractall(dest, filter="data") if hasattr(tarfile, "data_filter") else tar.extractall(dest)
        record["kept"] = os.path.join("kept", str(i))
    os.makedirs(os.path.join(folder, "results"), exist_ok=True)
    _write_atomic(os.path.join(folder, "results", f"{i}.json"), json.dumps(record, sort_keys=True).encode())
    return record


class Running:
    """The simulators this machine's threads are waiting for, so that a stop can end them."""

    def __init__(self):
        self.procs, self.lock, self.stopping = set(), threading.Lock(), False

    def track(self, proc, running):
        with self.lock:
            if running:
                self.procs.add(proc)
            else:
                self.procs.discard(proc)
            stop = running and self.stopping
        if stop:
            self.kill(proc)

    @staticmethod
    def kill(proc):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop(self):
        with self.lock:
            self.stopping = True
            procs = list(self.procs)
        for p in procs:
            self.kill(p)


def run_local(todo, jobs, args_of, on_result):
    running = Running()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    futures = [pool.submit(lambda i=i: flight.fly(*args_of(i), track=running.track)) for i in todo]
    try:
        for fut in concurrent.futures.as_completed(futures):
            on_result(fut.result())
    except BaseException:
        for f in futures:
            f.cancel()
        running.stop()
        pool.shutdown(wait=True, cancel_futures=True)
        raise
    pool.shutdown(wait=True)


def run_cluster(address, todo, args_of, on_result, fingerprint):
    import cloudpickle
    from distributed import Client, as_completed

    # The workers need nothing of this project but the simulator: the flight code goes by value.
    cloudpickle.register_pickle_by_value(flight)
    cloudpickle.register_pickle_by_value(flight.run_summary)
    client = Client(address, timeout=30)
    try:
        futures = [client.submit(flight.fly, *args_of(i), key=f"quad-flight-{fingerprint}-{i}", pure=False, retries=2)
                   for i in todo]
        try:
            for fut in as_completed(futures):
                on_result(fut.result())
        except BaseException:
            client.cancel(futures)
            raise
    finally:
        client.close()


def aggregate(folder, plan):
    """flights.csv and flights.jsonl: one line per flight, in flight order."""
    records = []
    for i in range(len(plan["plan"])):
        p = os.path.join(folder, "results", f"{i}.json")
        if os.path.exists(p):
            with open(p) as f:
                records.append(json.load(f))
    keys = [p["key"] for p in plan["parameters"]]
    names = list(flight.FIGURES)
    with open(os.path.join(folder, "flights.jsonl"), "w") as f:
        for r in records:
            f.write(json.dumps(r, sort_keys=True) + "\n")
    with open(os.path.join(folder, "flights.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["flight", "seed", *keys, "status", "passed", "failed", *names, "wall_s"])
        for r in records:
            w.writerow([r["index"], r["seed"], *[r["values"].get(k) for k in keys], r["status"],
                        r["passed"], ";".join(r["failed"]), *[r["figures"].get(n) for n in names],
                        f"{r['wall_s']:.3f}"])
    return records


def main(argv=None):
    ap = argparse.ArgumentParser(prog="./quad campaign",
                                 description="Fly a campaign's flights and write its table and report.")
    ap.add_argument("campaign", help="campaign file (TOML, docs/campaigns.md)")
    ap.add_argument("--out", help="campaign folder (default runs/campaigns/<file name>); running again resumes it")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="flights at once on this machine (default: every core)")
    ap.add_argument("--cluster", metavar="tcp://HOST:PORT", help="fly on this Dask scheduler's workers instead")
    ap.add_argument("--sim", required=True, help="the simulator each flight runs (on the workers too)")
    ap.add_argument("--draw", required=True, help="the quad-campaign program that draws the flights")
    ap.add_argument("--timeout", type=float, help="wall seconds a flight may take (default: the campaign's timeout_s)")
    ap.add_argument("--keep", choices=["failing", "all"], default="failing", help="whose full outputs to keep")
    ap.add_argument("--fresh", action="store_true", help="start over, dropping the folder's earlier flights")
    ap.add_argument("--quiet", action="store_true", help="no progress bar")
    a = ap.parse_args(argv)
    if a.jobs < 1:
        ap.error("--jobs must be at least 1")
    if a.timeout is not None and not (0 < a.timeout <= 86400):
        ap.error("--timeout must be above 0 and at most 86400")
    if not os.access(a.sim, os.X_OK):
        ap.error(f"--sim {a.sim}: not an executable program")

    folder = a.out or os.path.join("runs", "campaigns", os.path.splitext(os.path.basename(a.campaign))[0])
    draw = subprocess.run([a.draw, "draw", a.campaign, "--out", folder, "--quiet"] + (["--fresh"] if a.fresh else []))
    if draw.returncode != 0:
        return 2
    plan = load_plan(folder)
    if not check_criteria(plan):
        return 2
    timeout = a.timeout or plan["timeout_s"]
    keep = set(plan["keep"])
    total = len(plan["plan"])
    done = done_flights(folder)
    todo = [i for i in range(total) if i not in done]
    if not a.quiet:
        where = a.cluster or f"{a.jobs} cores of this machine"
        resumed = f", {len(done)} already flown" if done else ""
        print(f"campaign '{plan['name']}': {total} flights{resumed}; flying {len(todo)} on {where}; folder {folder}",
              file=sys.stderr)

    scenarios = {}

    def args_of(i):
        if i not in scenarios:
            with open(os.path.join(folder, plan["plan"][i]["scenario"])) as f:
                scenarios[i] = f.read()
        sim = os.path.abspath(a.sim) if not a.cluster else a.sim
        return (sim, scenarios[i], i, timeout, plan["criteria"], a.keep == "all" or i in keep)

    progress = Progress(total, len(done), a.quiet)
    start = time.monotonic()

    def on_result(result):
        store(folder, plan, result)
        progress.update(result)

    def interrupted(*_):
        raise Stop()

    old = signal.signal(signal.SIGTERM, interrupted)
    try:
        if todo:
            if a.cluster:
                run_cluster(a.cluster, todo, args_of, on_result, plan["fingerprint"])
            else:
                run_local(todo, a.jobs, args_of, on_result)
    except (KeyboardInterrupt, Stop):
        n = len(done_flights(folder))
        print(f"\ncampaign stopped: {n} of {total} flights done and kept in {folder}; "
              f"run the same command again to fly the rest", file=sys.stderr)
        aggregate(folder, plan)
        return 130
    finally:
        signal.signal(signal.SIGTERM, old)
    wall = time.monotonic() - start

    records = aggregate(folder, plan)
    import report  # matplotlib only when there is something to draw
    report.write(folder, plan, records, {"wall_s": wall, "flown": len(todo), "where": a.cluster or f"{a.jobs} local"})
    failing = [r for r in records if not r["passed"]]
    if not a.quiet:
        print(f"campaign '{plan['name']}': {len(records) - len(failing)} of {len(records)} flights pass; "
              f"{len(todo)} flown in {_duration(wall)}; report {os.path.join(folder, 'report.html')}", file=sys.stderr)
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
