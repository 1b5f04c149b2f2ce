/* Eight points of a cosine: the forward transform puts them into bins 1 and 7,
   the inverse one brings the cosine back. Exit status 1 if either is wrong. */
#include <math.h>
#include <stdio.h>

#include <wavefft.h>

static const double kPi = 3.14159265358979323846; /* C99 has no M_PI */

int main(void) {
    double re[8], im[8], out_re[8], out_im[8];
    int t, wrong = 0;

    for (t = 0; t < 8; ++t) {
        re[t] = cos(2 * kPi * t / 8);
        im[t] = 0;
    }
    FftDouble(8, 0, re, NULL, out_re, out_im); /* out_re[1] == out_re[7] == 4 (to rounding) */
    for (t = 0; t < 8; ++t) {
        const double want = (t == 1 || t == 7) ? 4 : 0;
        wrong |= fabs(out_re[t] - want) > 1e-12 || fabs(out_im[t]) > 1e-12;
    }
    printf("bins 1 and 7: %g and %g\n", out_re[1], out_re[7]);

    FftDouble(8, 1, out_re, out_im, re, im); /* and back, scaled by 1/8: re[t] == cos(...) */
    for (t = 0; t < 8; ++t) wrong |= fabs(re[t] - cos(2 * kPi * t / 8)) > 1e-12 || fabs(im[t]) > 1e-12;
    puts(wrong ? "round trip: wrong" : "round trip: the cosine again");
    return wrong;
}
