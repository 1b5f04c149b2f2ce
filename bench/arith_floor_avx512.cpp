// The arithmetic floor on the eight lanes of AVX-512, compiled for them (see
// arith_floor.h); called only where the processor has them.
#include "transform/simd.h"
#ifdef WAVEFFT_X86
#define WAVEFFT_KERNEL WAVEFFT_AVX512
#include "transform/stages.h"
#include "arith_floor.h"

template <typename T>
void ArithFloorAvx512(std::size_t vectors, std::size_t unit_vectors, double* sink) {
    ArithFloor<wavefft::Avx512Ops, T>(vectors, unit_vectors, sink);
}
template void ArithFloorAvx512<float>(std::size_t, std::size_t, double*);
template void ArithFloorAvx512<double>(std::size_t, std::size_t, double*);
#endif
