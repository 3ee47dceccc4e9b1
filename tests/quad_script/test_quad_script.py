#!/usr/bin/python3
"""./quad as a user meets it: help, the install check before every command, scenarios by name,
flags passed through, paths from the caller's folder.

Run alone: /usr/bin/python3 tests/quad_script/test_quad_script.py [-k NAME]
"""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
QUAD = os.path.join(ROOT, "quad")


def run(args, cwd=None, env=None, timeout=600):
    return subprocess.run([QUAD, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)


def write_tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)


class Help(unittest.TestCase):
    def test_help_prints_the_usage_and_nothing_of_the_script(self):
        for args in (["help"], ["--help"], ["-h"], []):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.startswith("Usage: ./quad COMMAND"), r.stdout)
                for word in ("set -", "#!", "root=", "esac", "EOF"):
                    self.assertNotIn(word, r.stdout)
                for command in ("setup", "build", "test", "fly", "sim", "gs", "log", "bench"):
                    self.assertRegex(r.stdout, r"\n  %s " % command)
                self.assertEqual(r.stderr, "")

    def test_an_unknown_command_is_refused(self):
        r = run(["flyy"])
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown command 'flyy'", r.stderr)


class InstallCheck(TempDir):
    def env_with(self, tools):
        for name, body in tools.items():
            write_tool(self.dir, name, body)
        env = dict(os.environ)
        env["PATH"] = self.dir + ":" + env["PATH"]
        env["CALLS"] = os.path.join(self.dir, "calls")
        return env

    def calls(self):
        path = os.path.join(self.dir, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def test_one_dpkg_query_call_before_a_command(self):
        env = self.env_with({"dpkg-query": 'echo "dpkg-query $*" >>"$CALLS"\nexec /usr/bin/dpkg-query "$@"\n'})
        r = run(["log", "--help"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        calls = self.calls()
        self.assertEqual(len(calls), 1, calls)
        # It asks about every package at once: the whole list is on that one line.
        for p in ("cmake", "libreadline-dev", "python3-numpy", "tmux", "gcc-arm-none-eabi"):
            self.assertIn(" %s" % p, calls[0])

    def test_only_the_packages_not_installed_are_installed(self):
        # Every package installed but tmux (half-installed) and python3-pandas (unknown here).
        fake_query = ('echo "dpkg-query $*" >>"$CALLS"\n'
                      'shift 2\n'
                      'for p in "$@"; do\n'
                      '  case $p in\n'
                      '    tmux) echo "tmux iF ";;\n'
                      '    python3-pandas) echo "dpkg-query: no packages found matching $p" >&2;;\n'
                      '    *) echo "$p ii ";;\n'
                      '  esac\n'
                      'done\n'
                      'exit 1\n')
        record = 'echo "$(basename "$0") $*" >>"$CALLS"\n'
        env = self.env_with({"dpkg-query": fake_query, "apt-get": record,
                             "sudo": record + 'exec "$@"\n'})
        r = run(["log", "--help"], env=env)  # setup alone also fetches the report's npm packages
        self.assertEqual(r.returncode, 0, r.stderr)
        installs = [c for c in self.calls() if c.startswith("apt-get") and " install " in c]
        self.assertEqual(len(installs), 1, self.calls())
        self.assertTrue(installs[0].endswith(" python3-pandas tmux"), installs[0])
        self.assertIn("quad: installing python3-pandas tmux", r.stderr)


class Fly(TempDir):
    """Short flights (a fraction of a second of virtual time) from a folder outside the tree."""

    def fly(self, *args):
        r = run(["fly", *args, "--max-time", "0.2", "--no-plots", "--quiet"], cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def summary(self, out):
        with open(os.path.join(self.dir, out, "summary.json")) as f:
            return json.load(f)

    def test_a_scenario_by_name_by_file_or_none_with_flags_after_it(self):
        shutil.copy(os.path.join(ROOT, "scenarios", "kill_in_air.toml"), os.path.join(self.dir, "mine.toml"))
        cases = [
            # args, scenario file flown, seed
            (["steady_wind", "--seed", "3"], os.path.join(ROOT, "scenarios", "steady_wind.toml"), 3),
            (["heading_offset.toml"], os.path.join(ROOT, "scenarios", "heading_offset.toml"), None),
            (["mine.toml", "--seed", "9"], "mine.toml", 9),
            (["--seed", "4"], os.path.join(ROOT, "scenarios", "default.toml"), 4),
            ([], os.path.join(ROOT, "scenarios", "default.toml"), None),
        ]
        for n, (args, flown, seed) in enumerate(cases):
            with self.subTest(args=args):
                out = "run%d" % n  # relative: lands in the caller's folder
                self.fly(*args, "--out", out)
                s = self.summary(out)
                self.assertEqual(s["scenario"]["file"], flown)
                if seed is not None:
                    self.assertEqual(s["seed"], seed)

    def test_a_scenario_given_as_a_flag_replaces_the_default(self):
        self.fly("--scenario", os.path.join(ROOT, "scenarios", "manual_hover.toml"), "--out", "r")
        self.assertEqual(self.summary("r")["scenario"]["name"], "manual_hover")

    def test_an_unknown_scenario_lists_the_shipped_ones_and_flies_nothing(self):
        r = run(["fly", "steady_wnd"], cwd=self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no scenario 'steady_wnd'", r.stderr)
        self.assertIn("\n  steady_wind\n", r.stderr)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_file_path_with_a_folder_is_not_looked_up_in_scenarios(self):
        r = run(["fly", "sub/default.toml"], cwd=self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no scenario 'sub/default.toml'", r.stderr)


if __name__ == "__main__":
    unittest.main()
