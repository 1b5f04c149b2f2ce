#!/usr/bin/python3
"""Times numpy.fft.fft, scipy.fft.fft, pyFFTW's interfaces.numpy_fft.fft and
wavefft.numpy_fft.fft side by side on the same arrays, complex128 and float64
input, N = 2^FIRST to 2^LAST (default 6 to 20), one thread each.

    PYTHONPATH=build/bindings/python WAVEFFT_LIBRARY=build/src/libwavefft.so.1 \\
        taskset -c 1 bench/python_bench.py [FIRST LAST]

Each time is the best of ROUNDS rounds (default 7) of as many calls as fill
about 20 ms; the rounds of the four run in turn, so that a busy machine
slows them alike. pyFFTW is timed as its interface is called by default (it
plans with FFTW_ESTIMATE on every call) and with its plan cache enabled.
Prints a Markdown table: microseconds per call and wavefft's time divided by
the others' (below 1: wavefft is faster).
"""

import os
import sys
import time

import numpy as np
import scipy.fft

import wavefft.numpy_fft

try:
    import pyfftw
    import pyfftw.interfaces.cache
    import pyfftw.interfaces.numpy_fft
except ImportError:  # Debian's python3-pyfftw
    pyfftw = None

ROUNDS = int(os.environ.get("ROUNDS", "7"))


def contenders():
    c = [("numpy", np.fft.fft), ("scipy", scipy.fft.fft)]
    if pyfftw is not None:
        c += [("pyFFTW", lambda x: pyfftw.interfaces.numpy_fft.fft(x, threads=1)),
              ("pyFFTW cached", lambda x: pyfftw.interfaces.numpy_fft.fft(x, threads=1))]
    return c + [("wavefft", wavefft.numpy_fft.fft)]


def calls_for(f, x):
    """As many calls as take about 20 ms."""
    start = time.perf_counter()
    f(x)
    once = time.perf_counter() - start
    return max(1, int(0.02 / max(once, 1e-7)))


def measure(functions, x):
    counts = []
    for name, f in functions:
        cached = name == "pyFFTW cached"
        if pyfftw is not None:
            (pyfftw.interfaces.cache.enable if cached else pyfftw.interfaces.cache.disable)()
        counts.append(calls_for(f, x))
    best = [float("inf")] * len(functions)
    for _ in range(ROUNDS):
        for i, (name, f) in enumerate(functions):
            if pyfftw is not None:
                (pyfftw.interfaces.cache.enable if name == "pyFFTW cached" else
                 pyfftw.interfaces.cache.disable)()
            count = counts[i]
            start = time.perf_counter()
            for _ in range(count):
                f(x)
            best[i] = min(best[i], (time.perf_counter() - start) / count)
    return best


def microseconds(t):
    v = t * 1e6
    return f"{v:.3g}" if v < 1000 else f"{v:.0f}"


def main():
    first, last = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (6, 20)
    functions = contenders()
    names = [name for name, _ in functions]
    others = names[:-1]
    print("| N | input | " + " | ".join(f"{n} µs" for n in names) + " | "
          + " | ".join(f"/ {n}" for n in others) + " |")
    print("|---" * (2 + len(names) + len(others)) + "|")
    rng = np.random.default_rng(1)
    for bits in range(first, last + 1):
        n = 1 << bits
        for kind in ("complex128", "float64"):
            x = rng.uniform(-0.5, 0.5, n)
            if kind == "complex128":
                x = x + 1j * rng.uniform(-0.5, 0.5, n)
            want = np.fft.fft(x)
            for name, f in functions:  # each gives numpy's result
                got = f(x)
                error = np.linalg.norm(got - want) / np.linalg.norm(want)
                assert error < 1e-5, (name, n, kind, error)
            times = measure(functions, x)
            ours = times[-1]
            print(f"| 2^{bits} | {kind} | " + " | ".join(microseconds(t) for t in times) + " | "
                  + " | ".join(f"{ours / t:.2f}" for t in times[:-1]) + " |", flush=True)


if __name__ == "__main__":
    main()
