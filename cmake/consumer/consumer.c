/* Calls each of the four functions once, as a host would, and checks the results. */
#include <stdio.h>
#include <string.h>

#include <wavefft.h>

/* A complete mono 16-bit PCM file at 8000 Hz (0x1F40): 44 header bytes, then two samples in 4 data
   bytes. The RIFF size 40 is the total 48 less the first 8 bytes, so changing the data means
   changing both sizes. */
static const unsigned char kWave[48] = {
    'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
    16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
    'd', 'a', 't', 'a', 4, 0, 0, 0, 0x34, 0x12, 0xCD, 0xAB,
};

/* Exits with 2 on a wrong argument count and 1 on a failed check; the file named by argv[1] is
   overwritten. */
int main(int argc, char **argv) {
    /* cos(2*pi*2*t/8): all of it lands in bins 2 and 6. */
    const double re[8] = {1, 0, -1, 0, 1, 0, -1, 0};
    const float ref[8] = {1, 0, -1, 0, 1, 0, -1, 0};
    double out_re[8], out_im[8];
    float fout_re[8], fout_im[8];
    static WaveDataBlock block;
    WaveHeader header;
    FILE *f;

    if (argc != 2) return 2;
    FftDouble(8, 0, re, NULL, out_re, out_im);
    FftFloat(8, 0, ref, NULL, fout_re, fout_im);
    /* The four nonzero samples each add 1 to bins 2 and 6, and the forward transform is unscaled,
       hence exactly 4. */
    if (out_re[2] != 4 || out_re[6] != 4 || out_re[0] != 0 || fout_re[2] != 4 || fout_re[6] != 4) {
        fprintf(stderr, "transform: bins 2 and 6 are %g and %g\n", out_re[2], out_re[6]);
        return 1;
    }

    f = fopen(argv[1], "wb");
    if (!f || fwrite(kWave, 1, sizeof kWave, f) != sizeof kWave || fclose(f) != 0) return 1;
    /* Success is -1, not 0. */
    if (ReadWaveHeader(argv[1], &header) != -1 || header.nSamplesPerSec != 8000 ||
        header.wBitsPerSample != 16) {
        fprintf(stderr, "ReadWaveHeader failed\n");
        return 1;
    }
    /* Skip 0 with a 4-byte window covers the whole data chunk, which starts at offset 44 of kWave. */
    if (ReadWaveData(argv[1], 4, 0, &block) != -1 || memcmp(block.DataId, "data", 4) != 0 ||
        block.DataSize != 4 || memcmp(block.Samples, kWave + 44, 4) != 0) {
        fprintf(stderr, "ReadWaveData failed\n");
        return 1;
    }
    puts("consumer: all four functions answered");
    return 0;
}
