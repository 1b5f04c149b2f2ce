"""--measure against files made here in numpy: a tone with its 2nd and 3rd
harmonics and white noise, a dithered 16-bit sine, and a numpy peer that
computes the same definitions from the tool's own JSON spectrum."""
import json
import math
import os
import sys
import unittest

import numpy as np

from tool_support import Dir, run  # noqa: F401  (puts tools/ on the path)
from make_wave import wave_header

RATE = 64000  # 1 kHz falls on a bin centre of every size from 64 to 65536


def write_wave(path, x, bits):
    """Mono WAVE of the samples x: 16- or 24-bit PCM, or 32-bit float (bits 'float')."""
    if bits == "float":
        data = x.astype("<f4").tobytes()
        header = wave_header(RATE, 32, 1, len(data), fmt_tag=3)
    else:
        full = 1 << (bits - 1)
        q = np.clip(np.round(x * full), -full, full - 1).astype("<i4")
        data = np.frombuffer(q.tobytes(), np.uint8).reshape(-1, 4)[:, :bits // 8].tobytes()
        header = wave_header(RATE, bits, 1, len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def tone(seconds, level_db, harmonics=(), noise_rms_db=None, seed=1):
    """A 1 kHz sine of peak level_db dBFS, harmonics (number, dB to the fundamental)
    and Gaussian white noise of RMS noise_rms_db dB of 1."""
    n = np.arange(int(seconds * RATE))
    a = 10 ** (level_db / 20)
    x = a * np.sin(2 * np.pi * 1000 * n / RATE)
    for h, db in harmonics:
        x += a * 10 ** (db / 20) * np.sin(2 * np.pi * 1000 * h * n / RATE)
    if noise_rms_db is not None:
        x += 10 ** (noise_rms_db / 20) * np.random.default_rng(seed).standard_normal(len(n))
    return x


def periodic_hann(n):
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


WINDOWS = {"hann": (periodic_hann, 2), "rect": (np.ones, 1)}


def mean_spectrum(x, window, size):
    """The mean calibrated power of the half-overlapping windows of x, numpy's
    FFT: |X[k]|^2 * 4 / (sum w + |W(2k / size)|)^2, a sine's images at +-f."""
    w = WINDOWS[window][0](size)
    n = np.arange(size)
    k = np.arange(size // 2 + 1)
    image = np.abs(np.exp(-2j * np.pi * np.outer(2 * k / size, n)) @ w)
    scale = 4 / (w.sum() + image) ** 2
    starts = range(0, len(x) - size + 1, size // 2)
    power = np.mean([np.abs(np.fft.rfft(x[s:s + size] * w)) ** 2 for s in starts], axis=0)
    return power * scale


def peer(doc, lo, hi, power=None):
    """The definitions of docs/spectrum.md on the JSON spectrum, or on `power`,
    the calibrated power of bins 0 .. N/2."""
    size = doc["settings"]["size"]
    rate = doc["format"]["sample_rate"]
    make, half = WINDOWS[doc["settings"]["window"]]
    w = make(size)
    enbw = size * np.sum(w ** 2) / np.sum(w) ** 2
    freq = np.array(doc["spectrum"]["frequency"])
    if power is None:
        level = np.array(doc["spectrum"]["level"])
        power = np.where(level <= -300, 0.0, 10 ** (level / 10))
    bin_hz = rate / size
    owner = np.zeros(len(power), int)

    def claim(centre, who):
        k = np.arange(len(power))
        mine = (np.abs(k - centre) <= half) & (owner == 0)
        owner[mine] = who
        return power[mine].sum() / enbw

    claim(0, 1)
    f0 = doc["peaks"][0]["frequency"]
    p1 = claim(f0 / bin_hz, 2)
    harm = sum(claim(h * f0 / bin_hz, 3) for h in range(2, 11) if h * f0 < rate / 2)
    band = (freq >= min(lo, rate / 2)) & (freq <= min(hi, rate / 2))
    free = band & (owner == 0)
    noise = power[free].sum() / enbw
    alln = power[band & ((owner == 0) | (owner == 3))].sum() / enbw
    sinad = 10 * np.log10(p1 / alln)
    return {"thd_db": 10 * np.log10(harm / p1), "thd_percent": 100 * np.sqrt(harm / p1),
            "thd_n_db": -sinad, "sinad_db": sinad,
            "snr_db": 10 * np.log10(p1 * free.sum() / (noise * band.sum())),
            "enob": (sinad - 10 * np.log10(p1) - 1.76) / 6.02,
            "noise_density_db_per_hz": 10 * np.log10(noise / (free.sum() * bin_hz))}


class Measure(Dir):
    def measure(self, x, bits, *args):
        path = self.path("in.wav")
        write_wave(path, x, bits)
        doc = json.loads(self.tool(path, "--measure", "--json", "-", *args))
        self.assertEqual(len(doc["measurements"]), 1)
        return doc, doc["measurements"][0]

    def test_distortion_and_noise(self):
        # THD of harmonics at -60 and -70 dB: 10 log10(1e-6 + 1e-7); SNR: the
        # fundamental's power a^2/2 over the noise's in 20 Hz .. 20 kHz.
        x = tone(4, -1, harmonics=((2, -60), (3, -70)), noise_rms_db=-100)
        thd = 10 * math.log10(1e-6 + 1e-7)
        snr = 10 * math.log10((10 ** (-1 / 10) / 2) / (1e-10 * (20000 - 20) / (RATE / 2)))
        for bits in (24, "float"):
            with self.subTest(bits=bits):
                _, m = self.measure(x, bits)
                self.assertAlmostEqual(m["fundamental"]["frequency"], 1000, delta=0.01)
                self.assertAlmostEqual(m["fundamental"]["level"], -1, delta=0.01)
                self.assertAlmostEqual(m["thd_db"], thd, delta=0.05)
                self.assertAlmostEqual(m["thd_percent"], 100 * 10 ** (thd / 20), delta=0.001)
                self.assertAlmostEqual(m["snr_db"], snr, delta=0.3)
                self.assertIsNone(m["channel"])

    def test_dithered_16_bits(self):
        # Rounding (q^2/12) and TPDF dither (2 q^2/12) over the whole band:
        # SINAD 10 log10((a^2/2) / (q^2/4)) = 92.3 dB, 93.3 dB to full scale.
        q = 2.0 ** -15
        x = tone(4, -1)
        rng = np.random.default_rng(2)
        x += (rng.random(len(x)) - rng.random(len(x))) * q
        sinad = 10 * math.log10((10 ** (-1 / 10) / 2) / (q * q / 4))
        _, m = self.measure(x, 16, "--band", "0:100000")
        self.assertAlmostEqual(m["sinad_db"], sinad, delta=0.5)
        self.assertAlmostEqual(m["enob"], 15.2, delta=0.1)

    def test_peer(self):
        x = tone(2, -3, harmonics=((2, -50), (5, -66)), noise_rms_db=-90)
        cases = [("hann", 4096, (), 20, 20000), ("rect", 2048, (), 20, 20000),
                 ("hann", 8192, ("--band", "100:5000"), 100, 5000), ("hann", 1024, ("--channel", "1"), 20, 20000),
                 ("hann", 4096, ("--weighting", "A"), 20, 20000)]  # the weighted spectrum is measured
        for window, size, extra, lo, hi in cases:
            with self.subTest(window=window, size=size, extra=extra):
                doc, m = self.measure(x, 24, "--window", window, "--size", str(size), *extra)
                want = peer(doc, lo, hi)
                for key, value in want.items():
                    self.assertAlmostEqual(m[key], value, delta=0.01 if key != "enob" else 0.002, msg=key)

    def test_peer_from_the_samples(self):
        # The same definitions on numpy's mean spectrum of the float samples.
        x = tone(2, -3, harmonics=((2, -50), (5, -66)), noise_rms_db=-90).astype(np.float32)
        for window, size in (("hann", 4096), ("rect", 1024)):
            with self.subTest(window=window, size=size):
                doc, m = self.measure(x, "float", "--window", window, "--size", str(size))
                want = peer(doc, 20, 20000, mean_spectrum(x.astype(float), window, size))
                for key, value in want.items():
                    self.assertAlmostEqual(m[key], value, delta=0.01 if key != "enob" else 0.002, msg=key)

    def test_report_and_absence(self):
        path = self.path("in.wav")
        write_wave(path, tone(1, -1, harmonics=((2, -60),)), 24)
        out = self.tool(path, "--measure")
        self.assertIn("THD 0.1000 % (-60.00 dB)", out)
        self.assertNotIn("measure", self.tool(path))
        doc = json.loads(self.tool(path, "--json", "-"))
        self.assertNotIn("measurements", doc)
        write_wave(path, np.zeros(RATE), 16)
        doc = json.loads(self.tool(path, "--measure", "--json", "-"))
        self.assertEqual(doc["measurements"], [])

    def test_each_channel_on_its_own(self):
        # Two channels of other distortion: with --channels separate each is
        # measured as --channel K measures it alone; mixed, one object.
        left = tone(2, -1, harmonics=((2, -60),))
        right = tone(2, -20, harmonics=((3, -40),), noise_rms_db=-90)
        q = np.round(np.stack([left, right], axis=1) * (1 << 23)).astype("<i4")
        data = np.frombuffer(q.tobytes(), np.uint8).reshape(-1, 4)[:, :3].tobytes()
        path = self.path("stereo.wav")
        with open(path, "wb") as f:
            f.write(wave_header(RATE, 24, 2, len(data)) + data)
        both = json.loads(self.tool(path, "--measure", "--channels", "separate", "--json", "-"))["measurements"]
        self.assertEqual([m["channel"] for m in both], [1, 2])
        for m in both:
            alone = json.loads(self.tool(path, "--measure", "--channel", m["channel"], "--json", "-"))
            self.assertEqual(m, alone["measurements"][0])
        self.assertAlmostEqual(both[0]["thd_db"], -60, delta=0.05)
        self.assertAlmostEqual(both[1]["thd_db"], -40, delta=0.05)
        mixed = json.loads(self.tool(path, "--measure", "--json", "-"))["measurements"]
        self.assertEqual([m["channel"] for m in mixed], [None])
        self.assertIn("measure   channel 2: fundamental 1000.00 Hz at -20.00 dBFS",
                      self.tool(path, "--measure", "--channels", "separate"))


if __name__ == "__main__":
    unittest.main()
