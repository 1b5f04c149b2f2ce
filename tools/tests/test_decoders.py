"""wavefft-spectrum on what FFmpeg decodes for it (AAC, ALAC, Opus, Vorbis,
WMA, AC-3, E-AC-3, G.722, GSM, 64-bit PCM, the audio of a video file) and on
files whose container only estimates their length, against a peer: ffmpeg
decodes each file to doubles and numpy's FFT computes the same spectrum.

Every file is made by ffmpeg at test time from a 16-bit stereo source with a
tone of 1000.3 Hz at -6 dBFS in the first channel and one of 2500 Hz at
-12 dBFS in the second. The tool decodes through the same libavcodec as the
peer, so its frames are ffmpeg's to the frame and its spectrum the peer's to
0.01 dB; MP3 goes through libsndfile's decoder, whose samples differ from
ffmpeg's in their last bits. A case whose encoder Debian's ffmpeg lacks is
skipped. The tool is named by WAVEFFT_SPECTRUM.
"""

import functools
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from tool_support import Dir, run  # also puts tools/ on the path
from test_spectrum import decode, peer_levels, peer_peak, tool_json, write_float
import make_wave  # noqa: E402


@functools.lru_cache(maxsize=None)
def encoders():
    """The encoders this ffmpeg has, by name."""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, check=True, text=True).stdout
    return {line.split()[1] for line in out.splitlines() if line.startswith(" ") and len(line.split()) > 1}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, args)], check=True, capture_output=True)


def format_line(path):
    """The text report's format line, after its label."""
    rc, out, err = run(path)
    if rc != 0:
        raise AssertionError(f"exit {rc}: {err}")
    return next(line for line in out.splitlines() if line.startswith("format    "))[len("format    "):]


def cut(src, dst, fraction):
    """The first `fraction` of a file's bytes."""
    with open(src, "rb") as f:
        data = f.read()
    with open(dst, "wb") as f:
        f.write(data[:int(len(data) * fraction)])


class Source(Dir):
    """A scratch folder per test and the source every file is made from."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.src = os.path.join(cls.tmp, "src.wav")
        with open(cls.src, "wb") as f:
            f.write(make_wave.make_wave(48000, 16, 2, 1.0, [(1000.3, -6, 1), (2500, -12, 2)], -80))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def make(self, args, suffix):
        """The file ffmpeg writes with these arguments, "{src}" the source."""
        dst = self.path("f" + suffix)
        ffmpeg(*[a.format(src=self.src) for a in args], dst)
        return dst

    def skip_without(self, needed):
        missing = [e for e in needed if e not in encoders()]
        if missing:
            self.skipTest(f"this ffmpeg has no encoder {', '.join(missing)}")

    def assert_peak_matches(self, got, x, rate, size=4096):
        """The strongest peak is the peer's: within 0.05 Hz and 0.1 dB."""
        want = peer_levels(x, size)
        f, level = peer_peak(want, rate, size, "hann", min(size, len(x)))
        top = got["peaks"][0]
        self.assertLess(abs(top["frequency"] - f), 0.05, (f, level, got["peaks"][:2]))
        self.assertLess(abs(top["level"] - level), 0.1, (f, level, got["peaks"][:2]))
        return want


class Decoders(Source):
    # (name, ffmpeg's arguments, suffix, encoders needed,
    #  (container, encoding, channels, sample rate))
    CASES = [
        ("AAC in M4A", ["-i", "{src}", "-c:a", "aac", "-b:a", "192k"], ".m4a", ["aac"], ("M4A", "AAC", 2, 48000)),
        ("ALAC 16-bit in M4A", ["-i", "{src}", "-c:a", "alac"], ".m4a", ["alac"], ("M4A", "ALAC 16-bit", 2, 48000)),
        ("ALAC 24-bit in M4A", ["-i", "{src}", "-c:a", "alac", "-sample_fmt", "s32p"], ".m4a", ["alac"],
         ("M4A", "ALAC 24-bit", 2, 48000)),
        ("Opus in MP4", ["-i", "{src}", "-c:a", "libopus", "-b:a", "160k"], ".mp4", ["libopus"],
         ("MP4", "Opus", 2, 48000)),
        ("Opus in WebM", ["-i", "{src}", "-c:a", "libopus", "-b:a", "160k"], ".webm", ["libopus"],
         ("WebM", "Opus", 2, 48000)),
        ("Vorbis in Matroska", ["-i", "{src}", "-c:a", "libvorbis", "-q:a", "6"], ".mkv", ["libvorbis"],
         ("Matroska", "Vorbis", 2, 48000)),
        ("WMA", ["-i", "{src}", "-c:a", "wmav2", "-b:a", "192k"], ".wma", ["wmav2"], ("ASF", "WMA 2", 2, 48000)),
        ("AC-3", ["-i", "{src}", "-c:a", "ac3", "-b:a", "384k"], ".ac3", ["ac3"], ("raw", "AC-3", 2, 48000)),
        ("AC-3 in WAV", ["-i", "{src}", "-c:a", "ac3", "-b:a", "384k"], ".wav", ["ac3"], ("WAV", "AC-3", 2, 48000)),
        ("E-AC-3", ["-i", "{src}", "-c:a", "eac3", "-b:a", "384k"], ".eac3", ["eac3"],
         ("raw", "E-AC-3", 2, 48000)),
        ("G.722", ["-i", "{src}", "-c:a", "g722", "-ar", "16000", "-ac", "1"], ".g722", ["g722"],
         ("raw", "G.722", 1, 16000)),
        ("GSM", ["-i", "{src}", "-c:a", "libgsm", "-ar", "8000", "-ac", "1"], ".gsm", ["libgsm"],
         ("raw", "GSM 6.10", 1, 8000)),
        ("64-bit integer PCM", ["-i", "{src}", "-c:a", "pcm_s64le"], ".wav", ["pcm_s64le"],
         ("WAV", "PCM 64-bit", 2, 48000)),
        # The video stream first: the first audio stream is read.
        ("the audio of a video file",
         ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-i", "{src}", "-map", "0:v", "-map", "1:a",
          "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "192k"], ".mp4", ["mpeg4", "aac"], ("MP4", "AAC", 2, 48000)),
    ]

    def test_formats_match_the_peer(self):
        for name, args, suffix, needed, (container, encoding, channels, rate) in self.CASES:
            with self.subTest(name):
                self.skip_without(needed)
                path = self.make(args, suffix)
                samples = decode(path)
                got = tool_json(path)
                self.assertEqual(got["format"], {"sample_rate": rate, "channels": channels, "frames": len(samples),
                                                 "encoding": encoding})
                self.assertTrue(format_line(path).startswith(f"{container}, {encoding}, "), format_line(path))
                want = self.assert_peak_matches(got, samples.mean(axis=1), rate)
                self.assertLess(abs(got["peaks"][0]["frequency"] - 1000.3), 1.0)
                # The same decoder: every bin within 100 dB of the strongest is the peer's.
                shown = want > want.max() - 100
                np.testing.assert_allclose(np.array(got["spectrum"]["level"])[shown], want[shown], atol=0.01)

    def test_parts_of_a_file(self):
        # --from and --at start at the very frame they name: the peer's
        # spectrum of ffmpeg's samples from there.
        cases = [
            # (name, ffmpeg's arguments, suffix, encoders, the tool's arguments, first frame, frames)
            ("AAC, --from 0.25 --to 0.75", ["-i", "{src}", "-c:a", "aac", "-b:a", "192k"], ".m4a", ["aac"],
             ["--from", "0.25", "--to", "0.75"], 12000, 24000),
            ("Opus, --at 0.5", ["-i", "{src}", "-c:a", "libopus", "-b:a", "160k"], ".webm", ["libopus"],
             ["--at", "0.5"], 24000, 4096),
            ("AC-3 in WAV, --channel 2 --from 0.5", ["-i", "{src}", "-c:a", "ac3", "-b:a", "384k"], ".wav", ["ac3"],
             ["--channel", "2", "--from", "0.5"], 24000, None),
        ]
        for name, args, suffix, needed, options, first, frames in cases:
            with self.subTest(name):
                self.skip_without(needed)
                path = self.make(args, suffix)
                samples = decode(path)
                part = samples[first:first + frames if frames else None]
                x = part[:, 1] if "--channel" in options else part.mean(axis=1)
                got = tool_json(*options, path)
                want = self.assert_peak_matches(got, x, 48000)
                shown = want > want.max() - 100
                np.testing.assert_allclose(np.array(got["spectrum"]["level"])[shown], want[shown], atol=0.01)

    def test_pipe(self):
        self.skip_without(["aac"])
        path = self.make(["-i", "{src}", "-c:a", "aac", "-b:a", "192k"], ".m4a")
        samples = decode(path)
        with open(path, "rb") as f:
            producer = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
        got = tool_json("-", stdin=producer.stdout)
        producer.stdout.close()
        self.assertEqual(producer.wait(), 0)
        self.assertEqual(got["file"], "-")
        self.assertEqual(got["format"], {"sample_rate": 48000, "channels": 2, "frames": len(samples),
                                         "encoding": "AAC"})
        self.assert_peak_matches(got, samples.mean(axis=1), 48000)

    def test_the_stream_asked_for(self):
        # Matroska with two audio streams of their own tones, after a video
        # stream: --stream counts the audio streams only.
        path = self.path("two.mkv")
        ffmpeg("-f", "lavfi", "-i", "color=size=64x64:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=1000:duration=1",
               "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:a", "flac", path)
        for args, want in [([], 440), (["--stream", "1"], 440), (["--stream", "2"], 1000)]:
            with self.subTest(args=args):
                self.assertEqual(round(tool_json(*args, path)["peaks"][0]["frequency"]), want)
        for args, message in [(["--stream", "3", path], "two.mkv' has 2 audio streams"),
                              (["--stream", "2", write_float(self.path("m.wav"), 8000, [0.0] * 100)],
                               "m.wav' has 1 audio stream")]:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(message, err)

    def test_files_neither_reads(self):
        video = self.path("video.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", video)
        text = self.path("notes.m4a")
        with open(text, "w") as f:
            f.write("not audio at all\n" * 100)
        nan = self.path("nan.mkv")
        ffmpeg("-i", write_float(self.path("nan.wav"), 8000, [0.0] * 9000 + [math.nan] + [0.0] * 100),
               "-c:a", "pcm_f64le", nan)
        cases = [
            (video, f"'{video}': not an audio format this tool reads ("),
            (text, f"'{text}': not an audio format this tool reads ("),
            (nan, f"'{nan}': the sample of frame 9000 is not a finite number (NaN or infinity)"),
        ]
        self.assert_refused(cases)


class Lengths(Source):
    """Containers that only estimate their length, or have none in their
    header: the frames the decoder delivers are counted."""

    MP3 = ["-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "3"]
    # (name, how the file is made: ffmpeg's arguments or a function of the
    #  folder, suffix, encoders, the frames allowed apart from ffmpeg's)
    CASES = [
        # One MP3 frame apart at most: libsndfile's decoder is not ffmpeg's.
        # The tag doubles the file: an estimate from the size is twice the truth.
        ("MP3 without a Xing header, an ID3v2 tag as large as the audio, 0.5 s",
         ["-i", "{src}", "-t", "0.5", *MP3, "-metadata", "comment=" + "x" * 8000], ".mp3", ["libmp3lame"], 1152),
        ("MP3 without a Xing header, an ID3v2 tag of 2 kB, mono 44.1 kHz",
         ["-i", "{src}", "-ac", "1", "-ar", "44100", *MP3, "-metadata", "comment=" + "y" * 2000], ".mp3",
         ["libmp3lame"], 1152),
        ("MP3 with a Xing header", ["-i", "{src}", "-c:a", "libmp3lame"], ".mp3", ["libmp3lame"], 1152),
        # A FLAC stream written to a pipe has no length in its header.
        ("FLAC written to a pipe", "flac-pipe", ".flac", ["flac"], 0),
        ("FLAC cut short", "flac-cut", ".flac", ["flac"], 0),
        ("ADTS AAC, whose length ffmpeg estimates from its bit rate", ["-i", "{src}", "-c:a", "aac"], ".aac", ["aac"],
         0),
    ]

    def make_case(self, how, suffix):
        if how == "flac-pipe":
            path = self.path("f.flac")
            with open(path, "wb") as f:
                subprocess.run(["ffmpeg", "-v", "error", "-i", self.src, "-f", "flac", "-"], stdout=f, check=True)
            return path
        if how == "flac-cut":
            whole = self.make(["-i", "{src}"], ".whole" + suffix)
            cut(whole, self.path("f" + suffix), 0.6)
            return self.path("f" + suffix)
        return self.make(how, suffix)

    def test_lengths_are_the_frames_decoded(self):
        for name, how, suffix, needed, apart in self.CASES:
            with self.subTest(name):
                self.skip_without(needed)
                path = self.make_case(how, suffix)
                samples = decode(path)
                got = tool_json(path)
                rate, frames = got["format"]["sample_rate"], got["format"]["frames"]
                self.assertLessEqual(abs(frames - len(samples)), apart, (frames, len(samples)))
                self.assertGreater(frames, 4096)
                x = samples.mean(axis=1)
                self.assert_peak_matches(got, x[:frames], rate)
                # Near the end: the last 2048 frames, read where they are.
                end = frames - 2048
                got = tool_json("--at", f"{end / rate:.9f}", path)
                self.assert_peak_matches(got, x[end:frames], rate)
                # Just past it: refused, with the true length.
                rc, out, err = run("--at", f"{(frames + 10) / rate:.9f}", path)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(f"is past the end of the file ({frames / rate:.3f} s)", err)

    def test_estimate_of_the_large_tag(self):
        # The first case is what it says: its size over its bit rate gives
        # more than twice its frames.
        self.skip_without(["libmp3lame"])
        name, how, suffix, _, _ = self.CASES[0]
        path = self.make_case(how, suffix)
        estimate = os.path.getsize(path) * 8 / 128000 * 48000
        self.assertGreater(estimate, 1.9 * len(decode(path)), name)


class Names(Source):
    def test_format_lines_name_each_part_once(self):
        # (name, ffmpeg's arguments or sox's, suffix, the report's format line's start)
        cases = [
            ("MP3", ["-i", "{src}", "-c:a", "libmp3lame"], ".mp3", "MPEG, MP3, 2 channels"),
            ("FLAC", ["-i", "{src}"], ".flac", "native, FLAC 16-bit, 2 channels"),
            ("VOC", ["sox", "{src}", "{dst}"], ".voc", "VOC, PCM 16-bit, 2 channels"),
            ("WAV", ["-i", "{src}"], ".wav", "WAV, PCM 16-bit, 2 channels"),
        ]
        for name, args, suffix, line in cases:
            with self.subTest(name):
                if args[0] == "sox":
                    path = self.path("f" + suffix)
                    subprocess.run(["sox", "-R", self.src, path], check=True, capture_output=True)
                else:
                    path = self.make(args, suffix)
                self.assertTrue(format_line(path).startswith(line + ", "), format_line(path))


if __name__ == "__main__":
    unittest.main()
