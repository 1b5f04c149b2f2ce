/* Reads the format of a 16-bit PCM WAVE file and the first 4096 frames of its
   first channel, and prints the strongest frequency among them: a host's whole
   road through the library. Usage: read_wave FILE.wav */
#include <math.h>
#include <stdio.h>

#include <wavefft.h>

#define N 4096

int main(int argc, char **argv) {
    static WaveDataBlock block; /* 32 KiB: the most one call delivers */
    static double re[N], out_re[N], out_im[N];
    WaveHeader h;
    int frames, i, peak = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
        return 2;
    }
    if (!ReadWaveHeader(argv[1], &h)) return 1; /* the library has shown why; -1 is success */
    printf("%s: %u channel(s), %lu Hz, %u bits\n", argv[1], (unsigned)h.nChannels,
           (unsigned long)h.nSamplesPerSec, (unsigned)h.wBitsPerSample);
    if (h.wFormatTag != 1 || h.wBitsPerSample != 16 || h.nBlockAlign != 2 * h.nChannels) {
        fprintf(stderr, "%s: not 16-bit PCM\n", argv[1]);
        return 1;
    }

    /* Whole frames only, as many as fit into one window. */
    frames = N;
    if (frames * h.nBlockAlign > WAVEFFT_MAX_WINDOW) frames = WAVEFFT_MAX_WINDOW / h.nBlockAlign;
    if (!ReadWaveData(argv[1], (int16_t)(frames * h.nBlockAlign), 0, &block)) return 1;
    if (block.DataSize / h.nBlockAlign < (uint32_t)frames) frames = (int)(block.DataSize / h.nBlockAlign);
    for (i = 0; i < frames; ++i) { /* little-endian 16-bit samples, channel 1 of each frame */
        const uint8_t *p = block.Samples + (size_t)i * h.nBlockAlign;
        re[i] = (int16_t)(p[0] | p[1] << 8) / 32768.0;
    }
    for (; i < N; ++i) re[i] = 0;

    FftDouble(N, 0, re, NULL, out_re, out_im);
    for (i = 2; i < N / 2; ++i)
        if (hypot(out_re[i], out_im[i]) > hypot(out_re[peak], out_im[peak])) peak = i;
    printf("strongest of %d frames: %.1f Hz\n", frames, peak * (double)h.nSamplesPerSec / N);
    return 0;
}
