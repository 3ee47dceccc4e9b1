#!/usr/bin/python3
"""A stand-in for quad-sim in the campaign tests: logs each flight's start and end, and crashes,
hangs or dawdles for the flights FAKE_SIM names ("crash=1 hang=2 delay=0.4"); otherwise it runs the
real simulator (QUAD_SIM) with the same arguments."""
import os
import signal
import subprocess
import sys
import time

args = sys.argv[1:]
index = int(os.path.basename(args[args.index("--scenario") + 1]).split(".")[0])
mode = dict(kv.split("=") for kv in os.environ.get("FAKE_SIM", "").split())
log = os.environ.get("FAKE_SIM_LOG")


def note(what):
    if log:
        with open(log, "a") as f:
            f.write(f"{what} {index}\n")


note("start")
if mode.get("crash") == str(index):
    os.kill(os.getpid(), signal.SIGSEGV)
if mode.get("hang") == str(index):
    time.sleep(3600)
time.sleep(float(mode.get("delay", "0")))
rc = subprocess.call([os.environ["QUAD_SIM"], *args])
note("done")
sys.exit(rc)
