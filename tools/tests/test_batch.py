"""Many inputs in one run: folders, a bad file among good ones, the numbers
the same on any number of threads, output names made from patterns, JSON
Lines, the overlay, the long-term spectral average and the progress line."""
import filecmp
import json
import os
import pty
import subprocess
import unittest
import xml.etree.ElementTree as ET

import numpy as np

from tool_support import TOOL, Dir, run  # also puts tools/ on the path
import make_wave  # noqa: E402
from test_plots import brightness, read_png, spectrogram  # noqa: E402
from test_spectrum import write_float  # noqa: E402

RATE = 8000


class Batch(Dir):
    def setUp(self):
        super().setUp()
        # Three tones in a folder, a subfolder with a fourth, and files that are not audio.
        os.makedirs(self.path("d/sub"))
        self.tones = {"a.wav": 500, "b.wav": 1000, "c.wav": 2000, "sub/d.wav": 3000}
        for name, hz in self.tones.items():
            with open(self.path("d/" + name), "wb") as f:
                f.write(make_wave.make_wave(RATE, 16, 1, 0.5, [(hz, -6, None)], -80))
        for name, text in [("notes.txt", b"takes 1-3\n"), ("broken.wav", b"RIFF\x04\x00\x00\x00WAVE")]:
            with open(self.path("d/" + name), "wb") as f:
                f.write(text)

    def test_folders_and_a_bad_file_among_good_ones(self):
        d = self.path("d")
        missing = self.path("missing.wav")
        cases = [
            # arguments, files reported in order, exit status, summary
            ([d], ["a.wav", "b.wav", "c.wav"], 0, "5 inputs: 3 read, 0 failed, 2 skipped (not audio)"),
            (["--recursive", d], ["a.wav", "b.wav", "c.wav", "d.wav"], 0,
             "6 inputs: 4 read, 0 failed, 2 skipped (not audio)"),
            ([d + "/a.wav", missing, d + "/notes.txt", d + "/c.wav"], ["a.wav", "c.wav"], 1,
             "4 inputs: 2 read, 2 failed"),
            (["--skip-non-audio", d + "/notes.txt", d + "/b.wav"], ["b.wav"], 0,
             "2 inputs: 1 read, 0 failed, 1 skipped (not audio)"),
        ]
        for args, files, status, summary in cases:
            with self.subTest(args):
                rc, out, err = run("--peaks", "1", *args)
                self.assertEqual(rc, status, err)
                blocks = out.split("\n\n")
                self.assertEqual(blocks[-1], summary + "\n")
                self.assertEqual([os.path.basename(b.splitlines()[0].split()[1]) for b in blocks[:-1]], files)
                for block, name in zip(blocks, files):
                    hz = self.tones[name if name != "d.wav" else "sub/d.wav"]
                    self.assertIn(f"{hz:.2f} Hz    -6.0 dB", block)
                if status:
                    self.assertIn(f"cannot open '{missing}': No such file or directory", err)
                    self.assertIn("notes.txt': not an audio format", err)

    def test_usage_errors_come_before_anything_is_read(self):
        d = self.path("d")
        for args, message in [
            (["--svg", "x.svg", d], "--svg 'x.svg' would be written by each of 5 inputs"),
            (["--json", "x.json", d], "--json 'x.json' would be written by each of 5 inputs"),
            (["--svg", "p/{dir}.svg", d], "both name"),
            (["--json", "{dir}/{stem}.wav", d], "is the input file itself"),
            (["--json", "{dir}/b.wav", d + "/a.wav"], "an audio file, as its output"),
            (["--overlay", "o.svg", "--reference", self.path("e.wav"), d], "--reference"),
            (["--reference", d + "/a.wav", d], "--reference needs --overlay"),
            (["--ltsa-slice", "1", d], "--ltsa-slice needs --ltsa"),
        ]:
            with self.subTest(args):
                rc, out, err = run(*args, cwd=self.dir)
                self.assertEqual((rc, out), (2, ""), err)
                self.assertIn(message, err)
                self.assertEqual(sorted(os.listdir(self.dir)), ["d"])

    def test_every_output_is_the_same_on_any_number_of_threads(self):
        # A long file split among the threads and many files side by side.
        x = np.random.default_rng(1).normal(0, 0.1, RATE * 60) + 0.5 * np.sin(2 * np.pi * 1234.5 * np.arange(RATE * 60) / RATE)
        write_float(self.path("d/long.wav"), RATE, x)
        outputs = {}
        for jobs in (1, 2, 5):
            out = self.path(f"j{jobs}")
            self.tool("--recursive", "--jobs", jobs, self.path("d"), "--size", "1024", "--bands", "3", "--measure",
                      "--json", out + "/{stem}.json", "--svg", out + "/{stem}.svg", "--spectrogram", out + "/{stem}.png",
                      "--csv", out + "/all.csv", "--json-lines", out + "/all.jsonl", "--overlay", out + "/o.svg",
                      "--ltsa", out + "/l.png", "--ltsa-slice", "10")
            outputs[jobs] = out
        names = sorted(os.listdir(outputs[1]))
        self.assertEqual(len(names), 5 * 3 + 4)
        for jobs in (2, 5):
            with self.subTest(jobs=jobs):
                self.assertEqual(sorted(os.listdir(outputs[jobs])), names)
                _, mismatch, errors = filecmp.cmpfiles(outputs[1], outputs[jobs], names, shallow=False)
                self.assertEqual((mismatch, errors), ([], []))

    def test_json_lines_and_one_csv_of_every_input(self):
        d = self.path("d")
        rc, out, err = run("--recursive", d, self.path("missing.wav"), "--json-lines", "-", "--csv", self.path("all.csv"))
        self.assertEqual(rc, 1, err)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([os.path.basename(doc["file"]) for doc in lines],
                         ["a.wav", "b.wav", "c.wav", "d.wav", "missing.wav"])
        self.assertEqual([round(doc["peaks"][0]["frequency"]) for doc in lines[:4]], [500, 1000, 2000, 3000])
        self.assertEqual(lines[-1]["schema_version"], lines[0]["schema_version"])
        self.assertIn("No such file or directory", lines[-1]["error"])
        # Each object is the one --json writes for that file alone.
        alone = json.loads(self.tool("--json", "-", d + "/b.wav"))
        self.assertEqual(lines[1], alone)
        with open(self.path("all.csv")) as f:
            rows = f.read().splitlines()
        self.assertEqual(rows[0], "file,frequency_hz,level_db")
        self.assertEqual(len(rows), 1 + 4 * 2049)
        self.assertEqual(rows[1 + 2049].split(",")[0], d + "/b.wav")

    def test_overlay_names_each_input_and_draws_against_a_reference(self):
        d = self.path("d")
        for extra, flat in [([], None), (["--reference", d + "/b.wav"], "b.wav")]:
            with self.subTest(extra):
                svg = self.path("o.svg")
                self.tool(d, "--overlay", svg, *extra)
                text = ET.parse(svg).getroot()
                words = " ".join(t.text or "" for t in text.iter("{http://www.w3.org/2000/svg}text"))
                for name in ("a.wav", "b.wav", "c.wav"):
                    self.assertIn(name, words)
                if flat:
                    self.assertIn(f"dB re {flat}", words)

    def test_the_long_term_average_shows_each_file_as_a_band(self):
        png = self.path("l.png")
        self.tool(self.path("d"), "--ltsa", png, "--image-size", "300x400")
        pixels = read_png(png)
        area = spectrogram(pixels)
        rows, columns = area.shape[:2]
        for i, hz in enumerate([500, 1000, 2000]):
            brightest = int(np.argmax(brightness(area[:, int((i + 0.5) * columns / 3)])))
            self.assertAlmostEqual(brightest / (rows - 1) * RATE / 2, hz, delta=RATE / 2 / rows * 3)

    def test_progress_only_on_a_terminal(self):
        # Many inputs make work of more than a second; on a terminal the
        # progress line goes to standard error only, and never with --quiet.
        for i in range(60):
            with open(self.path(f"d/sub/t{i}.wav"), "wb") as f:
                f.write(make_wave.make_wave(RATE, 16, 1, 4.0, [(100 + i, -6, None)], -60))
        args = [TOOL, "--recursive", "--jobs", "1", "--size", "65536", self.path("d"), "--json-lines", self.path("x")]
        for quiet, shown in [([], True), (["--quiet"], False)]:
            with self.subTest(quiet=quiet):
                primary, secondary = pty.openpty()
                r = subprocess.run(args + quiet, stdout=subprocess.PIPE, stderr=secondary)
                os.close(secondary)
                err = b""
                try:
                    while chunk := os.read(primary, 4096):
                        err += chunk
                except OSError:
                    pass
                os.close(primary)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(b" files, " in err, shown, err)
                self.assertNotIn(b" files, ", r.stdout)
        rc, out, err = run(*args[1:])
        self.assertEqual((rc, " files, " in err), (0, False))


if __name__ == "__main__":
    unittest.main()
