# Writes a short tone as a WAVE file, reads it back with wavefft and finds its frequency.
import array
import math
import os
import sys
import tempfile
import wave

import wavefft

RATE, N, TONE = 8000, 1024, 1000.0  # 1000 Hz lies on bin 1000 * 1024 / 8000 = 128

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "tone.wav")
    with wave.open(path, "wb") as w:  # 16-bit mono PCM with the 44-byte header
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", [round(16000 * math.sin(2 * math.pi * TONE * t / RATE))
                                        for t in range(N)]).tobytes())
    header = wavefft.read_header(path)
    samples, data_size = wavefft.read_data(path, 2 * N, 0)  # N samples of 2 bytes

print(f"{header.nChannels} channel, {header.nSamplesPerSec} Hz, {header.wBitsPerSample} bits, "
      f"{data_size} bytes")
x = array.array("h", samples)
if sys.byteorder == "big":
    x.byteswap()  # the file's samples are little-endian
re, im = wavefft.fft(x)  # forward: the positive exponent, unscaled
power = [a * a + b * b for a, b in zip(re, im)]
peak = max(range(N // 2), key=power.__getitem__)
print(f"peak at bin {peak}: {peak * RATE / N:.1f} Hz")
back, _ = wavefft.fft(re, im, inverse=True)  # the inverse is scaled by 1/N
print(f"round trip: largest error {max(abs(b - a) for a, b in zip(x, back)):.1e}")
