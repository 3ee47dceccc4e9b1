"""One flight of a campaign: run quad-sim on a drawn scenario, read its figures, judge them.

`fly` is what runs on this machine's worker threads and on a Dask worker alike: it gets the
scenario's text (no shared file system is needed), runs the simulator in a folder of its own, and
returns a plain dict, with the flight's outputs packed only when they are to be kept.
"""
import csv
import io
import json
import math
import os
import shutil
import signal
import subprocess
import tarfile
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import run_summary  # noqa: E402  (tools/: the one reader of summary.json)

# A tilt beyond this, or a touchdown faster than this, is a crash of the aircraft.
CRASH_TILT_DEG = 60.0
CRASH_TOUCHDOWN_M_S = 2.0


def _largest_tilt(path):
    """Largest true roll or pitch of truth.csv in degrees; None when there is no such file."""
    if not os.path.exists(path):
        return None
    tilt = 0.0
    with open(path, newline="") as f:
        r = csv.reader(f)
        header = next(r, None)
        if not header or "roll" not in header:
            return None
        iroll, ipitch = header.index("roll"), header.index("pitch")
        for row in r:
            try:
                t = max(abs(float(row[iroll])), abs(float(row[ipitch])))
            except (ValueError, IndexError):
                continue
            if t > tilt:
                tilt = t
    return math.degrees(tilt)


# Every figure a criterion can name: name -> (unit, meaning). docs/campaigns.md lists the same.
FIGURES = {
    "end_reason": ("", "why the run ended (\"firmware returned\", \"end time\", ...)"),
    "firmware_result": ("", "what the firmware's main returned"),
    "gate_opened_s": ("s", "when the arming gate opened"),
    "automatic_engaged": ("", "automatic flight engaged at least once"),
    "hold_rms_m": ("m", "horizontal rms error of the settled hold (from 5 s after hand-over to the first gust)"),
    "hold_max_m": ("m", "largest horizontal error of the whole automatic hold"),
    "hold_vertical_rms_m": ("m", "vertical rms error of the settled hold"),
    "hold_yaw_rms_deg": ("deg", "heading rms of the settled hold"),
    "gust_speed_m_s": ("m/s", "strength of the strongest gust during the hold"),
    "gust_max_deviation_m": ("m", "largest deviation a gust caused"),
    "gust_recovery_s": ("s", "time after a gust until back within 0.15 m (largest; none if never)"),
    "setthrottle_error_m": ("m", "altitude error 10 s after a setthrottle (largest)"),
    "manual_roll_max_deg": ("deg", "largest roll of the manual hover"),
    "manual_pitch_max_deg": ("deg", "largest pitch of the manual hover"),
    "touchdown_speed_m_s": ("m/s", "fastest contact with the ground"),
    "max_tilt_deg": ("deg", "largest true roll or pitch of the flight"),
    "crashed": ("", f"the aircraft crashed: tilted beyond {CRASH_TILT_DEG:g} deg or touched down faster than {CRASH_TOUCHDOWN_M_S:g} m/s"),
    "log_whole": ("", "the log dump arrived whole: every declared row, no damaged packet"),
    "log_rows": ("", "rows in flight.tsv"),
    "updates_sent": ("", "position updates the ground station sent"),
    "updates_acknowledged": ("", "position updates acknowledged"),
    "updates_lost_share": ("", "share of position updates never acknowledged"),
    "commands_lost": ("", "commands reported lost after their resends"),
    "console_error_lines": ("", "ERROR lines on the firmware's console"),
    "sensor_failure_lines": ("", "the firmware's console lines on failed sensor reads"),
    "uplink_bytes_lost": ("", "characters the uplink's faults lost"),
}


def figures_of(out_dir):
    """The campaign's figures of one run folder (None where the run has no such figure)."""
    with open(os.path.join(out_dir, "summary.json")) as f:
        s = run_summary.Summary(json.load(f))
    holds = s.holds()
    first = holds[0] if holds else run_summary.Hold({})
    gusts = [g for h in holds for g in h.gusts()]
    errors = [c.number("error_10_s_later_m") for h in holds for c in h.commands()]
    errors = [abs(e) for e in errors if e is not None]
    contacts = s.contact_speeds()
    tilt = _largest_tilt(os.path.join(out_dir, "truth.csv"))
    station = s.station()
    sent = station.number("updates_sent")
    acked = station.number("updates_acknowledged")
    recoveries = [g.number("recovery_s") for g in gusts]

    def largest(values):
        return max((v for v in values if v is not None), default=None)

    f = {
        "end_reason": s.get("end_reason"),
        "firmware_result": s.get("firmware_result"),
        "gate_opened_s": station.get("gate_opened_at"),
        "automatic_engaged": bool(holds),
        "hold_rms_m": first.get("settled_rms_m"),
        "hold_max_m": largest(h.number("whole_max_m") for h in holds),
        "hold_vertical_rms_m": first.get("settled_vertical_rms_m"),
        "hold_yaw_rms_deg": first.get("settled_yaw_rms_deg"),
        "gust_speed_m_s": largest(g.number("speed_m_s") for g in gusts),
        "gust_max_deviation_m": largest(g.number("max_deviation_m") for g in gusts),
        "gust_recovery_s": None if not gusts or any(r is None for r in recoveries) else max(recoveries),
        "setthrottle_error_m": max(errors, default=None),
        "manual_roll_max_deg": s.get("manual_roll_max_deg"),
        "manual_pitch_max_deg": s.get("manual_pitch_max_deg"),
        "touchdown_speed_m_s": max(contacts, default=None),
        "max_tilt_deg": tilt,
        "log_whole": station.log_whole(),
        "log_rows": station.get("log_rows"),
        "updates_sent": sent,
        "updates_acknowledged": acked,
        "updates_lost_share": (1.0 - acked / sent) if sent and acked is not None else None,
        "commands_lost": station.get("commands_lost"),
        "console_error_lines": s.get("console_error_lines"),
        "sensor_failure_lines": s.get("sensor_failure_lines"),
        "uplink_bytes_lost": s.get("uplink_bytes_lost"),
    }
    f["crashed"] = bool((tilt is not None and tilt > CRASH_TILT_DEG) or
                        (f["touchdown_speed_m_s"] is not None and f["touchdown_speed_m_s"] > CRASH_TOUCHDOWN_M_S))
    return f


def judge(status, figures, criteria):
    """The names of the criteria the flight fails; a simulator that did not finish fails them all."""
    if status != "ok":
        return [status]
    failed = []
    for c in criteria:
        v = figures.get(c["figure"])
        if "equals" in c:
            ok = v is not None and bool(v) == c["equals"]
        else:
            ok = isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)
            ok = ok and ("min" not in c or v >= c["min"]) and ("max" not in c or v <= c["max"])
        if not ok:
            failed.append(c["name"])
    return failed


def _pack(folder):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name in sorted(os.listdir(folder)):
            tar.add(os.path.join(folder, name), arcname=name)
    return buf.getvalue()


def fly(sim, scenario_text, index, timeout, criteria, keep, track=None):
    """Flies one flight; returns its result (a dict of plain values, `outputs` a .tar.gz or None).

    `track(proc, running)` hears of the simulator's process as it starts and ends, so that an
    interrupted campaign can stop it (this machine's runs; a Dask worker cancels by itself)."""
    work = tempfile.mkdtemp(prefix=f"quad-campaign-{index}-")
    try:
        scenario = os.path.join(work, f"{index}.toml")
        with open(scenario, "w") as f:
            f.write(scenario_text)
        out = os.path.join(work, "out")
        start = time.monotonic()
        proc = subprocess.Popen([sim, "--scenario", scenario, "--out", out, "--no-plots", "--quiet"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        if track:
            track(proc, True)
        try:
            text, _ = proc.communicate(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            text, _ = proc.communicate()
            timed_out = True
        finally:
            if track:
                track(proc, False)
        wall = time.monotonic() - start
        rc = proc.returncode
        if timed_out:
            status = "timeout"
        elif rc < 0:
            try:
                status = f"crashed ({signal.Signals(-rc).name})"
            except ValueError:
                status = f"crashed (signal {-rc})"
        elif rc != 0 and rc != 1:
            status = f"failed (exit {rc})"
        else:
            status = "ok"  # 1 is the firmware's own failure: a flight outcome, judged by its figures
        figures = {}
        if status == "ok":
            try:
                figures = figures_of(out)
            except (OSError, ValueError) as e:
                status = f"no summary ({e.__class__.__name__})"
        failed = judge(status, figures, criteria)
        outputs = None
        if keep or failed:
            if os.path.isdir(out):
                with open(os.path.join(out, "quad-sim.txt"), "wb") as f:
                    f.write(text or b"")
                outputs = _pack(out)
        return {
            "index": index,
            "status": status,
            "exit_code": rc,
            "passed": not failed,
            "failed": failed,
            "figures": figures,
            "wall_s": wall,
            "output_tail": (text or b"")[-2000:].decode("utf-8", "replace"),
            "outputs": outputs,
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)
