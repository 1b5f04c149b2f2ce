"""The spectrum tool's pictures: the spectrogram PNG and the SVG plot.

The PNG is decoded here (zlib and the five row filters), and the spectrogram
found in it as the largest framed area, so that the tests look at what a
reader of the image sees: where a tone is bright, over which span of time.
The tool is named by the environment variable WAVEFFT_SPECTRUM.
"""

import os
import shutil
import struct
import unittest
import xml.etree.ElementTree as ET
import zlib

import numpy as np

from tool_support import Dir, run  # also puts tools/ on the path
import make_wave  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG as rows x columns x RGB."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert kind == b"IEND"
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    raw = zlib.decompress(idat)
    assert len(raw) == height * (stride + 1)
    rows = np.zeros((height, stride), np.int32)
    prev = np.zeros(stride, np.int32)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int32)
        if kind == 0:
            cur = line
        elif kind == 1:  # Sub: a running sum along each channel
            cur = np.cumsum(line.reshape(-1, bpp), axis=0).reshape(-1) & 255
        elif kind == 2:  # Up
            cur = (line + prev) & 255
        else:  # Average or Paeth: each byte needs the one decoded before it
            cur, up = line.tolist(), prev.tolist()
            for i in range(stride):
                a = cur[i - bpp] if i >= bpp else 0
                b = up[i]
                if kind == 3:
                    cur[i] = (cur[i] + (a + b) // 2) & 255
                else:
                    c = up[i - bpp] if i >= bpp else 0
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            cur = np.array(cur, np.int32)
        rows[y] = prev = cur
    return rows.reshape(height, width, bpp)[:, :, :3]


def longest_run(mask):
    """(first, last) of the longest run of True."""
    best, start = (0, -1), None
    for i, m in enumerate(list(mask) + [False]):
        if m and start is None:
            start = i
        elif not m and start is not None:
            if i - 1 - start > best[1] - best[0]:
                best = (start, i - 1)
            start = None
    return best


def frame(pixels):
    """Rows and columns inside the spectrogram's frame: the longest runs of
    pixels that are not white paper through the middle of the image, less the
    frame line at each end."""
    ink = (pixels != 255).any(axis=2)
    top, bottom = longest_run(ink[:, ink.shape[1] // 2])
    left, right = longest_run(ink[(top + bottom) // 2])
    return slice(top + 1, bottom), slice(left + 1, right)


def spectrogram(pixels):
    """The spectrogram's RGB pixels, bottom row first."""
    rows, columns = frame(pixels)
    return pixels[rows, columns][::-1]


def colour_bar(pixels):
    """The colours of the bar right of the spectrogram, foot first: the next
    framed run of ink along the middle row, beside the spectrogram's rows."""
    rows, columns = frame(pixels)
    ink = (pixels[(rows.start + rows.stop) // 2] != 255).any(axis=1)
    left, right = longest_run(ink[columns.stop + 1:])
    return pixels[rows, columns.stop + 1 + (left + right) // 2][::-1]


def brightness(rgb):
    return rgb.astype(np.int32).sum(axis=-1)


def pcm_wave(path, rate, x):
    """A 16-bit file of samples x (frames, or frames x channels) in [-1, 1]."""
    data = np.round(np.asarray(x) * 32767).astype("<i2")
    channels = 1 if data.ndim == 1 else data.shape[1]
    with open(path, "wb") as f:
        f.write(make_wave.wave_header(rate, 16, channels, data.nbytes) + data.tobytes())
    return path


def wave(path, rate, parts, channels=1):
    """A 16-bit file of consecutive parts (seconds, [(freq, dBFS, channel or None)])."""
    data = b"".join(make_wave.make_wave(rate, 16, channels, seconds, tones)[44:] for seconds, tones in parts)
    with open(path, "wb") as f:
        f.write(make_wave.wave_header(rate, 16, channels, len(data)) + data)
    return path






class Spectrogram(Dir):
    def image(self, *args, stdin=None):
        png = self.path("s.png")
        self.tool("--spectrogram", png, *args, stdin=stdin)
        return read_png(png)

    def test_a_tone_is_a_bright_row_at_its_frequency(self):
        # (what, file: channels, tones; tool options, the tone's height as a
        #  fraction of the frequency axis)
        cases = [
            ("0 Hz to Nyquist", 1, [(3000, -6, None)], [], 3000 / 24000),
            ("--range", 1, [(3000, -6, None)], ["--range", "2000:4000"], 0.5),
            ("--channel 2 of a stereo file", 2, [(3000, -6, 1), (9000, -6, 2)], ["--channel", "2"], 9000 / 24000),
        ]
        for what, channels, tones, args, height in cases:
            with self.subTest(what):
                pixels = self.image(wave(self.path("t.wav"), 48000, [(1.0, tones)], channels), *args)
                self.assertEqual(pixels.shape, (678, 1388, 3))
                plot = brightness(spectrogram(pixels))
                rows = plot.shape[0]
                brightest = np.argmax(plot, axis=0)
                # One row all across the time axis, within two rows of the tone.
                self.assertLessEqual(np.ptp(brightest[5:-5]), 1)
                self.assertAlmostEqual((np.median(brightest) + 0.5) / rows, height, delta=2 / rows)

    def test_the_time_axis_spans_from_and_to(self):
        # One second at 1 kHz, then one at 5 kHz: the fraction of columns
        # where the first tone is the brighter tells where the change lies.
        # (tool options, stdin instead of the file name, that fraction)
        cases = [
            ([], False, 0.5),
            (["--from", "0.5", "--to", "1.5"], False, 0.5),
            (["--from", "0.5"], False, 1 / 3),
            (["--to", "1.5"], False, 2 / 3),
            ([], True, 0.5),  # standard input
        ]
        audio = wave(self.path("two.wav"), 16000, [(1.0, [(1000, -6, None)]), (1.0, [(5000, -6, None)])])
        for args, pipe, first in cases:
            with self.subTest(args=args, stdin=pipe):
                with open(audio, "rb") as f:
                    pixels = self.image("--size", "512", *args, "-" if pipe else audio, stdin=f if pipe else None)
                plot = brightness(spectrogram(pixels))
                rows = plot.shape[0]
                low = plot[int(rows * 1000 / 8000)]
                high = plot[int(rows * 5000 / 8000)]
                self.assertAlmostEqual(np.mean(low > high), first, delta=0.03)

    def test_the_colour_scale_follows_db_range(self):
        # A -6 dB tone at a bin centre: where its colour sits on the colour
        # bar, as a fraction from the bar's foot. (tool options, that fraction)
        # A -60 dB tone beside it shows the automatic range's depth.
        # (tool options, the tone looked at, that fraction)
        cases = [
            ([], 3000, 114 / 120),  # automatic: 0 dB at the top, 120 dB deep
            ([], 9000, 60 / 120),
            (["--db-range", "-12:0"], 3000, 0.5),
            (["--db-range", "-60:-20"], 3000, 1.0),  # above the range: the top colour
            (["--db-range", "0:40"], 3000, 0.0),  # below it: the floor's colour
        ]
        audio = wave(self.path("t.wav"), 48000, [(1.0, [(3000, -6, None), (9000, -60, None)])])
        for args, tone, where in cases:
            with self.subTest(args=args, tone=tone):
                pixels = self.image(*args, audio)
                plot = spectrogram(pixels)
                bar = colour_bar(pixels).astype(np.int32)
                # The tone's row: the brightest within a few rows of where it lies.
                centre = int(tone / 24000 * plot.shape[0])
                near = brightness(plot[centre - 4:centre + 5])
                row = centre - 4 + int(np.median(np.argmax(near, axis=0)))
                colour = plot[row, plot.shape[1] // 2].astype(np.int32)
                nearest = np.argmin(np.abs(bar - colour).sum(axis=1))
                self.assertAlmostEqual((nearest + 0.5) / len(bar), where, delta=0.02)

    def test_file_names(self):
        # A name that is not UTF-8 is drawn with U+FFFD in the title; an image
        # that cannot be written is an error naming it.
        audio = wave(self.path("t.wav"), 8000, [(0.5, [(1000, -6, None)])])
        odd = os.path.join(os.fsencode(self.dir), b"caf\xe9.wav")
        shutil.copy(audio, odd)
        self.assertEqual(self.image(odd).shape, (678, 1388, 3))
        code, _, err = run("--spectrogram", self.path("no/such/dir/s.png"), audio)
        self.assertEqual(code, 1)
        self.assertIn(f"cannot write '{self.path('no/such/dir/s.png')}': No such file or directory", err)

    def test_a_log_frequency_axis(self):
        # On --log-frequency a tone's row lies at its frequency's logarithm
        # between the axis' ends, on the tick the axis labels with it: 1, 2
        # and 5 times each power of ten, counted from the foot.
        # (tool options, the tone, the axis' lowest and highest frequency)
        cases = [
            ([], 100, 25, 6400),  # from the first bin of the default 512 points at 12.8 kHz
            (["--range", "50:3000"], 100, 50, 3000),
            (["--spectrogram-size", "4096", "--range", "20:6400"], 1000, 20, 6400),
        ]
        audio = wave(self.path("t.wav"), 12800, [(1.0, [(100, -6, None), (1000, -6, None)])])
        for args, tone, lo, hi in cases:
            with self.subTest(args=args, tone=tone):
                pixels = self.image("--log-frequency", *args, audio)
                rows, columns = frame(pixels)
                plot = brightness(pixels[rows, columns][::-1])
                height = plot.shape[0]
                expected = np.log(tone / lo) / np.log(hi / lo) * height
                # The middle of the brightest rows near it, in the middle column.
                near = plot[int(expected) - 8:int(expected) + 9, plot.shape[1] // 2]
                row = int(expected) - 8 + np.mean(np.flatnonzero(near == near.max()))
                self.assertAlmostEqual(row + 0.5, expected, delta=2)
                # The tick marks left of the frame, foot first (those at its
                # ends lie on the frame's lines).
                marks = (pixels[rows, columns.start - 4] != 255).any(axis=1)[::-1]
                ticks = [i for i in range(height) if marks[i] and (i == 0 or not marks[i - 1])]
                labelled = [m * 10 ** e for e in range(-1, 6) for m in (1, 2, 5) if lo < m * 10 ** e < hi]
                self.assertEqual(len(ticks), len(labelled))
                self.assertAlmostEqual(ticks[labelled.index(tone)], row, delta=2)

    def test_image_size(self):
        # --image-size WxH is the plot area; the margins stay. A tone keeps
        # its row. (the option, the plot's columns and rows, or the usage
        # error for a size refused before the file is read)
        cases = [
            ("800x300", (800, 300), None),
            ("200x100", (200, 100), None),
            ("3000x1500", (3000, 1500), None),
            ("199x100", None, "must be 200 to 8000 pixels wide and 100 to 4000 high, not '199x100'"),
            ("8000x4001", None, "must be 200 to 8000 pixels wide and 100 to 4000 high, not '8000x4001'"),
            ("800", None, "must be WxH in pixels, e.g. 1200x560, not '800'"),
            ("800x-3", None, "must be WxH in pixels"),
        ]
        audio = wave(self.path("t.wav"), 48000, [(1.0, [(3000, -6, None)])])
        for size, plot_size, error in cases:
            with self.subTest(size):
                if error:
                    code, _, err = run("--image-size", size, "--spectrogram", self.path("s.png"), self.path("none.wav"))
                    self.assertEqual(code, 2)
                    self.assertIn(error, err)
                    continue
                pixels = self.image("--image-size", size, audio)
                self.assertEqual(pixels.shape, (plot_size[1] + 118, plot_size[0] + 188, 3))
                plot = brightness(spectrogram(pixels))
                self.assertEqual(plot.shape, plot_size[::-1])
                height = (np.median(np.argmax(plot, axis=0)) + 0.5) / plot.shape[0]
                self.assertAlmostEqual(height, 3000 / 24000, delta=2 / plot.shape[0] + 0.002)

    def test_channels_separate_stacks_a_panel_per_channel(self):
        # Each channel's tone in its own panel, the first on top; mixed, one
        # panel with all of them. (what, the tones, tool options, the
        # frequencies brightest in each panel from the top)
        cases = [
            ("stereo apart", [(3000, -6, 1), (9000, -6, 2)], ["--channels", "separate"], [[3000], [9000]]),
            ("three apart", [(2000, -6, 1), (6000, -6, 2), (10000, -6, 3)], ["--channels", "separate"],
             [[2000], [6000], [10000]]),
            ("stereo mixed", [(3000, -6, 1), (9000, -6, 2)], ["--channels", "mix"], [[3000, 9000]]),
            ("apart, smaller", [(3000, -6, 1), (9000, -6, 2)], ["--channels", "separate", "--image-size", "600x150"],
             [[3000], [9000]]),
        ]
        for what, tones, args, expected in cases:
            with self.subTest(what):
                channels = max(t[2] for t in tones)
                pixels = self.image(*args, wave(self.path("t.wav"), 48000, [(1.0, tones)], channels))
                rows, columns = frame(pixels)
                between_ticks = columns.start + 60
                ink = (pixels[:, between_ticks] != 255).any(axis=1)
                # The panels: the runs of ink down a column between the time
                # axis' ticks, frame lines and all.
                starts = [y for y in range(1, len(ink)) if ink[y] and not ink[y - 1]]
                panels = [(y, y + int(np.argmin(ink[y:]))) for y in starts]
                panels = [(a + 1, b - 1) for a, b in panels if b - a > 50]
                self.assertEqual(len(panels), len(expected))
                for (top, bottom), frequencies in zip(panels, expected):
                    plot = brightness(pixels[top:bottom, columns][::-1])
                    height = plot.shape[0]
                    level = plot[:, plot.shape[1] // 2]
                    bright = [f for f in range(0, 24000, 1000) if level[int(f / 24000 * height)] > 0.6 * level.max()]
                    for f in [f for f in range(1000, 24000, 1000) if f not in frequencies]:
                        self.assertLess(level[max(0, int(f / 24000 * height) - 1):int(f / 24000 * height) + 2].max(),
                                        0.6 * level.max(), f"{f} Hz bright in the panel of {frequencies}: {bright}")
                    for f in frequencies:
                        r = int(f / 24000 * height)
                        self.assertEqual(level[r - 2:r + 3].max(), level.max(), f"{f} Hz in {bright}")

    def test_events_land_in_their_columns(self):
        # With the spectrogram's own (default) window, a short event is drawn
        # where it happens. (what, rate, seconds, event from and to in
        # seconds, the event is sound in silence (True) or silence in a tone)
        cases = [
            ("a 20 ms click", 16000, 2.0, 0.5, 0.52, True),
            ("a 0.25 s gap", 16000, 2.0, 1.0, 1.25, False),
            ("a 20 ms click at 48 kHz", 48000, 2.0, 1.3, 1.32, True),
        ]
        for what, rate, seconds, start, stop, click in cases:
            with self.subTest(what):
                t = np.arange(int(seconds * rate)) / rate
                inside = (t >= start) & (t < stop)
                if click:
                    x = np.where(inside, 0.5 * np.random.default_rng(1).uniform(-1, 1, t.size), 0.0)
                else:
                    x = np.where(inside, 0.0, 0.5 * np.sin(2 * np.pi * 1000 * t))
                plot = brightness(spectrogram(self.image(pcm_wave(self.path("e.wav"), rate, x))))
                width = plot.shape[1]
                column = lambda when: when / seconds * width
                if click:
                    loudness = plot.sum(axis=0)
                    self.assertLessEqual(abs(int(np.argmax(loudness)) - int(column((start + stop) / 2))), 1)
                else:
                    row = plot[int(1000 / (rate / 2) * plot.shape[0])]
                    dark = row < 0.25 * row.max()
                    first, last = longest_run(dark)
                    self.assertAlmostEqual(first, column(start), delta=column(0.02))
                    self.assertAlmostEqual(last + 1, column(stop), delta=column(0.02))
                    self.assertFalse(dark[:int(column(start - 0.02))].any() or dark[int(column(stop + 0.02)):].any())


class Plot(Dir):
    # Three tones close together and one far off.
    TONES = [(1000, -10, None), (1080, -14, None), (1170, -18, None), (8000, -12, None)]

    def svg(self, *args, size=4096, rate=44100, tones=TONES):
        audio = wave(self.path("p.wav"), rate, [(1.0, tones)])
        svg = self.path("p.svg")
        self.tool("--svg", svg, "--size", size, "--peaks", "8", *args, audio)
        return ET.parse(svg).getroot()

    @staticmethod
    def texts(root, cls):
        return ["".join(t.itertext()) for t in root.iter(SVG + "text") if t.get("class") == cls]

    @staticmethod
    def hz(label):
        return float(label[:-1]) * 1000 if label.endswith("k") else float(label)

    def test_scales_to_the_window(self):
        root = self.svg()
        self.assertEqual((root.get("width"), root.get("height")), ("100%", "100%"))
        self.assertEqual(len(root.get("viewBox").split()), 4)

    def test_ticks_honour_the_ranges_and_never_read_minus_zero(self):
        # (tool options, the tones, the frequencies and levels the ticks must
        #  lie in, None for the automatic levels)
        quiet = [(1000, -20, None)]  # the automatic top lands on 0 from below
        cases = [
            ([], self.TONES, (10, 22050), None),
            ([], quiet, (10, 22050), None),
            (["--range", "100:1000"], self.TONES, (100, 1000), None),
            (["--range", "9000:16000"], self.TONES, (9000, 16000), None),
            (["--db-range", "-1:1"], self.TONES, (10, 22050), (-1, 1)),
            (["--db-range", "-25:5", "--range", "500:2000"], self.TONES, (500, 2000), (-25, 5)),
        ]
        for args, tones, (f_lo, f_hi), levels in cases:
            with self.subTest(args=args, tones=tones):
                root = self.svg(*args, tones=tones)
                x = self.texts(root, "xtick")
                y = self.texts(root, "ytick")
                self.assertGreaterEqual(len(x), 3)
                self.assertGreaterEqual(len(y), 3)
                for label in x + y:
                    self.assertNotRegex(label, r"^-0(\.0*)?$")
                self.assertTrue(all(f_lo <= self.hz(t) <= f_hi for t in x), x)
                if levels:
                    self.assertTrue(all(levels[0] <= float(t) <= levels[1] for t in y), y)
                    if levels[0] < 0 < levels[1]:
                        self.assertIn(0, map(float, y))

    def test_one_label_per_cluster_of_peaks(self):
        root = self.svg()
        peaks = next(g for g in root.iter(SVG + "g") if g.get("class") == "peaks")
        self.assertEqual(len(list(peaks.iter(SVG + "circle"))), 4)
        labels = ["".join(t.itertext()) for t in peaks.iter(SVG + "text")]
        frequencies = [float(label.split(" Hz")[0]) for label in labels]
        self.assertEqual(len(frequencies), 2, labels)
        for got, tone in zip(frequencies, [1000, 8000]):
            self.assertAlmostEqual(got, tone, delta=1)
        self.assertFalse([e for e in root.iter() if e.tag == SVG + "line" and e.get("class") == "stem"])

    def test_the_frequency_axis_notes_the_window_and_bin_width(self):
        for size, rate, args, note in [(4096, 44100, [], "hann window, bins of 10.77 Hz"),
                                       (1024, 48000, ["--window", "flattop"], "flattop window, bins of 46.88 Hz")]:
            with self.subTest(note):
                root = self.svg(*args, size=size, rate=rate)
                axis = self.texts(root, "axis")
                self.assertIn(f"frequency (Hz), {note}", axis)


if __name__ == "__main__":
    unittest.main()
