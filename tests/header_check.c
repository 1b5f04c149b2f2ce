/* Compiled as C and as C++ under each language standard the public header
   promises (see header_check.cmake): every record, field and function of the
   header is used, so that a declaration that is not valid in one of them, or
   that draws a warning, fails the check. */
#include "wavefft.h"

#ifdef __cplusplus
extern "C" {
#endif

int wavefft_header_check(const char *name);

int wavefft_header_check(const char *name)
{
    WaveHeader header;
    WaveDataBlock block;
    float re_f[2] = {1.0f, 2.0f}, out_re_f[2], out_im_f[2];
    double re_d[2] = {1.0, 2.0}, out_re_d[2], out_im_d[2];
    void (WAVEFFT_CALL *fft_float)(uint32_t, int32_t, const float *, const float *, float *,
                                   float *) = FftFloat;
    void (WAVEFFT_CALL *fft_double)(uint32_t, int32_t, const double *, const double *, double *,
                                    double *) = FftDouble;
    int32_t (WAVEFFT_CALL *read_header)(const char *, WaveHeader *) = ReadWaveHeader;
    int32_t (WAVEFFT_CALL *read_data)(const char *, int16_t, int32_t, WaveDataBlock *) =
        ReadWaveData;
    int32_t ok;

    fft_float(2, 0, re_f, NULL, out_re_f, out_im_f);
    fft_double(2, 1, re_d, NULL, out_re_d, out_im_d);
    ok = read_header(name, &header);
    ok = ok && read_data(name, (int16_t)WAVEFFT_MAX_WINDOW, 0, &block);
    return ok && header.RiffId[0] == 'R' && header.RiffSize > 0u && header.WaveId[0] == 'W' &&
           header.FmtId[0] == 'f' && header.FmtSize == 16u && header.wFormatTag == 1u &&
           header.nChannels > 0u && header.nSamplesPerSec > 0u && header.nAvgBytesPerSec > 0u &&
           header.nBlockAlign > 0u && header.wBitsPerSample > 0u && block.DataId[0] == 'd' &&
           block.DataSize > 0u && block.Samples[0] == 0u && out_re_f[0] > 0.0f &&
           out_im_f[0] == 0.0f && out_re_d[0] > 0.0 && out_im_d[0] == 0.0;
}

#ifdef __cplusplus
}
#endif
