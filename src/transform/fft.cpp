// The exported transforms.
#include "wavefft.h"

#include "radix2.h"

extern "C" {

WAVEFFT_API void WAVEFFT_CALL FftFloat(uint32_t NumSamples, int32_t Inverse, const float* RealIn,
                                       const float* ImagIn, float* RealOut, float* ImagOut) {
    // The float pointers select the float form of Radix2Transform; arguments go on as given, with
    // no check at this level.
    wavefft::Radix2Transform(wavefft::FastestPath(), NumSamples, Inverse, RealIn, ImagIn, RealOut, ImagOut);
}

WAVEFFT_API void WAVEFFT_CALL FftDouble(uint32_t NumSamples, int32_t Inverse, const double* RealIn,
                                        const double* ImagIn, double* RealOut, double* ImagOut) {
    // Same call as in FftFloat: only the pointer types make this the double transform.
    wavefft::Radix2Transform(wavefft::FastestPath(), NumSamples, Inverse, RealIn, ImagIn, RealOut, ImagOut);
}

}  // extern "C"
