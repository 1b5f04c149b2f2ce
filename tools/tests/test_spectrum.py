"""wavefft-spectrum end to end: files of known tones, the error paths, the plot.

The tool is named by the environment variable WAVEFFT_SPECTRUM.
"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import make_wave  # noqa: E402

TOOL = os.environ.get("WAVEFFT_SPECTRUM", "wavefft-spectrum")
PEAK = re.compile(r"^\s+(\d+\.\d+) Hz\s+(-?\d+\.\d) dB$")
FORMAT = re.compile(r"^format    PCM, (\d+) channels?, (\d+) Hz, (\d+) bits, [\d.]+ s \((\d+) frames\)$")


def run(*args):
    r = subprocess.run([TOOL, *args], capture_output=True)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8", "replace")


def peaks(stdout):
    return [(float(m[1]), float(m[2])) for m in map(PEAK.match, stdout.splitlines()) if m]


def two_halves(rate, bits, first, second):
    """One second of the tone `first`, then one second of `second`."""
    a = make_wave.make_wave(rate, bits, 1, 1.0, [first])[44:]
    b = make_wave.make_wave(rate, bits, 1, 1.0, [second])[44:]
    return make_wave.wave_header(rate, bits, 1, len(a) + len(b)) + a + b


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class Tones(Files):
    # (file: rate, bits, channels, seconds, tones, noise dBFS), tool options,
    # the expected peaks (Hz, dBFS) strongest first, frequencies that must not show.
    CASES = [
        ("8-bit mono", (8000, 8, 1, 1.0, [(1000, -6, None)], None), [], [(1000, -6)], []),
        ("16-bit stereo mixed", (44100, 16, 2, 1.5, [(440, -6, 1), (3000, -12, 2)], -70), [],
         [(440, -12), (3000, -18)], []),
        ("16-bit stereo, second channel", (44100, 16, 2, 1.5, [(440, -6, 1), (3000, -12, 2)], -70),
         ["--channel", "2"], [(3000, -12)], [440]),
        ("24-bit stereo, first channel, largest size",
         (48000, 24, 2, 2.0, [(15000.5, -3, 1), (100, -20, 1), (7000, -6, 2)], None),
         ["--channel", "1", "--size", "65536"], [(15000.5, -3), (100, -20)], [7000]),
        ("32-bit stereo", (96000, 32, 2, 0.5, [(20000, -1, None), (1234.5, -40, None)], -90),
         ["--size", "1024"], [(20000, -1), (1234.5, -40)], []),
        # 44 samples padded to 64: the level drops by the part of the window's
        # weight that covers zeros.
        ("smallest size, file shorter than a window", (22050, 16, 1, 0.002, [(5000, -3, None)], None),
         ["--size", "64"], [(5000, -3 + 20 * math.log10(
             sum(0.5 - 0.5 * math.cos(2 * math.pi * t / 64) for t in range(44)) / 32))], []),
    ]

    def test_peaks_within_one_bin(self):
        for name, (rate, bits, channels, seconds, tones, noise), args, expected, absent in self.CASES:
            with self.subTest(name):
                path = self.write("tones.wav", make_wave.make_wave(
                    rate, bits, channels, seconds, tones, noise))
                rc, out, err = run(*args, path)
                self.assertEqual((rc, err), (0, ""), out)
                fmt = next(filter(None, map(FORMAT.match, out.splitlines())))
                self.assertEqual(tuple(map(int, fmt.groups())),
                                 (channels, rate, bits, round(seconds * rate)))
                size = int(args[args.index("--size") + 1]) if "--size" in args else 4096
                bin_hz = rate / size
                found = peaks(out)
                self.assertGreaterEqual(len(found), len(expected), out)
                for (f, level), (want_f, want_level) in zip(found, expected):
                    self.assertLessEqual(abs(f - want_f), bin_hz, out)
                    self.assertLessEqual(abs(level - want_level), 1.0, out)
                for f in absent:
                    self.assertFalse(any(abs(p - f) <= 2 * bin_hz for p, _ in found), out)

    def test_at_picks_one_window(self):
        path = self.write("halves.wav", two_halves(16000, 16, (500, -6, None), (2000, -6, None)))
        for args, want, not_there in [
            (["--at", "0.2"], 500, 2000),
            (["--at", "1.5"], 2000, 500),
            # Past the last full window: the window is padded with zeros.
            (["--at", "1.9", "--size", "8192"], 2000, 500),
        ]:
            with self.subTest(args):
                rc, out, _ = run(*args, path)
                self.assertEqual(rc, 0, out)
                found = [f for f, _ in peaks(out)]
                self.assertLess(abs(found[0] - want), 16000 / 4096 * 2, out)
                self.assertFalse(any(abs(f - not_there) < 50 for f in found), out)
        rc, out, _ = run(path)
        self.assertEqual(sorted(round(f, -2) for f, _ in peaks(out)[:2]), [500, 2000], out)

    def test_data_ends_at_the_chunk_or_the_file(self):
        wave = make_wave.make_wave(8000, 16, 1, 1.0, [(1000, -6, None)])
        data = wave[44:]
        cases = [
            # A chunk after the data is not read as samples.
            ("trailing chunk", wave + b"LIST" + struct.pack("<I", 400) + b"\x7f" * 400, 8000, False),
            # A size field that claims more than the file holds: the file's end counts.
            ("cut short", make_wave.wave_header(8000, 16, 1, len(data) * 2) + data, 8000, True),
        ]
        for name, image, frames, note in cases:
            with self.subTest(name):
                rc, out, _ = run(self.write("f.wav", image))
                self.assertEqual(rc, 0, out)
                self.assertIn(f"({frames} frames)", out)
                self.assertEqual("the file holds fewer" in out, note, out)
                self.assertLess(abs(peaks(out)[0][0] - 1000), 8000 / 4096, out)

    def test_bundled_sample_without_argument(self):
        rc, out, err = run()
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("2 channels, 44100 Hz, 16 bits, 2.000 s", out)
        self.assertEqual(sorted(round(f) for f, _ in peaks(out)[:4]), [220, 440, 1250, 5000], out)


def riff(fmt_chunk, rest=b""):
    return b"RIFF" + struct.pack("<I", 4 + len(fmt_chunk) + len(rest)) + b"WAVE" + fmt_chunk + rest


def fmt(tag, channels, rate, bits, align, size=16, extra=b""):
    return b"fmt " + struct.pack("<IHHIIHH", size, tag, channels, rate, rate * align, align, bits) + extra


class Errors(Files):
    def test_files_it_cannot_use(self):
        ok = make_wave.make_wave(8000, 16, 2, 0.1, [(440, -6, None)])
        cases = [
            # (name, file bytes or None for a missing file, exit status, text on stderr)
            ("missing", None, 1, "Wave - Fehler!: Datei konnte nicht geöffnet werden."),
            ("empty", b"", 1, "Wave - Fehler!: Format der Wavedatei stimmt nicht."),
            ("not wave", b"RIFF\0\0\0\0AVI LIST", 1, "Wave - Fehler!: Dateiformat ist nicht Wave."),
            ("format chunk of 18 bytes", riff(fmt(1, 1, 8000, 16, 2, 18, b"\0\0"), b"data\4\0\0\0\1\0\2\0"),
             1, "Wave - Fehler!: Datenbereich in der Datei konnte nicht gefunden werden."),
            ("float samples", riff(fmt(3, 1, 8000, 32, 4), b"data\0\0\0\0"), 1,
             "32-bit float samples (format tag 3) cannot be converted"),
            ("12-bit samples", riff(fmt(1, 1, 8000, 12, 2), b"data\2\0\0\0\0\0"), 1,
             "12-bit samples cannot be converted"),
            ("frame size wrong", riff(fmt(1, 2, 8000, 16, 2), b"data\0\0\0\0"), 1,
             "frames of 2 bytes do not match 2 channels of 16 bits"),
            ("no samples", make_wave.wave_header(8000, 16, 1, 0), 1, "the file holds no samples"),
            ("channel 3 of 2", ok, 2, "--channel 3: the file has 2 channels"),
            ("--at past the end", ok, 2, "--at 0.5 is past the end of the file (0.100 s)"),
        ]
        for name, data, status, text in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "missing.wav") if data is None else self.write("f.wav", data)
                args = {"channel 3 of 2": ["--channel", "3"], "--at past the end": ["--at", "0.5"]}.get(name, [])
                rc, out, err = run(*args, path)
                self.assertEqual(rc, status, err)
                self.assertIn(text, err)
                self.assertEqual(status == 2, "usage:" in err, err)

    def test_usage_errors(self):
        for args in [["--size", "100"], ["--size", "32"], ["--size", "131072"], ["--size"],
                     ["--channel", "0"], ["--at", "-1"], ["--at", "soon"], ["--peaks", "0"],
                     ["--bogus"], ["a.wav", "b.wav"], ["--svg="]]:
            with self.subTest(args):
                rc, out, err = run(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertRegex(err, r"^wavefft-spectrum: .+\nusage: wavefft-spectrum ")


class Svg(Files):
    def test_plot_is_well_formed_and_marks_the_peaks(self):
        wav = self.write("tones.wav", make_wave.make_wave(44100, 16, 1, 1.0,
                                                          [(100, -6, None), (9000, -30, None)], -80))
        # A name with markup characters and a byte that is not UTF-8 still
        # gives well-formed XML.
        odd = os.path.join(os.fsencode(self.dir), b"a&b<c>\xff.wav")
        shutil.copy(wav, odd)
        svg = os.path.join(self.dir, "plot.svg")
        for source in (wav, odd):
            with self.subTest(source):
                r = subprocess.run([TOOL, "--svg", svg, source], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                listed = peaks(r.stdout.decode("utf-8", "replace"))
                root = ET.parse(svg).getroot()
                ns = "{http://www.w3.org/2000/svg}"
                self.assertEqual(root.tag, ns + "svg")
                texts = ["".join(t.itertext()) for t in root.iter(ns + "text")]
                self.assertEqual(len(root.findall(f".//{ns}g[@class='peaks']/{ns}circle")), len(listed))
                # Each listed peak is labelled with the same numbers.
                self.assertEqual([round(f) for f, _ in listed[:2]], [100, 9000])
                for f, level in listed:
                    label = (f"{f:.1f} Hz" if f < 1000 else f"{f:.0f} Hz") + f"{level:.1f} dB"
                    self.assertIn(label, texts)
                for tick in ("100", "1k", "10k", "-20"):
                    self.assertIn(tick, texts)
                if shutil.which("xmllint"):
                    subprocess.run(["xmllint", "--noout", svg], check=True)

    def test_unwritable_plot(self):
        wav = self.write("tones.wav", make_wave.make_wave(8000, 16, 1, 0.1, [(440, -6, None)]))
        rc, _, err = run("--svg", os.path.join(self.dir, "no", "such", "dir.svg"), wav)
        self.assertEqual(rc, 1)
        self.assertIn("cannot write", err)


if __name__ == "__main__":
    unittest.main()
