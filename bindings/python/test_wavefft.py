"""The Python binding against the built library (WAVEFFT_LIBRARY names it)."""

import array
import cmath
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.join(HERE, "..", "..", "tools"))
import wavefft  # noqa: E402
from make_wave import wave_header  # noqa: E402


def dft(values, sign):
    n = len(values)
    return [sum(v * cmath.exp(sign * 2j * cmath.pi * m * t / n) for t, v in enumerate(values))
            for m in range(n)]


def wave_file(data, tag=1, channels=2, rate=8000, bits=16):
    return wave_header(rate, bits, channels, len(data), fmt_tag=tag) + data


class Fft(unittest.TestCase):
    def test_against_the_plain_sums(self):
        rng = random.Random(5)
        for n, precision, tolerance in [(2, "double", 1e-12), (16, "double", 1e-12), (64, "float", 1e-4)]:
            x = [complex(rng.uniform(-1, 1), rng.uniform(-1, 1)) for _ in range(n)]
            for inverse, sign, scale in [(False, +1, 1), (True, -1, n)]:
                with self.subTest(n=n, precision=precision, inverse=inverse):
                    re, im = wavefft.fft([v.real for v in x], [v.imag for v in x], inverse, precision)
                    self.assertEqual((re.typecode, im.typecode), (precision[0],) * 2)
                    for got, want in zip(zip(re, im), dft(x, sign)):
                        self.assertAlmostEqual(complex(*got), want / scale, delta=tolerance * n)

    def test_input_kinds_give_the_same_bits(self):
        values = [0.5, -1.25, 3.0, 0.0, 2.5, -0.75, 1.0, 4.0]
        want = wavefft.fft(values)
        for real, imag in [(array.array("d", values), None), (tuple(values), [0.0] * 8),
                           (array.array("f", values), array.array("d", [0.0] * 8)), (iter(values), None)]:
            with self.subTest(type(real)):
                self.assertEqual(wavefft.fft(real, imag), want)
        # array.array inputs of the right type are read, not changed.
        a = array.array("d", values)
        wavefft.fft(a, inverse=True)
        self.assertEqual(list(a), values)

    def test_bad_arguments_raise_before_the_library_sees_them(self):
        for args, kwargs in [(([],), {}), (([1.0],), {}), (([1.0] * 6,), {}),
                             (([1.0] * 4, [0.0] * 2), {}), (([1.0] * 4,), {"precision": "half"})]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(ValueError):
                    wavefft.fft(*args, **kwargs)


class Readers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, data, name="f.wav"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_header_is_the_first_36_bytes(self):
        path = self.write(wave_file(bytes(range(40)), channels=2, rate=44100, bits=16))
        h = wavefft.read_header(path)
        self.assertEqual(h, wavefft.WaveHeader(b"RIFF", 76, b"WAVE", b"fmt ", 16, 1, 2, 44100,
                                               176400, 4, 16))
        # bytes and path-like names work as well as str.
        self.assertEqual(wavefft.read_header(os.fsencode(path)), h)

    def test_data_windows(self):
        data = bytes(range(200))
        path = self.write(wave_file(data))
        for count, skip, want in [(4, 0, data[:4]), (10, 100, data[100:110]), (0, 0, b""),
                                  (50, 180, data[180:]), (10, 500, b""), (32767, 0, data)]:
            with self.subTest(count=count, skip=skip):
                self.assertEqual(wavefft.read_data(path, count, skip), (want, 200))
        for count, skip in [(-1, 0), (32768, 0), (1, -1), (1, 1 << 31)]:
            with self.subTest(count=count, skip=skip):
                with self.assertRaises(ValueError):
                    wavefft.read_data(path, count, skip)

    def test_rejected_files_raise(self):
        cases = [("missing", None, "both"), ("not RIFF", b"riff" + bytes(60), "both"),
                 ("compressed", wave_file(bytes(8), tag=2), "data")]
        for name, data, which in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "missing.wav") if data is None else self.write(data)
                with self.assertRaises(wavefft.WaveError):
                    wavefft.read_data(path, 4, 0)
                if which == "both":
                    with self.assertRaises(wavefft.WaveError):
                        wavefft.read_header(path)
                else:
                    self.assertEqual(wavefft.read_header(path).wFormatTag, 2)


class Loading(unittest.TestCase):
    def run_copy(self, env_library, next_to_module):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        shutil.copy(wavefft.__file__, d)
        if next_to_module:
            os.symlink(os.environ["WAVEFFT_LIBRARY"], os.path.join(d, "libwavefft.so"))
        env = dict(os.environ)
        env.pop("WAVEFFT_LIBRARY")
        if env_library:
            env["WAVEFFT_LIBRARY"] = env_library
        return subprocess.run([sys.executable, "-c", "import wavefft; print(wavefft.fft([1, 0])[0][0])"],
                              cwd=d, env=env, capture_output=True, text=True)

    @unittest.skipIf(sys.platform == "win32", "a shared object next to the module")
    def test_library_next_to_the_module_and_by_variable(self):
        r = self.run_copy(None, True)
        self.assertEqual((r.returncode, r.stdout), (0, "1.0\n"), r.stderr)
        r = self.run_copy("/no/such/libwavefft.so", True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("WAVEFFT_LIBRARY", r.stderr)


if __name__ == "__main__":
    unittest.main()
