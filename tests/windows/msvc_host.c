/* A host as Visual Studio builds one: compiled for the MSVC ABI (clang
   --target=*-windows-msvc), linked by lld-link against wavefft.lib with no
   C runtime at all, only kernel32 for its output. It reads sample.wav from the
   working directory as examples/read_wave.c does and prints the same lines,
   then transforms eight points of a cosine with FftFloat; a wrong bin prints a
   line that starts with "wrong". Every call binds through the import
   library's _Name@N (x86) or Name (x64) symbols. */
#include <wavefft.h>

typedef void *Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned status);

/* The C runtime defines it for every program that uses floating point. */
int _fltused;

#define N 4096

static WaveDataBlock block;
static double re[N], out_re[N], out_im[N];
static char line[256];
static int used;

static void Put(const char *text) {
    while (*text && used < (int)sizeof line - 1) line[used++] = *text++;
}

static void PutNumber(unsigned long value) {
    char digits[12];
    int n = 0;
    do digits[n++] = (char)('0' + value % 10); while ((value /= 10) != 0);
    while (n > 0 && used < (int)sizeof line - 1) line[used++] = digits[--n];
}

static void EndLine(void) {
    unsigned long written;
    line[used++] = '\n';
    WriteFile(GetStdHandle((unsigned long)-11), line, (unsigned long)used, &written, 0);
    used = 0;
}

int main(void) {
    static const float kCosine[8] = {1, 0.70710678f, 0, -0.70710678f, -1, -0.70710678f, 0, 0.70710678f};
    float fre[8], fim[8];
    WaveHeader h;
    int frames = N, i, peak = 1, wrong = 0;
    double tenths;

    if (!ReadWaveHeader("sample.wav", &h)) return 1;
    Put("sample.wav: "), PutNumber(h.nChannels), Put(" channel(s), "), PutNumber(h.nSamplesPerSec);
    Put(" Hz, "), PutNumber(h.wBitsPerSample), Put(" bits"), EndLine();
    if (h.wFormatTag != 1 || h.wBitsPerSample != 16 || h.nBlockAlign != 2 * h.nChannels) return 1;
    if (frames * h.nBlockAlign > WAVEFFT_MAX_WINDOW) frames = WAVEFFT_MAX_WINDOW / h.nBlockAlign;
    if (!ReadWaveData("sample.wav", (int16_t)(frames * h.nBlockAlign), 0, &block)) return 1;
    for (i = 0; i < frames; ++i) {
        const uint8_t *p = block.Samples + i * h.nBlockAlign;
        re[i] = (int16_t)(p[0] | p[1] << 8) / 32768.0;
    }
    FftDouble(N, 0, re, 0, out_re, out_im);
    for (i = 2; i < N / 2; ++i)
        if (out_re[i] * out_re[i] + out_im[i] * out_im[i] >
            out_re[peak] * out_re[peak] + out_im[peak] * out_im[peak])
            peak = i;
    tenths = peak * (double)h.nSamplesPerSec / N * 10 + 0.5;
    Put("strongest of "), PutNumber((unsigned long)frames), Put(" frames: ");
    PutNumber((unsigned long)tenths / 10), Put("."), PutNumber((unsigned long)tenths % 10), Put(" Hz");
    EndLine();

    FftFloat(8, 0, kCosine, 0, fre, fim);
    for (i = 0; i < 8; ++i) {
        const float want = (i == 1 || i == 7) ? 4.0f : 0.0f;
        const float d = fre[i] - want;
        wrong |= d > 1e-5f || d < -1e-5f || fim[i] > 1e-5f || fim[i] < -1e-5f;
    }
    Put(wrong ? "wrong: FftFloat's bins of a cosine" : "FftFloat: the cosine in bins 1 and 7"), EndLine();
    return wrong;
}

/* The entry point the linker looks for in a console program; the C runtime
   would provide it. */
void mainCRTStartup(void) {
    ExitProcess((unsigned)main());
}
