"""wavefft.batch on a local Dask cluster of worker processes against the
spectrum tool's own --json-lines (WAVEFFT_SPECTRUM names the built tool)."""

import logging
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

# The package: the build tree's copy where PYTHONPATH names it, else the sources.
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
from wavefft import batch  # noqa: E402

from dask.distributed import Client, LocalCluster  # noqa: E402

TOOL = os.environ["WAVEFFT_SPECTRUM"]


def write_tone(path, frequency, frames=800, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", round(12000 * math.sin(2 * math.pi * frequency * t / rate)))
                               for t in range(frames)))


def make_tree(root):
    """200 files: tones in a folder, its subfolders and one below, names
    whose order differs between bytes and case or number order, two files
    that are not audio and one WAVE without samples."""
    folders = ["top", "top/sub", "top/sub/deeper", "top/Other"]
    for folder in folders:
        os.makedirs(os.path.join(root, folder))
    names = []
    for i in range(196):
        folder = folders[i % len(folders)]
        stem = ["tone", "Tone", "t\u00f6ne", "tone x"][i // 4 % 4]
        names.append(f"{folder}/{stem}{i}.wav")
    for i, name in enumerate(names):
        write_tone(os.path.join(root, name), 200 + 17 * i)
    with open(os.path.join(root, "top/notes.txt"), "w") as f:
        f.write("not audio\n")
    with open(os.path.join(root, "top/sub/data.bin"), "wb") as f:
        f.write(bytes(range(256)) * 4)
    write_tone(os.path.join(root, "top/sub/empty.wav"), 440, frames=0)
    write_tone(os.path.join(root, "single.wav"), 1000)


def setUpModule():
    global ROOT, CLUSTER, CLIENT
    ROOT = tempfile.mkdtemp(prefix="wavefft-batch-")
    make_tree(ROOT)
    CLUSTER = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                           silence_logs=logging.ERROR)
    CLIENT = Client(CLUSTER)


def tearDownModule():
    CLIENT.close()
    CLUSTER.close()
    shutil.rmtree(ROOT)


def local(arguments, out):
    """The tool's own run: its exit status, the lines it wrote."""
    done = subprocess.run([TOOL, *arguments, "--json-lines", out], cwd=ROOT, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    with open(os.path.join(ROOT, out), "rb") as f:
        return done.returncode, f.read()


class Quiet:
    """A text stream that keeps what is written."""

    def __init__(self):
        self.text = ""

    def write(self, text):
        self.text += text


def on_cluster(arguments, out, **kw):
    err = Quiet()
    status = batch.run(CLIENT, [*arguments, "--json-lines", out], cwd=ROOT, stderr=err, **kw)
    with open(os.path.join(ROOT, out), "rb") as f:
        return status, f.read(), err.text


class SameAsTheTool(unittest.TestCase):
    def test_lines_and_status_match_the_tools(self):
        cases = [
            ("recursive", ["--recursive", "top"]),
            ("one folder, a file named, options", ["--peaks", "3", "--weighting", "A", "top/", "single.wav"]),
            ("files named only, one an empty name", ["single.wav", "", "top/sub/empty.wav"]),
            ("one input that fails", ["top/sub/empty.wav"]),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                status, lines = local(arguments, "local.jsonl")
                got_status, got, _ = on_cluster(arguments, "cluster.jsonl")
                self.assertEqual(got, lines)
                self.assertEqual(got_status, status)
        self.assertEqual(len(local(["--recursive", "top"], "local.jsonl")[1].splitlines()), 197)

    def test_a_worker_killed_mid_run_changes_nothing(self):
        # The tool's stand-in kills its worker process the first time it
        # is given one file in the middle of the run; the cluster runs that
        # worker's tasks again elsewhere.
        marker = os.path.join(ROOT, "killed")
        killer = os.path.join(ROOT, "killer.sh")
        with open(killer, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$*\" in *top/sub/Tone101.wav*)\n"
                    f"  if [ ! -e '{marker}' ]; then touch '{marker}'; kill -9 $PPID; exit 1; fi;;\n"
                    "esac\n"
                    f"exec '{TOOL}' \"$@\"\n")
        os.chmod(killer, 0o755)
        status, lines = local(["--recursive", "top"], "local.jsonl")
        got_status, got, err = on_cluster(["--recursive", "top"], "cluster.jsonl", tool=killer, per_task=2)
        self.assertTrue(os.path.exists(marker), err)
        self.assertEqual(got, lines)
        self.assertEqual(got_status, status)


class Refused(unittest.TestCase):
    def test_usage_errors_and_failed_runs_write_nothing(self):
        out = os.path.join(ROOT, "kept.jsonl")
        cases = [
            ("an option of the tool's outputs", ["--svg", "{stem}.svg", "top", "--json-lines", out], 2, "--svg"),
            ("an unknown option", ["--bogus", "top", "--json-lines", out], 2, "unknown option --bogus"),
            ("no --json-lines", ["top"], 2, "--json-lines OUT is needed"),
            ("standard input", ["-", "--json-lines", out], 2, "standard input"),
            ("no file", ["--json-lines", out], 2, "no FILE"),
            ("the output is an input", ["single.wav", "--json-lines", "single.wav"], 2, "input file itself"),
            ("a value the tool refuses", ["--size", "100", "top", "--json-lines", out], 2, "power of two"),
            ("a value the tool refuses, one input", ["--size", "100", "single.wav", "--json-lines", out], 2,
             "power of two"),
            ("no tool on the workers", ["top", "--json-lines", out], 1, "cannot run"),
        ]
        for name, arguments, want, message in cases:
            with self.subTest(name):
                with open(out, "w") as f:
                    f.write("before\n")
                err = Quiet()
                tool = os.path.join(ROOT, "no-such-tool") if want == 1 else None
                status = batch.run(CLIENT, arguments, cwd=ROOT, stderr=err, tool=tool)
                self.assertEqual(status, want)
                self.assertIn(message, err.text)
                with open(out) as f:
                    self.assertEqual(f.read(), "before\n")
        self.assertEqual(sorted(n for n in os.listdir(ROOT) if n.startswith(".kept")), [])


class CommandLine(unittest.TestCase):
    def test_the_module_against_a_scheduler_address(self):
        _, lines = local(["--recursive", "top"], "local.jsonl")
        env = dict(os.environ, PYTHONPATH=HERE)
        base = [sys.executable, "-m", "wavefft.batch", "--scheduler", CLUSTER.scheduler_address, "--recursive", "top"]
        done = subprocess.run([*base, "--json-lines", "-"], cwd=ROOT, env=env, capture_output=True)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, lines)
        self.assertIn(b"196 read, 1 failed, 2 skipped (not audio)", done.stderr)
        done = subprocess.run(base[:3] + ["top", "--json-lines", "-"], cwd=ROOT, env=env, capture_output=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"--scheduler ADDRESS is needed", done.stderr)


if __name__ == "__main__":
    unittest.main()
