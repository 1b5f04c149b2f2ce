"""The spectrum tool's frequency weightings and fractional-octave bands, end to
end against numpy on the same samples.

The tool is named by WAVEFFT_SPECTRUM. Needs numpy and scipy (Debian's
/usr/bin/python3 has both).
"""

import json
import math
import unittest
import xml.etree.ElementTree as ET

import numpy as np

from tool_support import Dir, run
from test_spectrum import window, write_float

SIZE = 65536


def bin_centre_tone(f, seconds=2.0):
    """A rate near 48 kHz and the bin of a SIZE-point transform whose centre
    lies nearest `f`: (rate, bin frequency)."""
    best = None
    for k in range(max(1, int(f * SIZE / 52000)), int(f * SIZE / 44000) + 2):
        rate = round(f * SIZE / k)
        fk = k * rate / SIZE
        if best is None or abs(fk - f) < abs(best[1] - f):
            best = (rate, fk)
    return best


class Weighting(Dir):
    # IEC 61672-1's rounded table at its base-10 frequencies.
    TABLE = [
        ("A", 10 ** 1.5, -39.4),
        ("A", 100.0, -19.1),
        ("A", 1000.0, 0.0),
        ("A", 10 ** 3.6, 1.0),
        ("A", 10000.0, -2.5),
        ("C", 10 ** 1.5, -3.0),
        ("C", 10000.0, -4.4),
        ("Z", 10 ** 1.5, 0.0),
        ("Z", 10000.0, 0.0),
    ]

    def test_table(self):
        for name, f, gain in self.TABLE:
            with self.subTest(weighting=name, frequency=f):
                rate, fk = bin_centre_tone(f)
                n = np.arange(int(2 * rate))
                path = write_float(self.path(f"{name}{f:.0f}.wav"), rate, 0.1 * np.sin(2 * np.pi * fk / rate * n))
                code, out, err = run("--json", "-", "--size", SIZE, "--weighting", name, path)
                self.assertEqual(code, 0, err)
                doc = json.loads(out)
                self.assertEqual(doc["settings"]["weighting"], name)
                k = round(fk * SIZE / rate)
                self.assertAlmostEqual(doc["spectrum"]["level"][k], -20 + gain, delta=0.1)
                self.assertAlmostEqual(doc["peaks"][0]["frequency"], fk, delta=0.05)
                self.assertAlmostEqual(doc["peaks"][0]["level"], -20 + gain, delta=0.1)
                # Bin 0 reads the weighting's limit there, -inf held at the floor.
                if name != "Z":
                    self.assertEqual(doc["spectrum"]["level"][0], -300)

    def test_units(self):
        path = write_float(self.path("t.wav"), 48000, 0.5 * np.sin(2 * np.pi * 1000 / 48000 * np.arange(48000)))
        for name, unit in [("A", "dB(A) FS"), ("C", "dB(C) FS"), ("Z", None)]:
            with self.subTest(weighting=name):
                svg = self.path(f"{name}.svg")
                out = self.tool("--weighting", name, "--svg", svg, path)
                peaks = out.split("peaks", 1)[1].splitlines()
                label = [t.text for t in ET.parse(svg).iter("{http://www.w3.org/2000/svg}text")
                         if (t.text or "").startswith("level (")]
                if unit:
                    self.assertIn(f"({unit})", peaks[0])
                    self.assertTrue(peaks[1].endswith(unit), peaks[1])
                    self.assertEqual(label, [f"level ({unit})"])
                else:
                    self.assertTrue(peaks[1].endswith(" dB"), peaks[1])
                    self.assertEqual(label, ["level (dB full scale)"])

    def test_refused(self):
        path = write_float(self.path("t.wav"), 8000, np.zeros(100))
        for bad in ["B", "a", ""]:
            with self.subTest(weighting=bad):
                self.assertEqual(run("--weighting", bad, path)[0], 2)


def enbw(name, size):
    w = window(name, size)
    return size * np.sum(w ** 2) / np.sum(w) ** 2


def base10_bands(b, lo_hz, hi_hz):
    """IEC 61260-1's base-10 bands (centre, lower, upper) from the lowest whose
    upper edge is above lo_hz to the highest whose lower edge is below hi_hz."""
    g = 10 ** 0.3
    out = []
    for x in range(-400, 400):
        e = x / b if b % 2 else (2 * x + 1) / (2 * b)
        fm = 1000 * g ** e
        lower, upper = fm * g ** (-1 / (2 * b)), fm * g ** (1 / (2 * b))
        if upper > lo_hz and lower < hi_hz:
            out.append((fm, lower, upper))
    return out


def pink(n, rate, seed=3):
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1 / rate)
    spectrum[0] = 0
    spectrum[1:] /= np.sqrt(f[1:])
    x = np.fft.irfft(spectrum, n)
    return 0.05 * x / np.sqrt(np.mean(x ** 2))


class Bands(Dir):
    def bands(self, path, *args):
        code, out, err = run("--json", "-", *args, path)
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def test_band_powers_add_up_to_the_spectrum(self):
        rng = np.random.default_rng(1)
        for rate, size, name, b, weighting in [(48000, 4096, "hann", 3, "Z"), (44100, 1024, "blackman-harris", 1, "A"),
                                               (8000, 256, "flattop", 24, "C"), (96000, 8192, "rect", 6, "Z"),
                                               (48000, 2048, "hamming", 12, "A")]:
            with self.subTest(rate=rate, size=size, window=name, bands=b, weighting=weighting):
                n = np.arange(rate)
                x = 0.3 * np.sin(2 * np.pi * 997.3 / rate * n) + 0.01 * rng.standard_normal(rate)
                doc = self.bands(write_float(self.path("x.wav"), rate, x), "--size", size, "--window", name,
                                 "--bands", b, "--weighting", weighting)
                self.assertEqual(doc["settings"]["weighting"], weighting)
                want = base10_bands(b, rate / size, rate / 2)
                got = doc["bands"]
                self.assertEqual(len(got), len(want))
                for g, (fm, lower, upper) in zip(got, want):
                    self.assertAlmostEqual(g["centre"] / fm, 1, delta=1e-12)
                    self.assertAlmostEqual(g["lower"] / lower, 1, delta=1e-12)
                    self.assertAlmostEqual(g["upper"] / upper, 1, delta=1e-12)
                # The spectrum's power from the first band's lower edge to the
                # last one's upper edge, bins cut at the edges by their width.
                bin_hz = rate / size
                power = 10 ** (np.array(doc["spectrum"]["level"]) / 10)
                k = np.arange(len(power))
                lo = np.maximum(0, (k - 0.5) * bin_hz)
                hi = np.minimum(rate / 2, (k + 0.5) * bin_hz)
                inside = np.clip(np.minimum(hi, want[-1][2]) - np.maximum(lo, want[0][1]), 0, None) / (hi - lo)
                total = 10 * np.log10(np.sum(power * inside) / enbw(name, size))
                bands = 10 * np.log10(np.sum([10 ** (g["level"] / 10) for g in got]))
                self.assertAlmostEqual(bands, total, delta=0.01)

    def test_pink_noise_is_flat_in_third_octaves(self):
        rate = 48000
        path = write_float(self.path("pink.wav"), rate, pink(30 * rate, rate))
        doc = self.bands(path, "--size", 16384, "--bands", 3)
        levels = [g["level"] for g in doc["bands"] if 49 < g["centre"] < 10100]
        self.assertEqual(len(levels), 24)
        mean = 10 * np.log10(np.mean(10 ** (np.array(levels) / 10)))
        for level in levels:
            self.assertAlmostEqual(level, mean, delta=0.5)

    def test_a_tone_reads_its_level_in_its_band(self):
        # 1 kHz is the midband of the odd fractions' bands, an edge of the even
        # ones': there the tone is at the midband just above it.
        rate, n = 48000, np.arange(3 * 48000)
        for b in [1, 3, 6, 12, 24]:
            f = 1000 * 10 ** (0.3 / (2 * b)) if b % 2 == 0 else 1000.0
            path = write_float(self.path("t.wav"), rate, 0.1 * np.sin(2 * np.pi * f / rate * n))
            for name in ["hann", "hamming", "blackman-harris", "flattop", "rect"]:
                with self.subTest(window=name, bands=b):
                    doc = self.bands(path, "--size", SIZE, "--window", name, "--bands", b)
                    band = min(doc["bands"], key=lambda g: abs(g["centre"] - f))
                    self.assertAlmostEqual(band["centre"], f, delta=1e-9 * f)
                    self.assertAlmostEqual(band["level"], -20, delta=0.1)

    def test_csv_report_and_plot(self):
        n = np.arange(48000)
        path = write_float(self.path("t.wav"), 48000, 0.1 * np.sin(2 * np.pi * 1000 / 48000 * n))
        doc = self.bands(path, "--bands", 1)
        code, csv, err = run("--csv", "-", "--bands", 1, path)
        self.assertEqual(code, 0, err)
        rows = csv.splitlines()
        self.assertEqual(rows[0], "centre_hz,lower_hz,upper_hz,level_db")
        self.assertEqual([[float(v) for v in r.split(",")] for r in rows[1:]],
                         [[g["centre"], g["lower"], g["upper"], g["level"]] for g in doc["bands"]])
        svg = self.path("b.svg")
        out = self.tool("--bands", 1, "--weighting", "A", "--svg", svg, path)
        block = out.split("\nbands", 1)[1].splitlines()
        self.assertEqual(block[0].split(), ["centre", "level"])
        self.assertEqual(len(block) - 1 - ("svg" in block[-1]), len(doc["bands"]))
        self.assertTrue(block[1].endswith("dB(A) FS"), block[1])
        rects = [r for r in ET.parse(svg).iter("{http://www.w3.org/2000/svg}rect") if r.get("class") == "band"]
        self.assertEqual(len(rects), len(doc["bands"]))
        self.assertNotIn("bands", self.bands(path))
        # White noise: its bands stand far over its bins, and their bars stay
        # below the top of the plot.
        noise = write_float(self.path("n.wav"), 48000, 0.1 * np.random.default_rng(2).standard_normal(48000))
        self.tool("--bands", 3, "--svg", svg, noise)
        tree = ET.parse(svg)
        top = float(tree.find(".//{http://www.w3.org/2000/svg}clipPath/{http://www.w3.org/2000/svg}rect").get("y"))
        ys = [float(r.get("y")) for r in tree.iter("{http://www.w3.org/2000/svg}rect") if r.get("class") == "band"]
        self.assertGreater(min(ys), top + 1)

    def test_refused(self):
        path = write_float(self.path("t.wav"), 8000, np.zeros(100))
        for bad in ["2", "0", "third"]:
            with self.subTest(bands=bad):
                self.assertEqual(run("--bands", bad, path)[0], 2)


if __name__ == "__main__":
    unittest.main()
