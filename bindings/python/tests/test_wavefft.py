"""The Python package against the built library (WAVEFFT_LIBRARY names it).

Run with the package of the build tree on PYTHONPATH (build/bindings/python),
as ctest does.
"""

import array
import cmath
import ctypes
import fcntl
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from unittest import mock

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import wavefft  # noqa: E402
from make_wave import wave_header  # noqa: E402

LIBRARY = os.environ["WAVEFFT_LIBRARY"]


def dft(values, sign):
    n = len(values)
    return [sum(v * cmath.exp(sign * 2j * cmath.pi * m * t / n) for t, v in enumerate(values))
            for m in range(n)]


def wave_file(data, tag=1, channels=2, rate=8000, bits=16):
    return wave_header(rate, bits, channels, len(data), fmt_tag=tag) + data


def run_python(code, cwd, env_library=None, pythonpath=os.environ.get("PYTHONPATH"), **env):
    """code in a fresh interpreter, with WAVEFFT_LIBRARY only if env_library is given and
    PYTHONPATH only if pythonpath is (by default this one's, which finds the package)."""
    environment = {k: v for k, v in os.environ.items() if k not in ("WAVEFFT_LIBRARY", "PYTHONPATH")}
    if env_library:
        environment["WAVEFFT_LIBRARY"] = env_library
    if pythonpath:
        environment["PYTHONPATH"] = pythonpath
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=environment,
                          capture_output=True, text=True)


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

    def test_inverse_takes_any_truth_value(self):
        # The library reads a 32-bit int: 1 << 32 passed as it is would be 0,
        # the forward transform, and None or a string would not pass at all.
        values = [1.0, 2.0, -0.5, 4.0]
        forward, inverse = wavefft.fft(values), wavefft.fft(values, inverse=True)
        self.assertNotEqual(forward, inverse)
        for flag, want in [(1, inverse), (1 << 32, inverse), (np.True_, inverse), ("yes", inverse),
                           (0, forward), (None, forward), (np.False_, forward), ("", forward)]:
            with self.subTest(inverse=flag):
                self.assertEqual(wavefft.fft(values, inverse=flag), want)
                got = wavefft.fft(np.array(values), inverse=flag)
                self.assertEqual((got.real.tolist(), got.imag.tolist()), tuple(map(list, want)))

    def test_bad_arguments_raise_before_the_library_sees_them(self):
        for args, kwargs in [(([],), {}), (([1.0],), {}), (([1.0] * 6,), {}),
                             (([1.0] * 4, [0.0] * 2), {}), (([1.0] * 4,), {"precision": "half"}),
                             ((np.ones(6),), {}), ((np.ones((2, 4)),), {}),
                             ((np.ones(4), np.ones(8)), {}), ((np.ones(4, complex), np.ones(4)), {}),
                             ((np.ones(4), np.ones(4, complex)), {})]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(ValueError):
                    wavefft.fft(*args, **kwargs)


class Reached(Exception):
    """Raised where a value is first read or converted: the length check has passed."""


class LengthOnly:
    """A sequence of n values that has only a length: reading a value raises Reached."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __iter__(self):
        raise Reached


class Bounds(unittest.TestCase):
    @unittest.skipIf(sys.maxsize < 1 << 32, "lengths past 2**31 need a 64-bit interpreter")
    def test_the_length_bound_is_checked_before_any_copy(self):
        # 2**31 points are accepted, 2**31 + 1 rejected, with no array of that
        # size made: numpy arrays are zero-stride views, and the first copy of
        # any values raises Reached.
        top = 1 << 31
        cases = [("sequence of 2**31", LengthOnly(top), None, Reached),
                 ("sequence of 2**31 + 1", LengthOnly(top + 1), None, ValueError),
                 ("imag of 2**31 + 1", LengthOnly(top), LengthOnly(top + 1), ValueError),
                 ("numpy array of 2**31", np.broadcast_to(0.0, (top,)), None, Reached),
                 ("numpy array of 2**31 + 1", np.broadcast_to(0.0, (top + 1,)), None, ValueError)]
        for name, real, imag, raised in cases:
            with self.subTest(name), \
                    mock.patch.object(np, "ascontiguousarray", side_effect=Reached), \
                    mock.patch.object(wavefft.library, "FftDouble") as function:
                with self.assertRaises(raised):
                    wavefft.fft(real, imag)
                function.assert_not_called()


class NumpyArrays(unittest.TestCase):
    rng = np.random.default_rng(11)

    def complex_input(self, n):
        return self.rng.uniform(-1, 1, n) + 1j * self.rng.uniform(-1, 1, n)

    def test_against_numpys_fft(self):
        # The forward direction has the positive exponent: numpy's ifft times N.
        for n, precision, tolerance in [(2, "double", 1e-15), (64, "double", 1e-13),
                                        (4096, "double", 1e-10), (8, "float", 1e-6),
                                        (4096, "float", 1e-5)]:
            x = self.complex_input(n)
            for inverse, want in [(False, np.fft.ifft(x) * n), (True, np.fft.fft(x) / n)]:
                with self.subTest(n=n, precision=precision, inverse=inverse):
                    got = wavefft.fft(x, inverse=inverse, precision=precision)
                    self.assertEqual(got.dtype, np.complex128 if precision == "double" else np.complex64)
                    self.assertLessEqual(np.max(np.abs(got - want)), tolerance * np.max(np.abs(want)))

    def test_every_kind_of_array_gives_the_bits_of_the_pair(self):
        # Values that float32 holds exactly: every conversion below is exact.
        x = self.complex_input(32).astype(np.complex64).astype(np.complex128)
        kinds = [("complex128", x, None), ("complex64", x.astype(np.complex64), None),
                 ("float64 pair", x.real.copy(), x.imag.copy()),
                 ("float32 pair", x.real.astype(np.float32), x.imag.astype(np.float32)),
                 ("strided views", np.stack([x.real, x.imag], axis=1)[:, 0], x.imag),
                 ("list and array", list(x.real), x.imag)]
        for precision, typecode in [("double", "d"), ("float", "f")]:
            re, im = wavefft.fft(array.array(typecode, x.real), array.array(typecode, x.imag),
                                 precision=precision)
            for name, a, b in kinds:
                with self.subTest(precision=precision, kind=name):
                    got = wavefft.fft(a, b, precision=precision)
                    self.assertEqual((got.real.tobytes(), got.imag.tobytes()), (re.tobytes(), im.tobytes()))
            with self.subTest(precision=precision, kind="real only"):
                re, im = wavefft.fft(array.array(typecode, x.real), precision=precision)
                got = wavefft.fft(x.real, precision=precision)
                self.assertEqual((got.real.tobytes(), got.imag.tobytes()), (re.tobytes(), im.tobytes()))

    def test_integer_samples_are_converted(self):
        samples = np.array([3, -7, 12, 0, 5, -1, 2, 9], dtype=np.int16)
        got = wavefft.fft(samples)
        re, im = wavefft.fft([float(v) for v in samples])
        self.assertEqual((got.real.tobytes(), got.imag.tobytes()), (re.tobytes(), im.tobytes()))

    def test_contiguous_arrays_are_read_in_place(self):
        for precision, dtype, name in [("double", np.float64, "FftDouble"), ("float", np.float32, "FftFloat")]:
            re = self.rng.uniform(-1, 1, 16).astype(dtype)
            im = self.rng.uniform(-1, 1, 16).astype(dtype)
            real_function = getattr(wavefft.library, name)
            with self.subTest(precision=precision), \
                    mock.patch.object(wavefft.library, name, wraps=real_function) as function:
                got = wavefft.fft(re, im, precision=precision)
                args = function.call_args.args
                addresses = [ctypes.cast(p, ctypes.c_void_p).value for p in args[2:4]]
                self.assertEqual(addresses, [re.ctypes.data, im.ctypes.data])
                self.assertGreater(np.max(np.abs(got)), 0)

    def test_numpy_is_optional(self):
        # The module never imports numpy itself: lists and array.arrays work without it.
        code = "import sys, wavefft; re, _ = wavefft.fft([1, 2]); print('numpy' in sys.modules, list(re))"
        r = run_python(code, HERE, LIBRARY)
        self.assertEqual((r.returncode, r.stdout), (0, "False [3.0, -1.0]\n"), r.stderr)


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

    def test_a_nul_in_the_name_raises_before_the_library_opens_it(self):
        # The library would open the name up to the NUL: the valid file here.
        path = self.write(wave_file(bytes(8)))
        readers = [("read_header", "ReadWaveHeader", wavefft.read_header),
                   ("read_data", "ReadWaveData", lambda name: wavefft.read_data(name, 4))]
        names = [path + "\0junk", os.fsencode(path) + b"\0junk", pathlib.Path(path + "\0junk")]
        for reader, function_name, read in readers:
            for name in names:
                with self.subTest(reader=reader, name=name), \
                        mock.patch.object(wavefft.library, function_name) as function:
                    with self.assertRaises(ValueError):
                        read(name)
                    function.assert_not_called()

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

    def test_data_size_is_unsigned(self):
        for size in [0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]:
            with self.subTest(size=hex(size)):
                image = bytearray(wave_file(bytes(8)))
                image[40:44] = size.to_bytes(4, "little")
                self.assertEqual(wavefft.read_data(self.write(bytes(image)), 8).data_size, size)

    def test_a_file_that_grows_while_it_is_read_gives_only_its_bytes(self):
        data = bytes(range(1, 101))
        path = self.write(wave_file(data))
        real_function = wavefft.library.ReadWaveData

        def read_then_append(*args):
            result = real_function(*args)
            with open(path, "ab") as f:
                f.write(b"\xff" * 50)
            return result

        with mock.patch.object(wavefft.library, "ReadWaveData", read_then_append):
            self.assertEqual(wavefft.read_data(path, 200, 0), (data, 100))

    def test_a_fifo_gives_the_whole_window(self):
        # The size of a FIFO says nothing about what it delivered: the window
        # comes back whole, the bytes that did not arrive as zeros.
        path = os.path.join(self.dir, "fifo.wav")
        os.mkfifo(path)
        data = bytes(range(1, 101))
        # Opened for reading and writing, so that the library finds a writer;
        # closed once the library has taken every byte, so that it then meets
        # the end of the file.
        fd = os.open(path, os.O_RDWR)
        os.write(fd, wave_file(data))

        def close_when_drained():
            waiting = array.array("i", [1])
            for _ in range(10000):
                fcntl.ioctl(fd, termios.FIONREAD, waiting)
                if waiting[0] == 0:
                    break
                time.sleep(0.001)
            os.close(fd)

        closer = threading.Thread(target=close_when_drained)
        closer.start()
        try:
            self.assertEqual(wavefft.read_data(path, 200, 0), (data + bytes(100), 100))
        finally:
            closer.join()

    def test_rejected_files_raise_with_the_reason_and_the_librarys_text(self):
        good = wave_file(bytes(8))
        cut = good[:30]
        # name, file (None: missing), (reason, text) of ReadWaveHeader (None: it
        # reads the file), and of ReadWaveData.
        opened = ("cannot be opened", "Datei konnte nicht ge\u00f6ffnet werden.")
        riff = ("not a RIFF file", "Format der Wavedatei stimmt nicht.")
        wave = ("not a WAVE file", "Dateiformat ist nicht Wave.")
        fmt = ("no format chunk", "Formatblock der Datei fehlerhaft!")
        compressed = ("not PCM but of format tag 2", "Die Datei liegt in einem komprimierten Format vor.")
        no_data = ("no data chunk at byte 36", "Datenbereich in der Datei konnte nicht gefunden werden.")
        cases = [("missing", None, opened, opened),
                 ("not RIFF", b"riff" + good[4:], riff, riff),
                 ("not WAVE", good[:8] + b"AVI " + good[12:], wave, wave),
                 ("no fmt", good[:12] + b"LIST" + good[16:], fmt, fmt),
                 ("cut in the format chunk", cut, ("ends inside the format chunk", fmt[1]), no_data),
                 ("compressed", wave_file(bytes(8), tag=2), None, compressed),
                 ("a chunk before the data", good[:36] + b"LIST" + good[40:], None, no_data)]
        for name, data, header, window in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "missing.wav") if data is None else self.write(data)
                for read, want in ((wavefft.read_header, header), (lambda p: wavefft.read_data(p, 4), window)):
                    if want is None:
                        read(path)
                        continue
                    with self.assertRaises(wavefft.WaveError) as caught:
                        read(path)
                    e = caught.exception
                    self.assertIn(want[0], e.reason)
                    self.assertEqual((e.library_message, e.filename), (want[1], path))
                    self.assertIn(want[0], str(e))


class Loading(unittest.TestCase):
    def test_the_loader_follows_the_calling_convention(self):
        # stdcall for the 32-bit DLL: WinDLL on Windows (on x64 the same as
        # CDLL), the C convention elsewhere.
        real_cdll = ctypes.CDLL
        for platform, expected in [("win32", "WinDLL"), ("linux", "CDLL"), ("darwin", "CDLL")]:
            calls = []

            def loader(kind):
                def load(path):
                    calls.append((kind, path))
                    return real_cdll(path)
                return load

            with self.subTest(platform=platform), mock.patch.object(sys, "platform", platform), \
                    mock.patch.object(ctypes, "WinDLL", loader("WinDLL"), create=True), \
                    mock.patch.object(ctypes, "CDLL", loader("CDLL")), \
                    mock.patch.dict(os.environ, {"WAVEFFT_LIBRARY": LIBRARY}):
                wavefft._load()
                self.assertEqual(calls, [(expected, LIBRARY)])

    @unittest.skipUnless(getattr(sys.implementation, "_multiarch", None), "a multiarch system")
    def test_search_order(self):
        # The package where cmake --install puts it, the library in some of the
        # places it looks in: the first of them is loaded.
        site = os.path.join("lib", "python3", "dist-packages")
        multiarch = os.path.join("lib", sys.implementation._multiarch)
        package = os.path.join(site, "wavefft")
        cases = [("inside the package", [package, "lib"], False, package),
                 ("the prefix's lib", ["lib", multiarch], False, "lib"),
                 ("the multiarch lib", [multiarch], False, multiarch),
                 ("the variable first", [site], True, "elsewhere")]
        for name, dirs, by_variable, want in cases:
            with self.subTest(name):
                prefix = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, prefix)
                for d in dirs + [site, "elsewhere"]:
                    os.makedirs(os.path.join(prefix, d), exist_ok=True)
                for d in dirs + ["elsewhere"]:
                    os.symlink(LIBRARY, os.path.join(prefix, d, "libwavefft.so.1"))
                shutil.copytree(os.path.dirname(wavefft.__file__), os.path.join(prefix, package),
                                dirs_exist_ok=True)
                r = run_python("import wavefft; print(wavefft.library._name)", os.path.join(prefix, site),
                               by_variable and os.path.join(prefix, "elsewhere", "libwavefft.so.1"),
                               pythonpath=None)
                self.assertEqual((r.returncode, r.stdout),
                                 (0, os.path.join(prefix, want, "libwavefft.so.1") + "\n"), r.stderr)

    def test_a_missing_library_fails_on_first_use_and_names_where_it_looked(self):
        r = run_python("import wavefft\ntry:\n    wavefft.fft([1, 2])\nexcept OSError as e:\n    print(e)",
                       HERE, "/no/such/libwavefft.so")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("WAVEFFT_LIBRARY", r.stdout)
        self.assertIn("/no/such/libwavefft.so: no such file", r.stdout)


class Examples(unittest.TestCase):
    def test_the_readme_shows_the_examples_as_they_are(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        for fence, name in [("python", "python_example.py"), ("python", "numpy_fft_example.py"),
                            ("c", "fft_roundtrip.c")]:
            with self.subTest(name), open(os.path.join(ROOT, "examples", name)) as f:
                self.assertTrue(f"```{fence}\n{f.read()}```\n" in readme,
                                f"README.md does not show examples/{name} as it is")

    def test_the_python_example_runs_from_the_project_root(self):
        # As the README says: PYTHONPATH=bindings/python and WAVEFFT_LIBRARY.
        r = subprocess.run([sys.executable, "examples/python_example.py"], cwd=ROOT,
                           env=dict(os.environ, PYTHONPATH="bindings/python"), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[:2],
                         ["1 channel, 8000 Hz, 16 bits, 2048 bytes", "peak at bin 128: 1000.0 Hz"])



if __name__ == "__main__":
    unittest.main()
