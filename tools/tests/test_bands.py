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


if __name__ == "__main__":
    unittest.main()
