"""wavefft-spectrum end to end, against a peer: ffmpeg decodes each file to
doubles and numpy's FFT computes the same windowed spectra.

The tool is named by WAVEFFT_SPECTRUM, its version by WAVEFFT_VERSION. Needs
numpy, sox and ffmpeg (Debian's /usr/bin/python3 has numpy).
"""

import json
import math
import os
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np
from scipy.signal import find_peaks

from tool_support import TOOL, Dir, run  # also puts tools/ on the path
import make_wave  # noqa: E402

# The cosine terms a0, a1, ... of each window: w[n] = sum (-1)^i a_i cos(2 pi i n / M).
WINDOWS = {
    "hann": [0.5, 0.5],
    "hamming": [0.54, 0.46],
    "blackman-harris": [0.35875, 0.48829, 0.14128, 0.01168],
    "flattop": [0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368],
    "rect": [1.0],
}




def tool_json(*args, stdin=None):
    rc, out, err = run("--json", "-", *args, stdin=stdin)
    if rc != 0:
        raise AssertionError(f"exit {rc}: {err}")
    return json.loads(out)


def decode(path):
    """All channels of a file as doubles, by ffmpeg: frames x channels."""
    channels = int(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels",
         "-of", "csv=p=0", path], capture_output=True, check=True, text=True).stdout)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f64le", "-c:a", "pcm_f64le", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, "<f8").reshape(-1, channels)


def window(name, m):
    x = 2 * np.pi * np.arange(m) / m
    return sum((-1) ** i * a * np.cos(i * x) for i, a in enumerate(WINDOWS[name]))


def peer_scales(w, size):
    """Per bin k, what turns |X[k]|^2 into A^2 for a sine of amplitude A at
    its strongest phase: its images at +k and -k add up through the window's
    transform 2k bins away, 4 / (W(0) + |W(2k)|)^2."""
    response = np.abs(np.fft.fft(w, size))
    return (2 / (w.sum() + response[(2 * np.arange(size // 2 + 1)) % size])) ** 2


def peer_levels(x, size=4096, name="hann"):
    """Mean power of the half-overlapping windows, or one window of the samples
    there are, calibrated so that a full-scale sine reads 0 dB."""
    if len(x) >= size:
        segments = np.lib.stride_tricks.sliding_window_view(x, size)[::size // 2]
    else:
        segments = x[np.newaxis, :]
    w = window(name, segments.shape[1]) if segments.shape[1] > 1 else np.ones(1)
    power = np.abs(np.fft.rfft(segments * w, size)) ** 2 * peer_scales(w, size)
    with np.errstate(divide="ignore"):
        return np.maximum(10 * np.log10(power.mean(axis=0)), -300.0)


def peer_peak(levels, rate, size, name="hann", m=None):
    """The strongest bin and the sine that explains it: the offset (on a fine
    grid) at which the window's own transform, summed directly, gives the
    stronger neighbour its ratio to the maximum; the level corrected by the
    window's response there."""
    m = m or size
    k = int(np.argmax(levels[1:-1])) + 1
    side = 1 if levels[k + 1] > levels[k - 1] else -1
    w = window(name, m)
    offsets = np.linspace(0, 0.5, 201)

    def response(bins):
        return np.abs(np.exp(-2j * np.pi * np.outer(bins, np.arange(m)) / size) @ w)

    with np.errstate(divide="ignore"):
        ratio_db = 20 * np.log10(response(1 - offsets) / response(offsets))
    offset = np.interp(levels[k + side] - levels[k], ratio_db, offsets)
    loss = 20 * np.log10(response([offset])[0] / w.sum())
    return (k + side * offset) * rate / size, levels[k] - loss


def write_float(path, rate, samples):
    """A mono 64-bit float WAVE file of exactly these samples."""
    data = np.asarray(samples, "<f8").tobytes()
    with open(path, "wb") as f:
        f.write(make_wave.wave_header(rate, 64, 1, len(data), fmt_tag=3) + data)
    return path


def sine(rate, seconds, freq, amplitude=1.0):
    return amplitude * np.sin(2 * np.pi * freq * np.arange(round(rate * seconds)) / rate)


def fmt18(src, dst):
    """The same file with an 18-byte format chunk (a zero cbSize appended)."""
    with open(src, "rb") as f:
        b = f.read()
    assert b[12:20] == b"fmt " + struct.pack("<I", 16)
    out = b[:16] + struct.pack("<I", 18) + b[20:36] + b"\0\0" + b[36:]
    with open(dst, "wb") as f:
        f.write(out[:4] + struct.pack("<I", len(out) - 8) + out[8:])


def sh(*args):
    args = list(map(str, args))
    if args[0] == "sox":
        args.insert(1, "-R")  # the same noise and dither on every run
    subprocess.run(args, check=True, capture_output=True)




class Formats(Dir):
    """Each layout, container and encoding gives the peer's spectrum."""

    # (name, how the file is made from the 16-bit stereo source: a command or a
    #  function of (src, dst)), file suffix, the tool's extra arguments,
    #  (encoding, channels), bytes among the first 64 that show the layout)
    CASES = [
        ("LIST chunk (ffmpeg)", ["ffmpeg", "-v", "error", "-y", "-i", "{src}", "-metadata", "title=t", "{dst}"], ".wav",
         [], ("PCM 16-bit", 2), b"LIST"),
        ("bext chunk", ["ffmpeg", "-v", "error", "-y", "-i", "{src}", "-write_bext", "1", "{dst}"], ".wav",
         ["--channel", "2"], ("PCM 16-bit", 2), b"bext"),
        ("extensible 24-bit", ["sox", "{src}", "-b", "24", "{dst}"], ".wav", ["--channel", "1"], ("PCM 24-bit", 2),
         b"RIFF"),
        ("extensible 6 channels", ["sox", "{src}", "{dst}", "remix", "1", "2", "1", "2", "2", "1"], ".wav",
         ["--channel", "5"], ("PCM 16-bit", 6), b"RIFF"),
        ("float 32-bit, fmt 18", ["sox", "{src}", "-e", "floating-point", "-b", "32", "{dst}"], ".wav", [],
         ("float 32-bit", 2), b"RIFF"),
        ("float 64-bit", ["sox", "{src}", "-e", "floating-point", "-b", "64", "{dst}"], ".wav", [],
         ("float 64-bit", 2), b"RIFF"),
        ("integer PCM, fmt 18", fmt18, ".wav", [], ("PCM 16-bit", 2), b"RIFF"),
        ("RF64", ["ffmpeg", "-v", "error", "-y", "-i", "{src}", "-rf64", "always", "{dst}"], ".wav", [],
         ("PCM 16-bit", 2), b"ds64"),
        # The room a writer keeps for turning the file into RF64.
        ("JUNK chunk", ["ffmpeg", "-v", "error", "-y", "-i", "{src}", "-rf64", "auto", "{dst}"], ".wav", [],
         ("PCM 16-bit", 2), b"JUNK"),
        ("8-bit", ["sox", "{src}", "-b", "8", "-D", "{dst}"], ".wav", ["--size", "1024"], ("PCM 8-bit", 2), b"RIFF"),
        # Shorter than the largest transform: one window of the samples there are.
        ("32-bit integer, largest size", ["sox", "{src}", "-b", "32", "{dst}"], ".wav", ["--size", "65536"],
         ("PCM 32-bit", 2), b"RIFF"),
        ("FLAC", ["sox", "{src}", "{dst}"], ".flac", [], ("FLAC 16-bit", 2), b"fLaC"),
        ("AIFF", ["sox", "{src}", "{dst}"], ".aiff", ["--window", "blackman-harris"], ("PCM 16-bit", 2), b"FORM"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.src = os.path.join(cls.tmp, "src.wav")
        with open(cls.src, "wb") as f:
            f.write(make_wave.make_wave(48000, 16, 2, 0.5, [(1000.3, -6, 1), (2500, -12, 2), (7000, -30, None)],
                                        -80))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def make(self, how, suffix):
        dst = self.path("f" + suffix)
        if callable(how):
            how(self.src, dst)
        else:
            sh(*[a.format(src=self.src, dst=dst) for a in how])
        return dst

    def assert_matches_peer(self, got, samples, args, rate=48000):
        size = int(args[args.index("--size") + 1]) if "--size" in args else 4096
        name = args[args.index("--window") + 1] if "--window" in args else "hann"
        x = samples[:, int(args[args.index("--channel") + 1]) - 1] if "--channel" in args else samples.mean(axis=1)
        want = peer_levels(x, size, name)
        level = np.array(got["spectrum"]["level"])
        self.assertEqual(len(got["spectrum"]["frequency"]), size // 2 + 1)
        np.testing.assert_allclose(got["spectrum"]["frequency"], np.arange(size // 2 + 1) * rate / size)
        # Every bin within 100 dB of the strongest, to 0.01 dB.
        shown = want > want.max() - 100
        np.testing.assert_allclose(level[shown], want[shown], atol=0.01)
        f, lv = peer_peak(want, rate, size, name, min(size, len(x)))
        top = got["peaks"][0]
        self.assertLess(abs(top["frequency"] - f), 0.05, got["peaks"])
        self.assertLess(abs(top["level"] - lv), 0.1, got["peaks"])

    def test_files_match_the_peer(self):
        for name, how, suffix, args, (encoding, channels), marker in self.CASES:
            with self.subTest(name):
                path = self.make(how, suffix)
                with open(path, "rb") as f:
                    head = f.read(64)
                self.assertIn(marker, head)
                if "extensible" in name:
                    self.assertEqual(head[20:22], b"\xfe\xff")
                if "fmt 18" in name:
                    self.assertEqual(head[16:20], struct.pack("<I", 18))
                samples = decode(path)
                got = tool_json(*args, path)
                self.assertEqual(got["format"], {"sample_rate": 48000, "channels": channels,
                                                 "frames": len(samples), "encoding": encoding})
                self.assert_matches_peer(got, samples, args)

    def test_data_ends_at_the_chunk_or_the_file(self):
        wave = make_wave.make_wave(8000, 16, 1, 1.0, [(1000, -6, None)])
        data = wave[44:]
        for name, image in [
            # A chunk after the data is not read as samples.
            ("trailing chunk", wave + b"LIST" + struct.pack("<I", 400) + b"\x7f" * 400),
            # A size field that claims more than the file holds: the file's end counts.
            ("cut short", make_wave.wave_header(8000, 16, 1, len(data) * 2) + data),
        ]:
            with self.subTest(name):
                path = self.path("f.wav")
                with open(path, "wb") as f:
                    f.write(image)
                got = tool_json(path)
                self.assertEqual(got["format"]["frames"], 8000)
                self.assert_matches_peer(got, decode(path)[:8000], [], rate=8000)

    def test_pipes(self):
        flac = self.make(["sox", "{src}", "{dst}"], ".flac")
        cases = [
            # (name, the producer's command, the tool's file argument)
            ("FLAC through '-'", ["cat", flac], "-"),
            # ffmpeg cannot seek back into a pipe to fill in the sizes.
            ("WAVE of unknown length through /dev/stdin", ["ffmpeg", "-v", "error", "-i", self.src, "-f", "wav", "-"],
             "/dev/stdin"),
        ]
        samples = decode(self.src)
        for name, producer, arg in cases:
            with self.subTest(name):
                p = subprocess.Popen(producer, stdout=subprocess.PIPE)
                got = tool_json(arg, stdin=p.stdout)
                p.stdout.close()
                self.assertEqual(p.wait(), 0)
                self.assertEqual(got["file"], arg)
                self.assertEqual(got["format"]["frames"], len(samples))
                self.assert_matches_peer(got, samples, [])

    def test_lossy_codecs_show_the_tones(self):
        for suffix, encoding in [(".ogg", "Vorbis"), (".mp3", "MP3")]:
            with self.subTest(encoding):
                path = self.make(["ffmpeg", "-v", "error", "-y", "-i", "{src}", "-b:a", "192k", "{dst}"], suffix)
                got = tool_json("--channel", "1", path)
                self.assertEqual(got["format"]["encoding"], encoding)
                self.assertLess(abs(got["peaks"][0]["frequency"] - 1000.3), 1.0)
                self.assertLess(abs(got["peaks"][0]["level"] + 6), 0.5)


class Levels(Dir):
    def test_windows_are_calibrated(self):
        # A full-scale sine at a bin centre reads 0 dB in every window, and the
        # spectrum is the peer's to 0.005 dB also at the smallest size, where a
        # symmetric instead of a periodic window moves levels by 0.1 dB.
        rate = 48000
        for name in WINDOWS:
            for size, k in [(4096, 300), (64, 10)]:
                with self.subTest(window=name, size=size):
                    x = sine(rate, 0.25, k * rate / size)
                    got = tool_json("--window", name, "--size", size, write_float(self.path("s.wav"), rate, x))
                    # Every setting that shaped the numbers, so that they can be made again.
                    threshold = got["settings"].pop("threshold")
                    self.assertEqual(got["settings"], {
                        "size": size, "window": name, "averaging": "mean", "channel": None, "stream": 1,
                        "from": 0, "to": 0.25, "at": None, "overlap": 0.5,
                        "windows": (len(x) - size) // (size // 2) + 1, "weighting": "Z", "bands": None,
                        "peaks": 6, "min_prominence": 15})
                    self.assertAlmostEqual(threshold, -120, places=6)  # 120 dB below the 0 dB tone
                    self.assertLess(abs(got["peaks"][0]["level"]), 0.02)
                    self.assertLess(abs(got["peaks"][0]["frequency"] - k * rate / size), 0.01)
                    want = peer_levels(x, size, name)
                    shown = want > -100
                    np.testing.assert_allclose(np.array(got["spectrum"]["level"])[shown], want[shown], atol=0.005)

    def test_flat_top_reads_right_between_bins(self):
        rate, size = 48000, 4096
        for offset in (0.125, 0.25, 0.375, 0.5):
            with self.subTest(offset=offset):
                x = sine(rate, 0.25, (300 + offset) * rate / size, 0.5)
                got = tool_json("--window", "flattop", write_float(self.path("s.wav"), rate, x))
                self.assertLess(abs(got["peaks"][0]["level"] - 20 * math.log10(0.5)), 0.02)

    def test_short_stretches_read_their_level(self):
        # A window of the samples there are, calibrated by that window: a tone
        # shorter than the transform reads its level.
        rate = 44100
        tone = self.path("tone.wav")
        sh("sox", "-n", "-r", rate, "-b", "16", tone, "synth", "0.01", "sine", "1000", "vol", "0.999")
        samples = decode(tone)[:, 0]
        long = write_float(self.path("long.wav"), rate, sine(rate, 1.0, 1000, 0.5))
        cases = [
            # (name, file, arguments, samples under the window, expected level)
            ("10 ms file", tone, [], samples, 0.0),
            ("--at near the end", long, ["--at", "0.99", "--size", "8192"], sine(rate, 1.0, 1000, 0.5)[43659:], -6.02),
        ]
        for name, path, args, x, level in cases:
            with self.subTest(name):
                got = tool_json(*args, path)
                self.assertLess(abs(got["peaks"][0]["level"] - level), 0.5, got["peaks"])
                self.assertLess(abs(got["peaks"][0]["frequency"] - 1000), 2, got["peaks"])
                size = got["settings"]["size"]
                want = peer_levels(x, size)
                shown = want > -80
                np.testing.assert_allclose(np.array(got["spectrum"]["level"])[shown], want[shown], atol=0.01)
                f, lv = peer_peak(want, rate, size, "hann", min(size, len(x)))
                self.assertLess(abs(got["peaks"][0]["frequency"] - f), 0.05)
                self.assertLess(abs(got["peaks"][0]["level"] - lv), 0.1)

    def test_channels_mixed_as_their_mean(self):
        # A tone in one channel of C reads 20 log10(C) dB less in the mix.
        for channels in (2, 3, 6):
            with self.subTest(channels=channels):
                path = self.path("c.wav")
                with open(path, "wb") as f:
                    f.write(make_wave.make_wave(48000, 24, channels, 0.5, [(1500, -1, 1)]))
                top = tool_json(path)["peaks"][0]
                self.assertLess(abs(top["level"] - (-1 - 20 * math.log10(channels))), 0.05, top)

    def test_eight_bit_silence_is_zero(self):
        # 0x80 is the 8-bit zero: a file of nothing else has no power at all.
        path = self.path("quiet.wav")
        with open(path, "wb") as f:
            f.write(make_wave.wave_header(8000, 8, 1, 4000) + b"\x80" * 4000)
        got = tool_json(path)
        self.assertEqual(set(got["spectrum"]["level"]), {-300})
        self.assertEqual(got["peaks"], [])


class Peaks(Dir):
    def test_strongest_first_by_the_level_printed(self):
        # At a bin centre -10 dB; half a bin off, -9.5 dB, whose own bin reads
        # 1.4 dB less: the list follows the interpolated levels.
        rate, size = 48000, 4096
        x = sine(rate, 0.5, 200 * rate / size, 10 ** (-10 / 20)) + sine(rate, 0.5, 600.5 * rate / size,
                                                                          10 ** (-9.5 / 20))
        got = tool_json(write_float(self.path("two.wav"), rate, x))
        self.assertEqual([round(p["frequency"] * size / rate, 1) for p in got["peaks"]], [600.5, 200.0])
        levels = [p["level"] for p in got["peaks"]]
        self.assertEqual(levels, sorted(levels, reverse=True))

    def test_broad_spectra_give_no_ladder(self):
        # The strongest bin is listed and no ripple of the band: averaged over
        # enough windows it stands less than the default prominence over the
        # dips beside it. In every window but the flat top, whose weight sits
        # mid-window so that half-overlapping windows see a sweep in bumps of
        # 20 dB. (name, sox effects, the tool's arguments, the band)
        cases = [
            ("sweep", ["synth", "3", "sine", "100-15000", "vol", "0.5"], [], (200, 14000)),
            ("band of noise", ["synth", "2", "whitenoise", "sinc", "2000-6000", "vol", "0.5"], [], (2000, 6000)),
            ("band of noise, a long transform", ["synth", "2", "whitenoise", "sinc", "2000-6000", "vol", "0.5"],
             ["--size", "16384"], (2000, 6000)),
        ]
        path = self.path("broad.wav")
        for name, effects, args, (lo, hi) in cases:
            sh("sox", "-n", "-r", "44100", "-b", "24", path, *effects)
            for window in ("hann", "hamming", "blackman-harris", "rect"):
                with self.subTest(name, window=window):
                    got = tool_json("--window", window, *args, path)
                    level, bins = got["spectrum"]["level"], got["spectrum"]["frequency"]
                    strongest = bins[int(np.argmax(level))]
                    others = [p for p in got["peaks"] if abs(p["frequency"] - strongest) > 2 * bins[1]]
                    self.assertEqual(len(others), len(got["peaks"]) - 1, got["peaks"])
                    self.assertEqual([p for p in others if lo < p["frequency"] < hi], [], got["peaks"])

    def test_pure_tone_without_its_rounding_spurs_unless_asked(self):
        # Undithered 16-bit: the rounding error of a tone commensurate with the
        # rate is a comb of spurs near -110 dB.
        path = self.path("pure.wav")
        sh("sox", "-n", "-r", "48000", "-b", "16", "-D", path, "synth", "1", "sine", "1000", "vol", "0.5")
        self.assertEqual([round(p["frequency"]) for p in tool_json(path)["peaks"]], [1000])
        spurs = tool_json("--threshold", "-150", path)["peaks"]
        self.assertGreater(len(spurs), 3)
        self.assertTrue(all(p["level"] < -90 for p in spurs[1:]), spurs)

    def test_tones_in_noise_and_the_prominence_asked_for(self):
        # Two tones 33 and 23 dB over a noise floor: the default lists both
        # and nothing else; --min-prominence 28 only the stronger.
        path = self.path("tones.wav")
        with open(path, "wb") as f:
            f.write(make_wave.make_wave(44100, 24, 1, 1.0, [(3000, -40, None), (9000, -50, None)], -40))
        for args, want in [([], [3000, 9000]), (["--min-prominence", "28"], [3000])]:
            with self.subTest(args):
                got = tool_json(*args, path)
                self.assertEqual([round(p["frequency"], -2) for p in got["peaks"]], want, got["peaks"])

    def test_harmonics_a_few_bins_apart_and_no_side_lobes(self):
        # A 50 Hz sawtooth: harmonics 4.6 bins apart, each its own peak. A
        # 10 ms tone in a long transform: its side lobes are not peaks.
        saw = self.path("saw.wav")
        sh("sox", "-n", "-r", "44100", "-b", "16", saw, "synth", "2", "sawtooth", "50", "vol", "0.5")
        short = write_float(self.path("short.wav"), 44100, sine(44100, 0.01, 1000))
        for path, args, want in [(saw, ["--peaks", "12"], list(range(50, 650, 50))),
                                 (short, ["--size", "16384"], [1000])]:
            with self.subTest(path):
                got = tool_json(*args, path)
                self.assertEqual(sorted(round(p["frequency"]) for p in got["peaks"]), want, got["peaks"])


class Edges(Dir):
    """Tones at the ends of the band, the shortest files, the largest samples."""

    def test_tones_at_both_ends_read_their_level(self):
        # At 8 kHz and 4096 points a bin is 1.95 Hz: a tone at 1 Hz or 1 Hz
        # below Nyquist overlaps its own image at minus its frequency, which
        # adds to the bins as their phases have it. A constant is a tone at
        # 0 Hz at the phase that needs the least amplitude.
        rate = 8000
        cases = [(1, 0.0), (1, 1.0), (1.5, 0.0), (3999, 0.0), (3999, 2.0), (3998.5, 0.0), (3997, 0.0), (0, 0.0)]
        for freq, phase in cases:
            x = 0.5 * np.cos(2 * np.pi * freq * np.arange(2 * rate) / rate + phase)
            path = write_float(self.path("edge.wav"), rate, x)
            for name in ("hann", "blackman-harris", "flattop"):
                with self.subTest(freq=freq, phase=phase, window=name):
                    top = tool_json("--window", name, path)["peaks"][0]
                    self.assertLess(abs(top["frequency"] - freq), 0.05, top)
                    self.assertLess(abs(top["level"] + 6.02), 0.1, top)

    def test_the_fewest_frames_and_the_largest_samples(self):
        # (samples, exit status, the strongest level or the message)
        cases = [
            ([1.0], 0, 0.0),  # one full-scale sample reads full scale
            ([1.0, -1.0], 0, 0.0),
            ([0.25, -1.0], 0, 0.0),
            (list(sine(8000, 0.25, 1000, 1e15)), 0, 300.0),  # the largest magnitude taken
            ([0.0] * 50 + [1e300] * 50, 1, "the sample of frame 50 is 1e+300 times full scale, too large"),
        ]
        for samples, status, want in cases:
            with self.subTest(samples=samples[:2], frames=len(samples)):
                rc, out, err = run("--json", "-", write_float(self.path("s.wav"), 8000, samples))
                self.assertEqual(rc, status, err)
                if status:
                    self.assertIn(want, err)
                    continue
                got = json.loads(out)
                levels = got["spectrum"]["level"]
                self.assertTrue(all(math.isfinite(v) for v in levels))
                self.assertLess(max(levels), want + 1e-9)
                self.assertGreater(max(levels), want - 3.1)
                self.assertLess(abs(got["peaks"][0]["level"] - want), 1e-6, got["peaks"])


class Defaults(Dir):
    """The settings the peak rules take by default."""

    def test_default_thresholds_follow_the_resolution(self):
        # One step of the samples' resolution: -42.1 dB for 8 bits, -90.3 dB
        # for 16. (bits, tones, noise, the default's peaks, those of a lower
        # threshold)
        cases = [
            (8, [(1000, -30, None), (3000, -46, None)], -50, [1000], [1000, 3000]),
            (16, [(1000, -6, None), (3000, -93, None)], None, [1000], [1000, 3000]),
        ]
        for bits, tones, noise, default, lower in cases:
            with self.subTest(bits=bits):
                path = self.path("t.wav")
                with open(path, "wb") as f:
                    f.write(make_wave.make_wave(44100, bits, 1, 1.0, tones, noise))
                for args, want in [([], default), (["--threshold", "-110"], lower)]:
                    got = tool_json(*args, path)["peaks"]
                    self.assertEqual(sorted(round(p["frequency"], -2) for p in got), want, (args, got))

    def test_the_main_lobe_as_the_peaks_see_it(self):
        # A weaker tone whose maximum lies 3/4 of a bin beyond the stronger
        # one's main lobe (2, 4 and 5 bins wide each side) is a peak of its own.
        # It stands only a few dB over the saddle between them, so every
        # maximum is let through: the main lobe alone decides.
        rate, size = 48000, 4096
        for name, apart in [("hann", 3), ("blackman-harris", 5), ("flattop", 6)]:
            with self.subTest(name):
                x = sine(rate, 0.5, 300.25 * rate / size, 0.5) + sine(rate, 0.5, (300 + apart) * rate / size, 0.25)
                got = tool_json("--window", name, "--min-prominence", "0",
                                write_float(self.path("two.wav"), rate, x))["peaks"]
                self.assertEqual([round(p["frequency"] * size / rate * 4) / 4 for p in got], [300.25, 300 + apart])


# The tool's default --min-prominence, dB.
PROMINENCE = 15


def peer_peaks(level, prominence):
    """The bins scipy finds peaks at, on the spectrum mirrored at 0 Hz and the
    Nyquist frequency (as a real signal's spectrum goes on there), so that bins
    0 and N/2 are inner bins like any other."""
    last = len(level) - 1
    found, _ = find_peaks(np.concatenate([level[:0:-1], level, level[-2::-1]]), prominence=prominence)
    return {int(k) - last for k in found if last <= k <= 2 * last}


def chirp(rate, seconds, f0, f1, amplitude):
    t = np.arange(round(rate * seconds)) / rate
    return amplitude * np.sin(2 * np.pi * (f0 + (f1 - f0) * t / (2 * seconds)) * t)


def note(rate, seconds, f0, levels, vibrato=0.0):
    """Harmonics of f0 at these levels (dB), under an attack and a decay, the
    pitch swinging by `vibrato` (a fraction of it) five and a half times a
    second."""
    t = np.arange(round(rate * seconds)) / rate
    phase = 2 * np.pi * f0 * (t - vibrato / (2 * np.pi * 5.5) * np.cos(2 * np.pi * 5.5 * t))
    envelope = np.minimum(1, t / 0.05) * np.exp(-t / 2)
    return envelope * sum(10 ** (lv / 20) * np.sin((n + 1) * phase) for n, lv in enumerate(levels))


def noise(rate, seconds, sigma):
    return np.random.default_rng(5).normal(0, sigma, round(rate * seconds))


class PeakPeer(Dir):
    """The peaks listed are scipy's find_peaks(level, prominence=PROMINENCE)
    on the tool's own spectrum, and its strongest maximum, less those a
    stronger peak's main lobe or side-lobe leakage takes in."""

    RATE = 44100
    # (name, the file: samples or sox's synth effects, the tool's arguments,
    #  tones the default lists, a band in which it lists nothing else)
    CASES = [
        # The weaker tone stands 18.7 dB over the dips of the noise beside it:
        # listed at 15 dB, not at 20.
        ("tone in noise", lambda r: sine(r, 2, 1000, 0.1) + sine(r, 2, 3000, 10 ** (-62 / 20)) + noise(r, 2, 0.003),
         [], [1000, 3000], (20, 20000)),
        ("C major chord", lambda r: sum(note(r, 2, f, [lv, lv - 12, lv - 20]) for f, lv in
                                        [(261.63, -12), (329.63, -14), (392.00, -16)]) + noise(r, 2, 1e-4),
         ["--size", "16384"], [261.63, 329.63, 392.00, 523.25, 659.25, 784.00], (100, 20000)),
        ("sawtooth", ["synth", "2", "sawtooth", "220", "vol", "0.5"], ["--window", "blackman-harris"],
         [220, 440, 660, 880, 1100, 1320], (20, 20000)),
        ("sweep", ["synth", "3", "sine", "100-15000", "vol", "0.5"], [], [], (200, 14000)),
        ("pink noise", ["synth", "2", "pinknoise", "vol", "0.5"], [], [], (100, 20000)),
        # A bowed string: harmonics 3 dB weaker each and a vibrato of 0.4 %.
        ("instrument", lambda r: note(r, 2.5, 196, [-10 - 3 * n for n in range(16)], 0.004) + noise(r, 2.5, 1e-4),
         [], [196 * n for n in range(1, 7)], (20, 20000)),
        # The tone stands 18 dB over the sweep around it.
        ("-12 dB tone over a sweep", lambda r: sine(r, 3, 440, 0.25) + chirp(r, 3, 100, 15000, 0.2) + noise(r, 3, 1e-5),
         [], [440], (200, 14000)),
        # Side lobes are maxima of their own, taken in by the tone's leakage.
        ("10 ms tone, long transform", lambda r: sine(r, 0.01, 1000), ["--size", "16384"], [1000], (20, 20000)),
    ]

    def make(self, how):
        path = self.path("peer.wav")
        if callable(how):
            return write_float(path, self.RATE, how(self.RATE))
        sh("sox", "-n", "-r", self.RATE, "-b", "24", path, *how)
        return path

    def test_peaks_are_scipys(self):
        for name, how, args, tones, (lo, hi) in self.CASES:
            with self.subTest(name):
                path = self.make(how)
                # Every peak, none below the threshold: the lists are the
                # prominence rule's and the lobe rule's alone.
                every = tool_json("--peaks", "1000", "--threshold", "-200", *args, path)
                self.assertEqual(tool_json("--threshold", "-200", *args, path)["peaks"], every["peaks"][:6])
                level = np.array(every["spectrum"]["level"])
                size = every["settings"]["size"]
                # The window: of the transform's size, or of the samples there are.
                w = window(every["settings"]["window"], min(size, every["format"]["frames"]))
                lobe = math.ceil(len(WINDOWS[every["settings"]["window"]]) * size / len(w))
                want = peer_peaks(level, PROMINENCE) | {int(np.argmax(level))}
                listed = self.bins_of(every["peaks"], want, size, lobe)
                taken = sorted(want - set(listed))
                for k in taken:
                    self.assertTrue(self.taken_in(k, level[k], every["peaks"], size, w, lobe),
                                    (k, level[k], every["peaks"][:10]))
                # What a reader sees by default.
                got = [p["frequency"] for p in every["peaks"][:6]]
                near = self.RATE / size * 2
                for f in tones:
                    self.assertTrue(any(abs(g - f) < near for g in got), (f, got))
                strongest = every["spectrum"]["frequency"][int(np.argmax(level))]
                others = [g for g in got if all(abs(g - f) >= near for f in tones + [strongest])]
                self.assertEqual([g for g in others if lo < g < hi], [], got)

    def bins_of(self, peaks, want, size, lobe):
        """The bin of each listed peak: the one of scipy's nearest to its
        frequency, within half a bin (further near an end, where the two
        images of a tone overlap)."""
        last = size // 2
        bins = []
        for p in peaks:
            at = p["frequency"] * size / self.RATE
            k = min(want, key=lambda b: abs(b - at))
            slack = lobe + 1 if min(k, last - k) <= lobe else 0.5
            self.assertLessEqual(abs(at - k), slack, (p, sorted(want)[:20]))
            bins.append(k)
        self.assertEqual(len(set(bins)), len(bins), peaks)
        return bins

    def taken_in(self, k, level, peaks, size, w, lobe):
        """Whether a listed peak stronger than bin k has it inside its main
        lobe, or leaks to it through the window's side lobes (their envelope,
        within a bin either side) less than 6 dB under its level."""
        n = np.arange(len(w))

        def response(bins):
            return np.abs(np.exp(-2j * np.pi * np.outer(bins, n) / size) @ w) / w.sum()

        for p in peaks:
            d = k - p["frequency"] * size / self.RATE
            envelope = response(d + np.arange(-4, 5) / 4).max()
            if p["level"] > level and (abs(d) <= lobe or level < p["level"] + 20 * math.log10(envelope) + 6):
                return True
        return False


class Ranges(Dir):
    def test_parts_of_the_file(self):
        path = self.path("halves.wav")
        a = make_wave.make_wave(16000, 16, 1, 1.0, [(500, -6, None)])[44:]
        b = make_wave.make_wave(16000, 16, 1, 1.0, [(2000, -6, None)])[44:]
        with open(path, "wb") as f:
            f.write(make_wave.wave_header(16000, 16, 1, len(a) + len(b)) + a + b)
        for args, want, averaging in [
            ([], [500, 2000], "mean"),
            (["--at", "0.2"], [500], "none"),
            (["--at", "1.5"], [2000], "none"),
            (["--at", "1.9", "--size", "8192"], [2000], "none"),  # a short window at the end
            (["--from", "1.0"], [2000], "mean"),
            (["--to", "1.0"], [500], "mean"),
            (["--from", "0.5", "--to", "1.5"], [500, 2000], "mean"),
            (["--to", "1e300"], [500, 2000], "mean"),  # past the end: the end
        ]:
            with self.subTest(args):
                got = tool_json(*args, path)
                self.assertEqual(sorted(round(p["frequency"], -2) for p in got["peaks"]), want, got["peaks"])
                self.assertEqual(got["settings"]["averaging"], averaging)


class Outputs(Dir):
    def test_json_names_csv_rows_and_the_text_report(self):
        # A file name with quotes, a backslash and a byte that is not UTF-8.
        path = os.path.join(os.fsencode(self.dir), b'a"b\\c\xff.wav')
        with open(path, "wb") as f:
            f.write(make_wave.make_wave(8000, 16, 2, 0.5, [(1000, -6, 2)]))
        csv = self.path("s.csv")
        r = subprocess.run([TOOL, "--json", "-", "--csv", csv, "--channel", "2", "--size", "256", path],
                           capture_output=True, check=True)
        got = json.loads(r.stdout.decode("utf-8"))
        self.assertEqual(list(got), ["schema_version", "file", "format", "settings", "peaks", "spectrum"])
        self.assertEqual(got["file"], os.path.join(self.dir, 'a"b\\c\ufffd.wav'))
        self.assertEqual(got["format"], {"sample_rate": 8000, "channels": 2, "frames": 4000,
                                         "encoding": "PCM 16-bit"})
        self.assertEqual(list(got["settings"]), ["size", "window", "averaging", "channel", "stream", "from", "to",
                                                 "at", "overlap", "windows", "weighting", "bands", "peaks",
                                                 "min_prominence", "threshold"])
        self.assertEqual({k: got["settings"][k] for k in ("size", "window", "averaging", "channel", "weighting")},
                         {"size": 256, "window": "hann", "averaging": "mean", "channel": 2, "weighting": "Z"})
        self.assertEqual([list(p) for p in got["peaks"]], [["frequency", "level"]])
        self.assertEqual(list(got["spectrum"]), ["frequency", "level"])
        with open(csv) as f:
            rows = f.read().splitlines()
        self.assertEqual(rows[0], "frequency_hz,level_db")
        self.assertEqual([tuple(map(float, row.split(","))) for row in rows[1:]],
                         list(zip(got["spectrum"]["frequency"], got["spectrum"]["level"])))
        # Control characters in a name are escaped.
        odd = os.path.join(self.dir, "a\nb\tc\x01.wav")
        shutil.copy(path, odd)
        self.assertEqual(tool_json(odd)["file"], odd)
        # The text report says the same.
        rc, out, err = run("--channel", "2", "--size", "256", os.fsdecode(path))
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("format    WAV, PCM 16-bit, 2 channels, 8000 Hz, 0.500 s (4000 frames)\n", out)
        self.assertIn(f"          {got['peaks'][0]['frequency']:9.2f} Hz {got['peaks'][0]['level']:7.1f} dB\n", out)

    def test_the_reports_words_for_lengths_and_silence(self):
        # (file: rate, sample bytes; a line the report holds)
        cases = [
            (8000, b"\x00\x40", "1 channel, 8000 Hz, 0.000 s (1 frame)\n"),
            (100, bytes(2 * 372350), "100 Hz, 1:02:03.500 (372350 frames)\n"),
            (8000, bytes(16000), "peaks        frequency      level\n          (none: the samples are digital silence)\n"),
        ]
        for rate, data, line in cases:
            with self.subTest(line):
                path = self.path("w.wav")
                with open(path, "wb") as f:
                    f.write(make_wave.wave_header(rate, 16, 1, len(data)) + data)
                self.assertIn(line, self.tool(path))
        # Silence is drawn on the usual 120 dB of a signal, 0 dB at the top.
        self.tool("--svg", self.path("s.svg"), path)
        ticks = [float(t.text) for t in ET.parse(self.path("s.svg")).getroot().iter("{http://www.w3.org/2000/svg}text")
                 if t.get("class") == "ytick"]
        self.assertEqual((min(ticks), max(ticks)), (-120, 0))

    def test_bundled_sample_beside_the_installed_tool(self):
        rc, out, err = run()
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("2 channels, 44100 Hz, 2.000 s", out)
        got = tool_json()
        self.assertEqual(sorted(round(p["frequency"]) for p in got["peaks"][:4]), [220, 440, 1250, 5000])
        # An installed tree, moved: the sample is found relative to the program.
        prefix = self.path("prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "share", "wavefft"))
        tool = os.path.join(prefix, "bin", "wavefft-spectrum")
        shutil.copy(TOOL, tool)
        sample = os.path.join(prefix, "share", "wavefft", "sample.wav")
        with open(sample, "wb") as f:
            f.write(make_wave.make_wave(8000, 16, 1, 0.5, [(1000, -6, None)]))
        r = subprocess.run([tool, "--json", "-"], capture_output=True, check=True)
        got = json.loads(r.stdout)
        self.assertEqual(got["file"], sample)
        self.assertEqual(round(got["peaks"][0]["frequency"]), 1000)

    def test_plot_and_spectrogram(self):
        wav = self.path("tones.wav")
        with open(wav, "wb") as f:
            f.write(make_wave.make_wave(44100, 16, 1, 1.0, [(100, -6, None), (9000, -30, None)], -80))
        svg, png = self.path("plot.svg"), self.path("s.png")
        # A name with markup characters and a byte that is not UTF-8 still
        # gives well-formed XML.
        odd = os.path.join(os.fsencode(self.dir), b"a&b<c>\xff.wav")
        shutil.copy(wav, odd)
        for source in (wav, odd):
            with self.subTest(source):
                r = subprocess.run([TOOL, "--svg", svg, "--range", "50:12000", "--db-range", "-120:0", "--window",
                                    "flattop", source], capture_output=True)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                root = ET.parse(svg).getroot()
                ns = "{http://www.w3.org/2000/svg}"
                self.assertEqual(root.tag, ns + "svg")
                self.assertEqual(len(root.findall(f".//{ns}g[@class='peaks']/{ns}circle")), 2)
        rc, _, err = run("--svg", self.path("no/such/dir.svg"), wav)
        self.assertEqual(rc, 1)
        self.assertIn(f"cannot write '{self.path('no/such/dir.svg')}': No such file or directory", err)
        # The spectrogram's windows make the mean spectrum then: the same one,
        # also for two whole windows and the half-overlapping one between.
        frames8192 = self.path("8192.wav")
        with open(frames8192, "wb") as f:
            f.write(make_wave.make_wave(8192, 16, 1, 1.0, [(700, -6, None)], -70))
        for args in (["--from", "0.25", "--to", "0.75"], ["--size", "65536"], ["--at", "0.5", "--size", "1024"],
                     ["--size", "4096", frames8192]):
            with self.subTest(args):
                source = [] if frames8192 in args else [wav]
                rc, out, err = run("--spectrogram", png, "--json", self.path("s.json"), *args, *source)
                self.assertEqual((rc, err), (0, ""))
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                self.assertIn(f"png       {png}\n", out)
                with open(self.path("s.json")) as f:
                    got = json.load(f)
                want = tool_json(*args, *source)
                np.testing.assert_allclose(got["spectrum"]["level"], want["spectrum"]["level"], atol=1e-9)
                self.assertEqual(got["settings"], want["settings"])


class Safety(Dir):
    """No output replaces an input or an audio file, each appears whole or not
    at all, and what standard output does not take is an error."""

    def setUp(self):
        super().setUp()
        self.audio = self.path("in.wav")
        with open(self.audio, "wb") as f:
            f.write(make_wave.make_wave(8000, 16, 1, 0.5, [(1000, -6, None)]))
        shutil.copy(self.audio, self.path("r.wav"))
        os.symlink("in.wav", self.path("link.json"))
        self.bad = write_float(self.path("nan.wav"), 8000, [0.0] * 5000 + [math.inf] + [0.0] * 100)
        with open(self.path("old.png"), "wb") as f:
            f.write(b"earlier image")

    def snapshot(self):
        """Every name in the folder with its bytes (links by their target)."""
        files = {}
        for name in sorted(os.listdir(self.dir)):
            path = self.path(name)
            if os.path.islink(path):
                files[name] = ("->", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    files[name] = f.read()
        return files

    def test_collisions_and_failures_leave_every_file_as_it_was(self):
        full = {"stdout": open("/dev/full", "w")}
        self.addCleanup(full["stdout"].close)
        # (what, arguments, extra keywords for run, exit status, message)
        cases = [
            ("an output that is the input", ["--spectrogram", "in.wav", "in.wav"], {}, 2,
             "--spectrogram 'in.wav' is the input file itself"),
            ("the same, as JSON", ["--json", "in.wav", "in.wav"], {}, 2, "--json 'in.wav' is the input file itself"),
            ("the input through a link", ["--json", "link.json", "in.wav"], {}, 2,
             "--json 'link.json' is the input file itself"),
            ("standard output appending to the input", ["--json", "-", "in.wav"],
             {"stdout": "append"}, 2, "standard output is the input file 'in.wav' itself"),
            ("an option that took the only file name", ["--json", "r.wav"], {}, 2,
             "--json took 'r.wav', an audio file, as its output"),
            ("a plot over another audio file", ["--svg", "r.wav", "in.wav"], {}, 2,
             "--svg took 'r.wav', an audio file"),
            ("two outputs, one file", ["--json", "a.out", "--csv", "./a.out", "in.wav"], {}, 2,
             "--json and --csv both name './a.out'"),
            ("an infinity in the samples", ["--spectrogram", "old.png", "--json", "new.json", "nan.wav"], {}, 1,
             "is not a finite number"),
            ("a new image of a bad file", ["--spectrogram", "new.png", "nan.wav"], {}, 1, "is not a finite number"),
            ("standard output full", ["in.wav"], full, 1, "cannot write standard output: No space left on device"),
            ("a device full at close", ["--json", "/dev/full", "--size", "64", "in.wav"], {}, 1,
             "cannot write '/dev/full': No space left on device"),
            ("a file too large for its limit", ["--json", "old.png", "in.wav"], {"limit": 64}, 1,
             "cannot write 'old.png': File too large"),
        ]
        for what, args, kw, status, message in cases:
            with self.subTest(what):
                before = self.snapshot()
                kw = dict(kw)
                if kw.get("stdout") == "append":
                    kw["stdout"] = open(self.audio, "ab")
                    self.addCleanup(kw["stdout"].close)
                limit = kw.pop("limit", None)
                if limit:
                    # Writes beyond the limit fail with EFBIG, not SIGXFSZ.
                    kw["preexec_fn"] = lambda: (signal.signal(signal.SIGXFSZ, signal.SIG_IGN),
                                                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                code, _, err = run(*args, cwd=self.dir, **kw)
                self.assertEqual(code, status, err)
                self.assertIn(message, err)
                self.assertEqual(self.snapshot(), before)

    def test_outputs_replace_earlier_ones_whole(self):
        json_path = self.path("out.json")
        with open(json_path, "w") as f:
            f.write("{}")
        os.chmod(json_path, 0o600)
        os.symlink("out.json", self.path("to-out.json"))
        for _ in range(2):
            self.tool("--json", self.path("to-out.json"), "--svg", self.path("new.svg"), self.audio)
        # Through the link the file is replaced, the link kept, the mode too.
        self.assertEqual(os.readlink(self.path("to-out.json")), "out.json")
        self.assertEqual(os.stat(json_path).st_mode & 0o777, 0o600)
        with open(json_path) as f:
            self.assertEqual(json.load(f)["format"]["frames"], 4000)
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(os.stat(self.path("new.svg")).st_mode & 0o777, 0o666 & ~mask)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["in.wav", "link.json", "nan.wav", "new.svg", "old.png", "out.json", "r.wav", "to-out.json"])

    def test_one_output_on_standard_output_without_the_report(self):
        for option, check in [
            ("--spectrogram", lambda out: self.assertEqual(out[:8], b"\x89PNG\r\n\x1a\n")),
            ("--svg", lambda out: self.assertEqual(ET.fromstring(out).tag, "{http://www.w3.org/2000/svg}svg")),
            ("--json", lambda out: self.assertEqual(json.loads(out)["format"]["frames"], 4000)),
        ]:
            with self.subTest(option):
                r = subprocess.run([TOOL, option, "-", self.audio], capture_output=True, cwd=self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                check(r.stdout)
                self.assertFalse(os.path.exists(self.path("-")))


class Errors(Dir):
    def test_files_it_cannot_use(self):
        # A WAVE file of AC-3 whose data no decoder takes (FFmpeg decodes real ones).
        compressed = self.path("ac3.wav")
        with open(compressed, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 40) + b"WAVE" + b"fmt " +
                    struct.pack("<IHHIIHH", 16, 0x2000, 2, 48000, 24000, 4, 0) + b"data" + struct.pack("<I", 4) +
                    bytes(4))
        unknown = self.path("g729.wav")
        with open(unknown, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 40) + b"WAVE" + b"fmt " +
                    struct.pack("<IHHIIHH", 16, 0x83, 1, 8000, 1000, 10, 0) + b"data" + struct.pack("<I", 4) + bytes(4))
        empty, junk = self.path("empty.wav"), self.path("junk.wav")
        open(empty, "wb").close()
        with open(junk, "wb") as f:
            f.write(b"RIFF\0\0\0\0AVI LIST" + bytes(200))
        nan = write_float(self.path("nan.wav"), 8000, [0.0] * 100 + [math.nan] + [0.0] * 100)
        missing, silent = self.path("missing.wav"), self.path("silent.wav")
        with open(silent, "wb") as f:
            f.write(make_wave.wave_header(8000, 16, 1, 0))
        cases = [
            (missing, f"cannot open '{missing}': No such file or directory"),
            (empty, f"'{empty}': the file is empty"),
            (silent, f"'{silent}': the file holds no samples"),
            (nan, f"'{nan}': the sample of frame 100 is not a finite number (NaN or infinity)"),
            (junk, f"'{junk}': not an audio format this tool reads"),
            (compressed, f"'{compressed}': AC-3 is compressed, which this tool does not decode; convert it to PCM"),
            (unknown, f"'{unknown}': its samples are of WAVE format tag 0x0083, a compressed encoding, which"),
        ]
        self.assert_refused(cases)

    def test_usage(self):
        stereo = self.path("stereo.wav")
        with open(stereo, "wb") as f:
            f.write(make_wave.make_wave(8000, 16, 2, 0.1, [(440, -6, None)]))
        for args, message in [
            (["-x"], "The following argument was not expected: -x"),
            (["--size", "100"], "--size: must be a power of two from 64 to 65536"),
            (["--size", "32"], "--size: must be a power of two"),
            (["--window", "kaiser"], "--window: kaiser not in"),
            (["--channel", "0"], "--channel"),
            (["--at", "soon"], "--at: must be a time in seconds from 0 on, not 'soon'"),
            (["--from=-1"], "--from: must be a time in seconds from 0 on, not '-1'"),
            (["--range", "5000:100"], "--range"),
            (["--json", "-", "--csv", "-"], "--json and --csv cannot both go to standard output"),
            (["--from", "2", "--to", "1"], "--to must come after --from"),
            (["--to", "0"], "--to must come after --from and after 0"),
            (["--at", "1", "--from", "2"], "--at must lie between --from and --to"),
            (["--channel", "3", stereo], "stereo.wav' has 2 channels"),
            (["--at", "0.5", stereo], "--at 0.5 is past the end of the file (0.100 s)"),
            # Values that are numbers the code cannot use, checked before any work.
            (["--at", "1e18", stereo], "--at 1e+18 is past the end of the file (0.100 s)"),
            (["--from", "1e300", stereo], "--from 1e+300 is past the end of the file (0.100 s)"),
            (["--from", "0.1", stereo], "--from 0.1 is past the end of the file (0.100 s)"),
            (["--at", "0.05", "--to", "0.05", stereo], "--at must lie between --from and --to"),
            (["--threshold", "nan", stereo], "--threshold: must be a level in dB, a finite number, not 'nan'"),
            (["--threshold", "-inf", stereo], "--threshold: must be a level in dB, a finite number, not '-inf'"),
            (["--min-prominence", "inf", stereo], "--min-prominence: must be a level difference in dB from 0 on"),
            (["--db-range=-1e308:1e308", "--svg", "x.svg", stereo], "--db-range: must lie within -1000 to 1000 dB"),
            (["--db-range", "nan:0", stereo], "--db-range: must be LO:HI with LO below HI"),
            (["--range", "0:1", "--svg", "x.svg", stereo], "--range 0:1 lies below the plot's frequency axis"),
            (["--range", "5000:6000", "--spectrogram", "x.png", stereo], "--range 5000:6000 lies above the file's band"),
            (["--measure", "--band", "5000:6000", stereo], "--band 5000:6000 lies above the file's band"),
            (["--svg", "-", "--json", "-", stereo], "--json and --svg cannot both go to standard output"),
            (["--spectrogram", "-", "--csv", "-", stereo], "--csv and --spectrogram cannot both go to standard output"),
            (["--svg", "x.svg", stereo, stereo], "--svg 'x.svg' would be written by each of 2 inputs"),
        ]:
            with self.subTest(args):
                rc, out, err = run(*args, cwd=self.dir)
                self.assertEqual((rc, out), (2, ""))
                self.assertTrue(err.startswith("wavefft-spectrum: "), err)
                self.assertIn(message, err)
                self.assertIn("\nUsage: wavefft-spectrum [OPTIONS] [FILE...]\n", err)
                self.assertEqual(sorted(os.listdir(self.dir)), ["stereo.wav"])

    def test_help_and_version(self):
        rc, out, err = run("--help")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("Usage: wavefft-spectrum [OPTIONS] [FILE...]", out)
        for option in ("--window", "--json", "--csv", "--spectrogram", "--range", "--db-range", "--min-prominence"):
            self.assertIn(option, out)
        rc, out, err = run("--version")
        self.assertEqual((rc, out, err), (0, f"wavefft-spectrum {os.environ.get('WAVEFFT_VERSION', '')}\n", ""))


if __name__ == "__main__":
    unittest.main()
