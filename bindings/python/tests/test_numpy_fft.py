"""wavefft.numpy_fft against numpy.fft (the package of the build tree on PYTHONPATH)."""

import doctest
import math
import os
import subprocess
import sys
import threading
import unittest

import numpy as np

import wavefft
from wavefft import numpy_fft

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def bound(n, single):
    """The largest relative rms error expected of the twiddle recurrence at n points:
    a few roundings per stage, plus its error, which grows about as n**2."""
    eps = 2.0 ** -23 if single else 2.0 ** -52
    return 8 * eps * max(1, math.log2(n)) + n * n * 2.0 ** -57


def values(shape, dtype, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-0.5, 0.5, shape)
    if np.dtype(dtype).kind == "c":
        x = x + 1j * rng.uniform(-0.5, 0.5, shape)
    if np.dtype(dtype).kind in "iub":
        x = x * 200
    return x.astype(dtype)


class AgainstNumpy(unittest.TestCase):
    def check(self, x, ours, theirs, length, single, **kw):
        before = x.copy()
        got = ours(x, **kw)
        want = theirs(np.asarray(x).astype(np.clongdouble).astype(np.complex128), **kw)
        np.testing.assert_array_equal(x, before)  # the input is left as it was
        self.assertEqual((got.shape, got.dtype), (want.shape, np.complex64 if single else np.complex128))
        scale = np.linalg.norm(want)
        error = np.linalg.norm(got - want) / scale if scale else np.linalg.norm(got)
        self.assertLessEqual(error, bound(length, single))

    def test_shapes_axes_and_lengths(self):
        # shape, axis, n, the length transformed
        cases = [((8,), -1, None, 8), ((2,), 0, None, 2), ((1,), -1, None, 1),
                 ((4, 32), 0, None, 4), ((4, 32), 1, None, 32), ((2, 3, 16), -1, None, 16),
                 ((16, 3, 2), 0, None, 16), ((2, 8, 5), 1, None, 8), ((2, 8, 5), -2, None, 8),
                 ((3, 100), -1, 64, 64), ((5, 37), -1, 64, 64), ((37, 5), 0, 64, 64),
                 ((3, 7), -1, 1, 1), ((0, 16), -1, None, 16), ((2 ** 12,), -1, None, 2 ** 12),
                 ((2, 2 ** 14), -1, None, 2 ** 14), ((2 ** 16,), -1, None, 2 ** 16)]
        for shape, axis, n, length in cases:
            for dtype in (np.float64, np.complex128):
                for ours, theirs in ((numpy_fft.fft, np.fft.fft), (numpy_fft.ifft, np.fft.ifft)):
                    with self.subTest(shape=shape, axis=axis, n=n, dtype=dtype, f=ours.__name__):
                        self.check(values(shape, dtype), ours, theirs, length, False, n=n, axis=axis)

    def test_norms_and_types(self):
        # Single precision in, single out; everything else as numpy converts it.
        types = [(np.float64, False), (np.complex128, False), (np.float32, True), (np.complex64, True),
                 (np.int16, False), (np.uint8, False), (np.bool_, False), (np.float16, False),
                 (np.longdouble, False), (np.clongdouble, False), (">f8", False), (">c16", False),
                 (">f4", True)]
        for dtype, single in types:
            for norm in (None, "backward", "ortho", "forward"):
                for ours, theirs in ((numpy_fft.fft, np.fft.fft), (numpy_fft.ifft, np.fft.ifft)):
                    with self.subTest(dtype=dtype, norm=norm, f=ours.__name__):
                        self.check(values((3, 256), dtype), ours, theirs, 256, single, norm=norm)

    def test_other_inputs(self):
        # Lists, strided views and a large real row.
        cases = [("list", [1.0, 2.0, -1.5, 0.25], 4), ("complex list", [1j, 2, 3 - 1j, 0.5], 4),
                 ("every other column", values((4, 64), np.complex128)[:, ::2], 32),
                 ("every other row, fortran order", np.asfortranarray(values((8, 16), np.float64))[::2], 16),
                 ("2**20 real", values((2 ** 20,), np.float64), 2 ** 20)]
        for name, x, n in cases:
            for ours, theirs in ((numpy_fft.fft, np.fft.fft), (numpy_fft.ifft, np.fft.ifft)):
                with self.subTest(name, f=ours.__name__):
                    self.check(np.asarray(x) if isinstance(x, list) else x, ours, theirs, n, False)

    def test_the_values_are_the_librarys(self):
        # numpy's forward transform is the conjugate of the library's of the
        # conjugate, its inverse the library's forward transform times 1/n: both
        # exactly, with no rounding of their own.
        for precision, dtype in (("double", np.complex128), ("float", np.complex64)):
            with self.subTest(precision):
                x = values(1024, dtype)
                library = np.conj(wavefft.fft(np.conj(x), precision=precision))
                np.testing.assert_array_equal(numpy_fft.fft(x), library)
                library = wavefft.fft(x, precision=precision) * np.float32(1 / 1024)
                np.testing.assert_array_equal(numpy_fft.ifft(x), library)
        # Zeros come out positive, as numpy gives them.
        self.assertFalse(np.signbit(numpy_fft.fft(np.ones(4)).imag).any())

    def test_errors_of_the_kinds_numpy_raises(self):
        x = values((4, 8), np.complex128)
        cases = [((x,), {"n": 0}), ((x,), {"n": -4}), ((x,), {"n": 2.0}), ((x,), {"axis": 2}),
                 ((x,), {"axis": -3}), ((x,), {"axis": 1.0}), ((x,), {"norm": "bad"}),
                 ((np.array(1.0),), {}), ((np.zeros((2, 0)),), {}), ((np.array(["a", "b"]),), {})]
        for args, kwargs in cases:
            for ours, theirs in ((numpy_fft.fft, np.fft.fft), (numpy_fft.ifft, np.fft.ifft)):
                with self.subTest(args=args, kwargs=kwargs, f=ours.__name__):
                    with self.assertRaises(Exception) as numpy_error:
                        theirs(*args, **kwargs)
                    with self.assertRaises(type(numpy_error.exception)):
                        ours(*args, **kwargs)

    def test_lengths_other_than_powers_of_two_are_refused(self):
        for shape, n in [((6,), None), ((4, 12), None), ((8,), 6), ((8,), 2 ** 31 + 2)]:
            for f in (numpy_fft.fft, numpy_fft.ifft):
                with self.subTest(shape=shape, n=n, f=f.__name__), self.assertRaises(ValueError):
                    f(np.zeros(shape), n=n)

    def test_concurrent_calls_give_their_own_results(self):
        # Rows above the stack's scratch area share the module's kept buffer or
        # get one of their own when another thread holds it.
        inputs = [values((2, 2 ** 15), np.complex128, seed) for seed in range(6)]
        expected = [numpy_fft.fft(x) for x in inputs]
        results = [None] * len(inputs)

        def run(i):
            for _ in range(5):
                results[i] = numpy_fft.fft(inputs[i])

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(inputs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for got, want in zip(results, expected):
            np.testing.assert_array_equal(got, want)

    def test_the_docstrings_examples(self):
        for module in (numpy_fft,):
            with self.subTest(module.__name__):
                failed, _ = doctest.testmod(module, extraglobs={"np": np})
                self.assertEqual(failed, 0)
        runner = doctest.DocTestRunner()
        for test in doctest.DocTestFinder().find(wavefft.fft, globs={"wavefft": wavefft}):
            runner.run(test)
        self.assertEqual(runner.failures, 0)

    def test_the_readmes_example_runs(self):
        r = subprocess.run([sys.executable, "examples/numpy_fft_example.py"], cwd=ROOT, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "(8, 1024) complex128 True\nTrue\n")


if __name__ == "__main__":
    unittest.main()
