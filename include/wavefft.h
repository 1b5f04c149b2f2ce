/*
 * wavefft: a radix-2 fast Fourier transform over float and double arrays and a
 * reader for PCM WAVE files.
 *
 * Plain C interface, usable from C89 and later and from C++. On 32-bit Windows
 * the functions use the stdcall convention (the callee removes its arguments)
 * and are exported by name and ordinal (see wavefft.def); elsewhere they use the
 * platform's default convention.
 *
 * The library keeps no state, allocates no memory and starts no threads. Every
 * array and record belongs to the caller; nothing is kept after a call returns.
 * Calls from several threads are safe when they share no output array or record.
 */
#ifndef WAVEFFT_H
#define WAVEFFT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define WAVEFFT_CALL __stdcall
#else
#define WAVEFFT_CALL
#endif

/* Symbol visibility for ELF builds of the library itself; Windows exports come
   from the .def file alone. */
#if defined(WAVEFFT_BUILDING_LIBRARY) && !defined(_WIN32) && defined(__GNUC__)
#define WAVEFFT_API __attribute__((visibility("default")))
#else
#define WAVEFFT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- records */

#if defined(_MSC_VER) || defined(__GNUC__) || defined(__clang__)
#pragma pack(push, 1)
#endif

/* Bytes 0-35 of a WAVE file: the RIFF header and the PCM format chunk, packed,
   little-endian. Identifiers are four characters without a terminating zero. */
typedef struct WaveHeader {
    char     RiffId[4];        /* "RIFF" */
    uint32_t RiffSize;
    char     WaveId[4];        /* "WAVE" */
    char     FmtId[4];         /* "fmt " */
    uint32_t FmtSize;
    uint16_t wFormatTag;       /* 1 = PCM */
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
} WaveHeader;

/* The most sample bytes one ReadWaveData call can deliver. */
#define WAVEFFT_MAX_WINDOW 32767

/* A window of raw sample bytes from the data chunk, packed. A host may pass a
   smaller buffer, as long as it holds 8 + ByteCount bytes. */
typedef struct WaveDataBlock {
    char     DataId[4];        /* "data" */
    uint32_t DataSize;         /* the data chunk's size field, as stored */
    uint8_t  Samples[WAVEFFT_MAX_WINDOW];
} WaveDataBlock;

#if defined(_MSC_VER) || defined(__GNUC__) || defined(__clang__)
#pragma pack(pop)
#endif

/* Compile-time checks of the record layout, valid C89 and C++ alike. */
#define WAVEFFT_LAYOUT_CHECK(name, cond) typedef char wavefft_layout_##name[(cond) ? 1 : -1]
WAVEFFT_LAYOUT_CHECK(header_size, sizeof(WaveHeader) == 36);
WAVEFFT_LAYOUT_CHECK(riff_id, offsetof(WaveHeader, RiffId) == 0);
WAVEFFT_LAYOUT_CHECK(riff_size, offsetof(WaveHeader, RiffSize) == 4);
WAVEFFT_LAYOUT_CHECK(wave_id, offsetof(WaveHeader, WaveId) == 8);
WAVEFFT_LAYOUT_CHECK(fmt_id, offsetof(WaveHeader, FmtId) == 12);
WAVEFFT_LAYOUT_CHECK(fmt_size, offsetof(WaveHeader, FmtSize) == 16);
WAVEFFT_LAYOUT_CHECK(format_tag, offsetof(WaveHeader, wFormatTag) == 20);
WAVEFFT_LAYOUT_CHECK(channels, offsetof(WaveHeader, nChannels) == 22);
WAVEFFT_LAYOUT_CHECK(samples_per_sec, offsetof(WaveHeader, nSamplesPerSec) == 24);
WAVEFFT_LAYOUT_CHECK(avg_bytes_per_sec, offsetof(WaveHeader, nAvgBytesPerSec) == 28);
WAVEFFT_LAYOUT_CHECK(block_align, offsetof(WaveHeader, nBlockAlign) == 32);
WAVEFFT_LAYOUT_CHECK(bits_per_sample, offsetof(WaveHeader, wBitsPerSample) == 34);
WAVEFFT_LAYOUT_CHECK(block_size, sizeof(WaveDataBlock) == 8 + WAVEFFT_MAX_WINDOW);
WAVEFFT_LAYOUT_CHECK(data_id, offsetof(WaveDataBlock, DataId) == 0);
WAVEFFT_LAYOUT_CHECK(data_size, offsetof(WaveDataBlock, DataSize) == 4);
WAVEFFT_LAYOUT_CHECK(samples, offsetof(WaveDataBlock, Samples) == 8);
#undef WAVEFFT_LAYOUT_CHECK

/* ------------------------------------------------------------- transforms */

/*
 * FftFloat, FftDouble: the discrete Fourier transform of NumSamples complex
 * points, by an iterative radix-2 decimation in time.
 *
 *   Inverse == 0:  Out[m] = sum_t In[t] * exp(+2*pi*i*m*t/N)           (no scaling)
 *   Inverse != 0:  Out[m] = (1/N) * sum_t In[t] * exp(-2*pi*i*m*t/N)
 *
 * Note the sign: the forward direction carries the POSITIVE exponent.
 *
 * RealIn and ImagIn hold the input, RealOut and ImagOut receive the output, N
 * elements each. ImagIn may be NULL, meaning an imaginary part of zero. An
 * output array may be the very same array as its input (RealOut == RealIn,
 * ImagOut == ImagIn): the transform then runs in place with the same result.
 * Any other overlap between the arrays is the caller's error.
 *
 * FftDouble computes in double precision. FftFloat reads and writes floats but
 * computes each butterfly in double, rounding only the real product term and the
 * stored results to float.
 *
 * Errors end the process: after an error box, exit(1) is called when NumSamples
 * is not a power of two of at least 2, or when RealIn, RealOut or ImagOut is
 * NULL. Nothing has been written to the output arrays then.
 */
WAVEFFT_API void WAVEFFT_CALL FftFloat(uint32_t NumSamples, int32_t Inverse,
                                       const float *RealIn, const float *ImagIn,
                                       float *RealOut, float *ImagOut);
WAVEFFT_API void WAVEFFT_CALL FftDouble(uint32_t NumSamples, int32_t Inverse,
                                        const double *RealIn, const double *ImagIn,
                                        double *RealOut, double *ImagOut);

/* ----------------------------------------------------------- wave reading */

/*
 * ReadWaveHeader: copies bytes 0-35 of the WAVE file FileName (the RIFF header
 * and the format chunk) into *Header, after checking "RIFF", "WAVE" and "fmt ".
 * Returns -1 on success and 0 on failure, after an error box. On failure the
 * fields read before the failing check hold what was read; the others are left
 * as they were.
 *
 * FileName is opened as it is (an 8-bit string in the system's code page).
 */
WAVEFFT_API int32_t WAVEFFT_CALL ReadWaveHeader(const char *FileName, WaveHeader *Header);

/*
 * ReadWaveData: reads ByteCount raw sample bytes, starting SkipBytes bytes into
 * the data of a PCM WAVE file whose data chunk directly follows a 16-byte
 * format chunk (sample bytes from file offset 44 on), into Block->Samples, and
 * the data chunk's identifier and size into Block->DataId and Block->DataSize.
 *
 * Returns -1 when the file's checks pass, 0 after an error box otherwise. A
 * window that runs past the end of the file delivers the bytes up to the end and
 * leaves the rest of Samples as it was; the result is still -1. ByteCount <= 0
 * reads no sample bytes; SkipBytes <= 0 skips nothing.
 *
 * Block must hold at least 8 + ByteCount bytes.
 */
WAVEFFT_API int32_t WAVEFFT_CALL ReadWaveData(const char *FileName, int16_t ByteCount,
                                              int32_t SkipBytes, WaveDataBlock *Block);

#ifdef __cplusplus
}
#endif

#endif /* WAVEFFT_H */
