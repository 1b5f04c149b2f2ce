// The floating-point model that the transforms' bits depend on, checked when
// the library is compiled: every operation is one IEEE operation, rounded to
// its own type, in the order written. A build that would compute otherwise
// stops here rather than give other bits.
#include <float.h>

// x87 arithmetic (32-bit x86 without SSE2 math) evaluates in 80-bit registers
// and rounds to double only when a value is stored, so results depend on
// register allocation.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "wavefft needs SSE2 arithmetic on x86 (FLT_EVAL_METHOD 0, not x87): compile with -msse2 -mfpmath=sse"
#endif

// Fast-math lets the compiler reorder sums, fuse multiply-adds and assume that
// no value is infinite or NaN.
#ifdef __FAST_MATH__
#error "wavefft must not be compiled with -ffast-math: its results are defined to the bit (pass -fno-fast-math after it)"
#endif
