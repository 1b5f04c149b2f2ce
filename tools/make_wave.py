#!/usr/bin/env python3
"""Writes PCM WAVE files made of sine tones and white noise.

Used at build time for the spectrum tool's bundled sample, and by the tests for
files whose spectrum is known. Standard library only; the output is the same
bytes on every machine for the same arguments (the noise has a fixed seed).

    make_wave.py OUT.wav [--rate HZ] [--bits 8|16|24|32] [--channels C]
                 [--seconds S] [--tone FREQ:DBFS[:CHANNEL]]... [--noise DBFS]
                 [--seed N]

A tone's level is its peak amplitude in dB of full scale; without CHANNEL
(1-based) it is in every channel. The noise is uniform, independent per channel,
its peak amplitude given in dB of full scale.
"""

import argparse
import math
import random
import struct
import sys


def wave_header(rate, bits, channels, data_size, fmt_tag=1):
    """The canonical 44-byte header: RIFF, a 16-byte format chunk, data."""
    align = channels * ((bits + 7) // 8)
    return (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, fmt_tag, channels, rate,
                                    rate * align, align, bits)
            + b"data" + struct.pack("<I", data_size))


def encode(value, bits):
    """One sample in [-1, 1] as little-endian PCM bytes (8-bit is unsigned)."""
    full = 1 << (bits - 1)
    q = max(-full, min(full - 1, int(round(value * full))))
    if bits == 8:
        return bytes([q + 128])
    return q.to_bytes(bits // 8, "little", signed=True)


def samples(rate, channels, frames, tones, noise_db, seed):
    """Frame-major sample values: tones is a list of (freq, dbfs, channel|None)."""
    rng = random.Random(seed)
    noise = 10 ** (noise_db / 20) if noise_db is not None else 0.0
    parts = [(2 * math.pi * f / rate, 10 ** (db / 20), ch) for f, db, ch in tones]
    for n in range(frames):
        for c in range(channels):
            v = sum(a * math.sin(w * n) for w, a, ch in parts if ch in (None, c + 1))
            if noise:
                v += noise * (2 * rng.random() - 1)
            yield v


def make_wave(rate=44100, bits=16, channels=1, seconds=1.0, tones=(), noise_db=None,
              seed=1):
    """The bytes of a whole WAVE file."""
    frames = int(round(seconds * rate))
    data = b"".join(encode(v, bits)
                    for v in samples(rate, channels, frames, tones, noise_db, seed))
    return wave_header(rate, bits, channels, len(data)) + data


def parse_tone(text):
    fields = text.split(":")
    if len(fields) not in (2, 3):
        raise argparse.ArgumentTypeError("a tone is FREQ:DBFS[:CHANNEL]")
    return (float(fields[0]), float(fields[1]),
            int(fields[2]) if len(fields) == 3 else None)


def main(argv):
    p = argparse.ArgumentParser(description="Writes a PCM WAVE file of tones and noise.")
    p.add_argument("out")
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--bits", type=int, choices=(8, 16, 24, 32), default=16)
    p.add_argument("--channels", type=int, default=1)
    p.add_argument("--seconds", type=float, default=1.0)
    p.add_argument("--tone", type=parse_tone, action="append", default=[])
    p.add_argument("--noise", type=float, default=None)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args(argv)
    data = make_wave(a.rate, a.bits, a.channels, a.seconds, a.tone, a.noise, a.seed)
    with open(a.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
