// The Windows test host: a console program, built for 32-bit Windows and for
// x64 like the DLL beside it, that loads wavefft.dll with LoadLibraryA, as the
// library's host programs do, and checks what only the real DLL can show: its
// export and import tables, the calling convention (stdcall, or x64's), the
// message boxes, what the readers do with their file, file sharing, ANSI file
// names and concurrent calls.
//
//   wavefft_host <case>          runs one case (see kCases); exit status 0 = pass
//   wavefft_host child <mode> <report file>
//                                a transform call that must end the process
//   wavefft_host inherits <handle> <file>
//                                whether this process got the handle to file
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "box_watcher.h"
#include "wavefft.h"

namespace {

// ------------------------------------------------------------------ checks

int g_failures = 0;
std::string g_context;

std::string Show(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        char buffer[8];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    return out + "\"";
}
std::string Show(const std::wstring& s) {
    std::string out = "L\"";
    for (wchar_t c : s) {
        char buffer[12];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out + "\"";
}
std::string Show(const char* s) { return Show(std::string(s)); }
std::string Show(const void* p) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}
template <typename T>
std::string Show(T value) {
    return std::to_string(value);
}

void Fail(const char* file, int line, const std::string& what) {
    ++g_failures;
    std::printf("%s:%d: FAILED %s%s%s\n", file, line, what.c_str(), g_context.empty() ? "" : "  in ",
                g_context.c_str());
    std::fflush(stdout);
}

template <typename A, typename B>
void CheckEq(const A& actual, const B& expected, const char* expr, const char* file, int line) {
    if (!(actual == expected))
        Fail(file, line, std::string(expr) + ": got " + Show(actual) + ", want " + Show(expected));
}

#define CHECK(cond) ((cond) ? (void)0 : Fail(__FILE__, __LINE__, "CHECK(" #cond ")"))
#define CHECK_EQ(actual, expected) CheckEq((actual), (expected), #actual, __FILE__, __LINE__)

// Names the table row a failure belongs to.
struct Context {
    std::string saved;
    explicit Context(const std::string& what) : saved(g_context) {
        g_context = saved.empty() ? what : saved + " / " + what;
    }
    ~Context() { g_context = saved; }
};

// ----------------------------------------------------------- the library

struct Api {
    HMODULE dll = nullptr;
    decltype(&FftFloat) fft_float = nullptr;
    decltype(&FftDouble) fft_double = nullptr;
    decltype(&ReadWaveHeader) read_header = nullptr;
    decltype(&ReadWaveData) read_data = nullptr;
};
Api g_api;

template <typename F>
void Resolve(HMODULE dll, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// Loads wavefft.dll from the program's directory and resolves it by name.
bool LoadApi() {
    g_api.dll = LoadLibraryA("wavefft.dll");
    if (g_api.dll == nullptr) return false;
    Resolve(g_api.dll, "FftFloat", g_api.fft_float);
    Resolve(g_api.dll, "FftDouble", g_api.fft_double);
    Resolve(g_api.dll, "ReadWaveHeader", g_api.read_header);
    Resolve(g_api.dll, "ReadWaveData", g_api.read_data);
    return g_api.fft_float && g_api.fft_double && g_api.read_header && g_api.read_data;
}

constexpr int32_t kTrue = -1;  // a reader's success

// ------------------------------------------------------------ wave files

std::string g_temp_dir;  // ends in a backslash
std::vector<std::wstring> g_created;

std::wstring Widen1252(const std::string& s) {
    if (s.empty()) return std::wstring();
    wchar_t buffer[1024];
    const int n = MultiByteToWideChar(1252, 0, s.data(), static_cast<int>(s.size()), buffer, 1024);
    return std::wstring(buffer, n > 0 ? n : 0);
}

void Put32(std::string& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& f, uint16_t v) {
    f += static_cast<char>(v & 0xFF);
    f += static_cast<char>(v >> 8);
}

// A canonical PCM file: 44-byte header, then sample_bytes bytes of a pattern.
std::string CanonicalWave(uint32_t sample_bytes) {
    std::string f = "RIFF";
    Put32(f, 36 + sample_bytes);
    f += "WAVEfmt ";
    Put32(f, 16);
    Put16(f, 1);       // PCM
    Put16(f, 2);       // channels
    Put32(f, 44100);
    Put32(f, 176400);
    Put16(f, 4);
    Put16(f, 16);
    f += "data";
    Put32(f, sample_bytes);
    for (uint32_t i = 0; i < sample_bytes; ++i) f += static_cast<char>((i * 37 + 11) & 0xFF);
    return f;
}

std::string Patched(std::string f, std::size_t offset, const std::string& bytes) {
    return f.replace(offset, bytes.size(), bytes);
}

// Writes bytes to the file whose name is given in code page 1252 (created
// through its UTF-16 form, so that the test does not depend on the ANSI page).
std::string WriteTemp(const std::string& name, const std::string& bytes) {
    const std::string path = g_temp_dir + name;
    const std::wstring wide = Widen1252(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CHECK_EQ(written, static_cast<DWORD>(bytes.size()));
    CloseHandle(file);
    g_created.push_back(wide);
    return path;
}

void RemoveTemps() {
    for (auto it = g_created.rbegin(); it != g_created.rend(); ++it)
        if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    RemoveDirectoryA(g_temp_dir.c_str());
}

// ------------------------------------------------------- message box checks

constexpr char kWaveCaption[] = "Wave - Fehler!";
constexpr char kFftCaption[] = "FFT - Fehler!";

void CheckBox(const host::BoxRecord& box, const std::string& caption, const std::string& text,
              DWORD thread) {
    CHECK_EQ(box.caption, caption);
    CHECK_EQ(box.text, text);
    CHECK_EQ(box.wcaption, Widen1252(caption));
    CHECK_EQ(box.wtext, Widen1252(text));
    CHECK(box.error_icon);
    CHECK_EQ(box.buttons, 1);
    CHECK_EQ(box.button_id, IDOK);
    CHECK_EQ(box.button_text, std::string("OK"));
    CHECK(!box.has_owner);
    CHECK_EQ(box.thread, thread);
}

// Box texts are compared as ANSI bytes, which are code page 1252 bytes only
// when Wine runs with a Western locale (scripts/test-windows sets one).
bool RequireCodePage1252() {
    if (GetACP() == 1252) return true;
    Fail(__FILE__, __LINE__, "the ANSI code page is " + std::to_string(GetACP()) +
                                 ", not 1252: run Wine with LC_ALL=en_US.UTF-8");
    return false;
}

// ------------------------------------------------------------------ cases

const BYTE* Image() { return reinterpret_cast<const BYTE*>(g_api.dll); }
// The headers of the host's own kind (IMAGE_NT_HEADERS32 or 64), which are
// the DLL's when it loaded at all.
const IMAGE_NT_HEADERS* NtHeaders() {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Image());
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(Image() + dos->e_lfanew);
}

#if defined(_WIN64)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

struct Export {
    const char* name;
    WORD ordinal;
};
// In the order of the export name table, which is sorted by name.
constexpr Export kExports[] = {
    {"FftDouble", 2}, {"FftFloat", 1}, {"ReadWaveData", 4}, {"ReadWaveHeader", 3}};

// The export directory holds exactly the four functions, by name and ordinal.
void CaseExports() {
    const BYTE* base = Image();
    const IMAGE_NT_HEADERS* nt = NtHeaders();
    CHECK_EQ(nt->FileHeader.Machine, kMachine);
    CHECK_EQ(nt->OptionalHeader.Magic, static_cast<WORD>(IMAGE_NT_OPTIONAL_HDR_MAGIC));
    CHECK((nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0);

    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    CHECK_EQ(std::string(reinterpret_cast<const char*>(base + exports->Name)), "wavefft.dll");
    CHECK_EQ(exports->Base, 1u);
    CHECK_EQ(exports->NumberOfFunctions, 4u);
    CHECK_EQ(exports->NumberOfNames, 4u);
    if (exports->NumberOfFunctions != 4 || exports->NumberOfNames != 4) return;

    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (int i = 0; i < 4; ++i) {
        const Export& want = kExports[i];
        Context row(want.name);
        CHECK_EQ(std::string(reinterpret_cast<const char*>(base + names[i])), want.name);
        CHECK_EQ(ordinals[i] + exports->Base, static_cast<DWORD>(want.ordinal));
        const DWORD rva = functions[want.ordinal - 1];
        // Code, not a forwarder string inside the export directory.
        CHECK(rva != 0 && (rva < dir.VirtualAddress || rva >= dir.VirtualAddress + dir.Size));

        const FARPROC by_name = GetProcAddress(g_api.dll, want.name);
        const FARPROC by_ordinal = GetProcAddress(g_api.dll, MAKEINTRESOURCEA(want.ordinal));
        CHECK_EQ(reinterpret_cast<const void*>(by_name), static_cast<const void*>(base + rva));
        CHECK_EQ(reinterpret_cast<const void*>(by_ordinal), static_cast<const void*>(base + rva));
    }

    // No decorated aliases, nothing beyond the four.
    for (const char* name : {"FftFloat@24", "_FftFloat@24", "_FftFloat", "ReadWaveData@16",
                             "fftfloat", "DllMain", "DllMain@12"}) {
        Context row(name);
        CHECK(GetProcAddress(g_api.dll, name) == nullptr);
    }
    CHECK(GetProcAddress(g_api.dll, MAKEINTRESOURCEA(5)) == nullptr);
}

// The slot of the DLL's import address table through which its import of
// module!function by name is called (the module's name in any case); nullptr
// when the DLL does not import it by name.
IMAGE_THUNK_DATA* ImportSlot(const char* module, const char* function) {
    BYTE* base = const_cast<BYTE*>(Image());
    const IMAGE_DATA_DIRECTORY& dir = NtHeaders()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), module) != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) return slots;
        }
    }
    return nullptr;
}

// The DLL imports from KERNEL32, USER32 (MessageBoxA) and the C runtime only.
void CaseImports() {
    const BYTE* base = Image();
    const IMAGE_NT_HEADERS* nt = NtHeaders();
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::string listed;
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        listed += name + " ";
    }
    CHECK_EQ(listed, std::string("KERNEL32.DLL MSVCRT.DLL USER32.DLL "));
    CHECK(ImportSlot("USER32.DLL", "MessageBoxA") != nullptr);
    CHECK_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size, 0u);
}

// The entry function reports success for every notification: the DLL unloads
// and loads again, and thread notifications return TRUE.
void CaseEntry() {
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    const auto entry = reinterpret_cast<Entry>(
        const_cast<BYTE*>(Image()) + NtHeaders()->OptionalHeader.AddressOfEntryPoint);
    CHECK(entry(g_api.dll, DLL_THREAD_ATTACH, nullptr));
    CHECK(entry(g_api.dll, DLL_THREAD_DETACH, nullptr));

    CHECK(FreeLibrary(g_api.dll));
    CHECK(GetModuleHandleA("wavefft.dll") == nullptr);
    CHECK(LoadApi());
}

// A call through the ordinal of each function does the work of that function.
void CaseCallsByOrdinal() {
    const auto fft_float = reinterpret_cast<decltype(&FftFloat)>(
        reinterpret_cast<void*>(GetProcAddress(g_api.dll, MAKEINTRESOURCEA(1))));
    const auto fft_double = reinterpret_cast<decltype(&FftDouble)>(
        reinterpret_cast<void*>(GetProcAddress(g_api.dll, MAKEINTRESOURCEA(2))));
    const auto read_header = reinterpret_cast<decltype(&ReadWaveHeader)>(
        reinterpret_cast<void*>(GetProcAddress(g_api.dll, MAKEINTRESOURCEA(3))));
    const auto read_data = reinterpret_cast<decltype(&ReadWaveData)>(
        reinterpret_cast<void*>(GetProcAddress(g_api.dll, MAKEINTRESOURCEA(4))));
    if (!fft_float || !fft_double || !read_header || !read_data) return Fail(__FILE__, __LINE__, "ordinal missing");

    // 1, 2, 3, 4 forward (positive exponent): 10, -2-2i, -2, -2+2i; and back.
    const double want_re[4] = {10, -2, -2, -2}, want_im[4] = {0, -2, 0, 2};
    {
        const double in[4] = {1, 2, 3, 4};
        double re[4], im[4], back_re[4], back_im[4];
        fft_double(4, 0, in, nullptr, re, im);
        fft_double(4, 1, re, im, back_re, back_im);
        for (int m = 0; m < 4; ++m) {
            Context row("double bin " + std::to_string(m));
            CHECK(std::abs(re[m] - want_re[m]) < 1e-12 && std::abs(im[m] - want_im[m]) < 1e-12);
            CHECK(std::abs(back_re[m] - in[m]) < 1e-12 && std::abs(back_im[m]) < 1e-12);
        }
    }
    {
        const float in[4] = {1, 2, 3, 4};
        float re[4], im[4], back_re[4], back_im[4];
        fft_float(4, 0, in, nullptr, re, im);
        fft_float(4, -1, re, im, back_re, back_im);
        for (int m = 0; m < 4; ++m) {
            Context row("float bin " + std::to_string(m));
            CHECK(std::abs(re[m] - want_re[m]) < 1e-5 && std::abs(im[m] - want_im[m]) < 1e-5);
            CHECK(std::abs(back_re[m] - in[m]) < 1e-5 && std::abs(back_im[m]) < 1e-5);
        }
    }

    const std::string bytes = CanonicalWave(64);
    const std::string path = WriteTemp("ordinal.wav", bytes);
    WaveHeader header;
    CHECK_EQ(read_header(path.c_str(), &header), kTrue);
    CHECK(std::memcmp(&header, bytes.data(), sizeof header) == 0);
    WaveDataBlock block;
    CHECK_EQ(read_data(path.c_str(), 8, 3, &block), kTrue);
    CHECK(std::memcmp(&block, bytes.data() + 36, 8) == 0);
    CHECK(std::memcmp(block.Samples, bytes.data() + 47, 8) == 0);
}

// The stdcall check is 32-bit only: x64 Windows has a single calling
// convention, in which the caller reserves and removes the argument space
// itself, so there is no callee clean-up to get wrong and nothing to measure.
#if defined(__i386__)
// Calls function with the given 32-bit arguments pushed right to left below a
// stack lowered by pad bytes, and returns eax; *popped receives how far the
// stack pointer after the call lies above the pushed arguments' start
// (0 when the callee removed its arguments, as stdcall requires).
__attribute__((noinline)) uint32_t RawCall(const void* function, const uint32_t* args,
                                           uint32_t count, uint32_t pad, int32_t* popped) {
    uint32_t eax = pad, ecx = count, before;
    const void* edx = function;
    asm volatile(
        "movl %%esp, %%edi\n\t"
        "subl %%eax, %%esp\n\t"
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "pushl -4(%%ebx,%%ecx,4)\n\t"
        "loop 1b\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %%ecx\n\t"
        "movl %%edi, %%esp\n\t"
        : "+a"(eax), "+c"(ecx), "+d"(edx), "=S"(before)
        : "b"(args)
        : "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    *popped = static_cast<int32_t>(ecx - before);
    return eax;
}

uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The callee removes its arguments, at every stack alignment a host may call
// with, and the raw call gives the same results as a typed one.
void CaseStdcall() {
    const std::string bytes = CanonicalWave(256);
    const std::string path = WriteTemp("stdcall.wav", bytes);
    for (uint32_t pad : {0u, 4u, 8u, 12u}) {
        Context row("pad " + std::to_string(pad));
        int32_t popped = -1;
        {
            // The measurement itself: a C runtime (cdecl) function leaves its argument.
            const FARPROC labs = GetProcAddress(GetModuleHandleA("msvcrt.dll"), "labs");
            const uint32_t args[] = {static_cast<uint32_t>(-5)};
            CHECK_EQ(RawCall(reinterpret_cast<const void*>(labs), args, 1, pad, &popped), 5u);
            CHECK_EQ(popped, -4);
        }
        {
            const float in_re[8] = {1, -2, 3, 0.5f, 0, 7, -1, 2}, in_im[8] = {0, 1, 0, -1, 2, 0, 0, 3};
            float re[8], im[8], want_re[8], want_im[8];
            const uint32_t args[] = {8, 0, Arg(in_re), Arg(in_im), Arg(re), Arg(im)};
            RawCall(reinterpret_cast<const void*>(g_api.fft_float), args, 6, pad, &popped);
            CHECK_EQ(popped, 0);
            g_api.fft_float(8, 0, in_re, in_im, want_re, want_im);
            CHECK(std::memcmp(re, want_re, sizeof re) == 0 && std::memcmp(im, want_im, sizeof im) == 0);
        }
        {
            const double in_re[8] = {1, -2, 3, 0.5, 0, 7, -1, 2};
            double re[8], im[8], want_re[8], want_im[8];
            const uint32_t args[] = {8, 0xFFFFFFFFu, Arg(in_re), 0, Arg(re), Arg(im)};
            RawCall(reinterpret_cast<const void*>(g_api.fft_double), args, 6, pad, &popped);
            CHECK_EQ(popped, 0);
            g_api.fft_double(8, -1, in_re, nullptr, want_re, want_im);
            CHECK(std::memcmp(re, want_re, sizeof re) == 0 && std::memcmp(im, want_im, sizeof im) == 0);
        }
        {
            WaveHeader header;
            const uint32_t args[] = {Arg(path.c_str()), Arg(&header)};
            CHECK_EQ(RawCall(reinterpret_cast<const void*>(g_api.read_header), args, 2, pad, &popped),
                     0xFFFFFFFFu);
            CHECK_EQ(popped, 0);
            CHECK(std::memcmp(&header, bytes.data(), sizeof header) == 0);
        }
        {
            WaveDataBlock block;
            const uint32_t args[] = {Arg(path.c_str()), 16, 100, Arg(&block)};
            CHECK_EQ(RawCall(reinterpret_cast<const void*>(g_api.read_data), args, 4, pad, &popped),
                     0xFFFFFFFFu);
            CHECK_EQ(popped, 0);
            CHECK(std::memcmp(block.Samples, bytes.data() + 144, 16) == 0);
        }
    }
}

#endif  // __i386__

#if defined(__x86_64__)
// x64 has one calling convention: the caller passes four arguments in rcx,
// rdx, r8 and r9 and the rest above a 32-byte shadow area, keeps rsp 16-byte
// aligned at the call and cleans up; the callee preserves rbx, rbp, rsi, rdi,
// r12-r15 and xmm6-xmm15. The 16-byte guarantee leaves two phases of 32-byte
// alignment, which a callee that keeps 32-byte AVX values on its stack must
// both survive.
struct X64Call {
    uint64_t function;
    uint64_t args[6];
    uint64_t pad;            // 0 or 16: rsp at the call is 16 or 0 modulo 32
    uint64_t gpr_in[7];      // rbx rsi rdi r12 r13 r14 r15
    uint64_t gpr_out[7];
    uint8_t xmm_in[10][16];  // xmm6-xmm15
    uint8_t xmm_out[10][16];
    uint64_t rax;
    uint64_t rsp_before;     // at the call instruction
    uint64_t rsp_after;      // right after the return
};
static_assert(offsetof(X64Call, gpr_in) == 64 && offsetof(X64Call, xmm_in) == 176 &&
              offsetof(X64Call, rax) == 496 && sizeof(X64Call) == 520);

// RawCallX64(X64Call*): loads the arguments and the nonvolatile registers'
// values, calls, and records rax, rsp and those registers afterwards. Its own
// frame is addressed through rbp, which the callee must preserve too.
extern "C" void RawCallX64(X64Call* call);
asm(R"(
    .text
    .globl RawCallX64
RawCallX64:
    push %rbp
    mov %rsp, %rbp
    push %rbx
    push %rsi
    push %rdi
    push %r12
    push %r13
    push %r14
    push %r15
    push %rcx
    sub $160, %rsp
    movdqu %xmm6, -224(%rbp)
    movdqu %xmm7, -208(%rbp)
    movdqu %xmm8, -192(%rbp)
    movdqu %xmm9, -176(%rbp)
    movdqu %xmm10, -160(%rbp)
    movdqu %xmm11, -144(%rbp)
    movdqu %xmm12, -128(%rbp)
    movdqu %xmm13, -112(%rbp)
    movdqu %xmm14, -96(%rbp)
    movdqu %xmm15, -80(%rbp)
    mov %rcx, %rax
    and $-32, %rsp
    sub 56(%rax), %rsp
    sub $48, %rsp
    mov 40(%rax), %r10
    mov %r10, 32(%rsp)
    mov 48(%rax), %r10
    mov %r10, 40(%rsp)
    mov %rsp, 504(%rax)
    mov 64(%rax), %rbx
    mov 72(%rax), %rsi
    mov 80(%rax), %rdi
    mov 88(%rax), %r12
    mov 96(%rax), %r13
    mov 104(%rax), %r14
    mov 112(%rax), %r15
    movdqu 176(%rax), %xmm6
    movdqu 192(%rax), %xmm7
    movdqu 208(%rax), %xmm8
    movdqu 224(%rax), %xmm9
    movdqu 240(%rax), %xmm10
    movdqu 256(%rax), %xmm11
    movdqu 272(%rax), %xmm12
    movdqu 288(%rax), %xmm13
    movdqu 304(%rax), %xmm14
    movdqu 320(%rax), %xmm15
    mov 8(%rax), %rcx
    mov 16(%rax), %rdx
    mov 24(%rax), %r8
    mov 32(%rax), %r9
    call *0(%rax)
    mov -64(%rbp), %rcx
    mov %rax, 496(%rcx)
    mov %rsp, 512(%rcx)
    mov %rbx, 120(%rcx)
    mov %rsi, 128(%rcx)
    mov %rdi, 136(%rcx)
    mov %r12, 144(%rcx)
    mov %r13, 152(%rcx)
    mov %r14, 160(%rcx)
    mov %r15, 168(%rcx)
    movdqu %xmm6, 336(%rcx)
    movdqu %xmm7, 352(%rcx)
    movdqu %xmm8, 368(%rcx)
    movdqu %xmm9, 384(%rcx)
    movdqu %xmm10, 400(%rcx)
    movdqu %xmm11, 416(%rcx)
    movdqu %xmm12, 432(%rcx)
    movdqu %xmm13, 448(%rcx)
    movdqu %xmm14, 464(%rcx)
    movdqu %xmm15, 480(%rcx)
    movdqu -224(%rbp), %xmm6
    movdqu -208(%rbp), %xmm7
    movdqu -192(%rbp), %xmm8
    movdqu -176(%rbp), %xmm9
    movdqu -160(%rbp), %xmm10
    movdqu -144(%rbp), %xmm11
    movdqu -128(%rbp), %xmm12
    movdqu -112(%rbp), %xmm13
    movdqu -96(%rbp), %xmm14
    movdqu -80(%rbp), %xmm15
    lea -56(%rbp), %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rdi
    pop %rsi
    pop %rbx
    pop %rbp
    ret
)");

uint64_t Arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Calls function through RawCallX64 with rsp at both 32-byte phases and checks
// the convention: rsp back where it was, every nonvolatile register as it was
// loaded. Returns rax.
uint64_t CallX64(const void* function, std::initializer_list<uint64_t> args, uint64_t pad) {
    X64Call call{};
    call.function = Arg(function);
    std::copy(args.begin(), args.end(), call.args);
    call.pad = pad;
    for (int i = 0; i < 7; ++i) call.gpr_in[i] = 0x5A5A000000000000ull + 0x0101010101ull * (i + 1);
    for (int i = 0; i < 10; ++i)
        for (int b = 0; b < 16; ++b) call.xmm_in[i][b] = static_cast<uint8_t>(0xC3 ^ (i * 16 + b));
    RawCallX64(&call);
    CHECK_EQ(call.rsp_before % 32, pad == 0 ? 16ull : 0ull);  // the phase asked for
    CHECK_EQ(call.rsp_after, call.rsp_before);
    for (int i = 0; i < 7; ++i) {
        Context row("general register " + std::to_string(i));
        CHECK_EQ(call.gpr_out[i], call.gpr_in[i]);
    }
    CHECK(std::memcmp(call.xmm_out, call.xmm_in, sizeof call.xmm_in) == 0);
    return call.rax;
}

// Each function called at both 32-byte phases of the stack keeps the
// convention and gives the typed call's results.
void CaseX64Convention() {
    const std::string bytes = CanonicalWave(256);
    const std::string path = WriteTemp("x64.wav", bytes);
    // Sizes at which the vector paths run.
    constexpr uint32_t kN = 1024;
    std::vector<float> f_in(kN), f_re(kN), f_im(kN), f_want_re(kN), f_want_im(kN);
    std::vector<double> d_in(kN), d_re(kN), d_im(kN), d_want_re(kN), d_want_im(kN);
    for (uint32_t t = 0; t < kN; ++t) {
        f_in[t] = static_cast<float>((t * 7919u) % 1000u) / 500.0f - 1.0f;
        d_in[t] = static_cast<double>((t * 104729u) % 10000u) / 5000.0 - 1.0;
    }
    g_api.fft_float(kN, 0, f_in.data(), f_in.data(), f_want_re.data(), f_want_im.data());
    g_api.fft_double(kN, 1, d_in.data(), nullptr, d_want_re.data(), d_want_im.data());
    for (uint64_t pad : {0ull, 16ull}) {
        Context row("rsp " + std::to_string(pad == 0 ? 16 : 0) + " mod 32");
        {
            Context which("FftFloat");
            CallX64(reinterpret_cast<const void*>(g_api.fft_float),
                    {kN, 0, Arg(f_in.data()), Arg(f_in.data()), Arg(f_re.data()), Arg(f_im.data())}, pad);
            CHECK(f_re == f_want_re && f_im == f_want_im);
        }
        {
            Context which("FftDouble");
            CallX64(reinterpret_cast<const void*>(g_api.fft_double),
                    {kN, 1, Arg(d_in.data()), 0, Arg(d_re.data()), Arg(d_im.data())}, pad);
            CHECK(std::memcmp(d_re.data(), d_want_re.data(), kN * sizeof(double)) == 0);
            CHECK(std::memcmp(d_im.data(), d_want_im.data(), kN * sizeof(double)) == 0);
        }
        {
            Context which("ReadWaveHeader");
            WaveHeader header;
            CHECK_EQ(static_cast<uint32_t>(CallX64(reinterpret_cast<const void*>(g_api.read_header),
                                                   {Arg(path.c_str()), Arg(&header)}, pad)),
                     0xFFFFFFFFu);
            CHECK(std::memcmp(&header, bytes.data(), sizeof header) == 0);
        }
        {
            Context which("ReadWaveData");
            WaveDataBlock block;
            CHECK_EQ(static_cast<uint32_t>(CallX64(reinterpret_cast<const void*>(g_api.read_data),
                                                   {Arg(path.c_str()), 16, 100, Arg(&block)}, pad)),
                     0xFFFFFFFFu);
            CHECK(std::memcmp(block.Samples, bytes.data() + 144, 16) == 0);
        }
    }
}
#endif  // __x86_64__

enum Readers { kHeader = 1, kData = 2, kBoth = 3 };

// The reader cases: a file's name and bytes, and what each reader says of it.
struct ReaderRow {
    const char* name;
    bool exists;
    std::string bytes;
    int boxed;          // the readers that must report
    const char* text;   // nullptr: no box at all
};

// For each check a file that fails it, then a good one.
std::vector<ReaderRow> ReaderRows() {
    const std::string good = CanonicalWave(32);
    return {
        {"missing", false, "", kBoth, "Datei konnte nicht ge\xF6" "ffnet werden."},
        {"empty", true, "", kBoth, "Format der Wavedatei stimmt nicht."},
        {"lower-case riff", true, Patched(good, 0, "riff"), kBoth, "Format der Wavedatei stimmt nicht."},
        {"not wave", true, Patched(good, 8, "AVI "), kBoth, "Dateiformat ist nicht Wave."},
        {"no fmt", true, Patched(good, 12, "fmt\t"), kBoth, "Formatblock der Datei fehlerhaft!"},
        {"format tag 3", true, Patched(good, 20, std::string("\x03\x00", 2)), kData,
         "Die Datei liegt in einem komprimierten Format vor."},
        {"list chunk first", true, Patched(good, 36, "LIST"), kData,
         "Datenbereich in der Datei konnte nicht gefunden werden."},
        {"good", true, good, 0, nullptr},
    };
}

const char* ReaderName(int reader) { return reader == kHeader ? "ReadWaveHeader" : "ReadWaveData"; }

// Calls one reader on the file: the header, or a window of 4 bytes.
int32_t Read(int reader, const std::string& path) {
    WaveHeader header;
    WaveDataBlock block;
    return reader == kHeader ? g_api.read_header(path.c_str(), &header)
                             : g_api.read_data(path.c_str(), 4, 0, &block);
}

// Every reader error shows its box on the calling thread; closing it makes
// the call return 0. Checks that pass show no box and return -1.
void CaseReaderBoxes() {
    if (!RequireCodePage1252()) return;
    int index = 0;
    for (const ReaderRow& row : ReaderRows()) {
        Context context(row.name);
        const std::string path = row.exists ? WriteTemp("box" + std::to_string(index++) + ".wav", row.bytes)
                                            : g_temp_dir + "no such file.wav";
        for (int reader : {kHeader, kData}) {
            Context which(ReaderName(reader));
            const bool boxed = (row.boxed & reader) != 0;
            host::BoxWatcher watcher(GetCurrentProcessId());
            const int32_t result = Read(reader, path);
            const std::vector<host::BoxRecord> boxes = watcher.Finish();
            CHECK_EQ(result, boxed ? 0 : kTrue);
            CHECK_EQ(boxes.size(), boxed ? 1u : 0u);
            if (boxed && boxes.size() == 1) CheckBox(boxes[0], kWaveCaption, row.text, GetCurrentThreadId());
        }
    }
}

// ------------------------------------------------ what a reader does with its file

// What another program tries while a reader's box is up: rename the rejected
// file, then delete it under its new name. Both fail with a sharing violation
// (32) as long as the reader's handle, which does not share deletion, is open.
struct ReleaseProbe {
    std::string path;
    int boxes = 0;
    DWORD move_error = ERROR_SUCCESS;
    DWORD delete_error = ERROR_SUCCESS;
};
ReleaseProbe g_release;

void TryRelease(const host::BoxRecord&) {
    ++g_release.boxes;
    const std::string moved = g_release.path + ".moved";
    if (!MoveFileA(g_release.path.c_str(), moved.c_str()))
        g_release.move_error = GetLastError();
    else if (!DeleteFileA(moved.c_str()))
        g_release.delete_error = GetLastError();
}

// A reader that rejects a file closes it before its box: while the user reads
// the message, which may take any time, other programs can rename or delete
// the file.
void CaseRejectedFileClosed() {
    int index = 0;
    for (const ReaderRow& row : ReaderRows()) {
        if (!row.exists) continue;  // nothing was opened
        for (int reader : {kHeader, kData}) {
            if ((row.boxed & reader) == 0) continue;
            Context context(std::string(row.name) + " / " + ReaderName(reader));
            g_release = ReleaseProbe{WriteTemp("rejected" + std::to_string(index++) + ".wav", row.bytes)};
            g_created.push_back(Widen1252(g_release.path + ".moved"));  // left behind when the delete fails
            host::BoxWatcher watcher(GetCurrentProcessId(), nullptr, TryRelease);
            CHECK_EQ(Read(reader, g_release.path), 0);
            watcher.Finish();
            CHECK_EQ(g_release.boxes, 1);
            CHECK_EQ(g_release.move_error, static_cast<DWORD>(ERROR_SUCCESS));
            CHECK_EQ(g_release.delete_error, static_cast<DWORD>(ERROR_SUCCESS));
            CHECK(GetFileAttributesA(g_release.path.c_str()) == INVALID_FILE_ATTRIBUTES);  // gone
        }
    }
}

// Replaces the address that the DLL's import of module!function is bound to
// and returns the previous one; nullptr when the DLL does not import it by name.
void* PatchImport(const char* module, const char* function, void* address) {
    IMAGE_THUNK_DATA* const import = ImportSlot(module, function);
    if (import == nullptr) return nullptr;
    auto& slot = import->u1.Function;
    void* const previous = reinterpret_cast<void*>(static_cast<uintptr_t>(slot));
    DWORD protection = 0;
    VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection);
    slot = static_cast<std::remove_reference_t<decltype(slot)>>(reinterpret_cast<uintptr_t>(address));
    VirtualProtect(&slot, sizeof slot, protection, &protection);
    return previous;
}

constexpr DWORD kNotInherited = 0;  // the inheritance child's exit statuses
constexpr DWORD kInherited = 10;
constexpr DWORD kNoFile = 11;

// Starts "wavefft_host inherits <handle> <file>" as a child that inherits
// every inheritable handle, and returns its exit status.
DWORD RunInheritanceChild(HANDLE handle, const char* file) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    const std::string command = std::string("\"") + exe + "\" inherits " +
                                std::to_string(reinterpret_cast<uintptr_t>(handle)) + " \"" + file + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(exe, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return ~0u;
    // A guard against a hang, not a speed check.
    DWORD status = ~0u;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

// The child's side: kInherited when the handle value names the same file in
// this process (it was inherited), kNotInherited when it names no file.
int RunInheritanceCheck(const char* handle_text, const char* file) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(handle_text, nullptr, 10)));
    BY_HANDLE_FILE_INFORMATION seen, own;
    if (!GetFileInformationByHandle(handle, &seen)) return kNotInherited;
    const HANDLE opened = CreateFileA(file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return kNoFile;
    const bool same = GetFileInformationByHandle(opened, &own) &&
                      seen.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
                      seen.nFileIndexHigh == own.nFileIndexHigh && seen.nFileIndexLow == own.nFileIndexLow;
    CloseHandle(opened);
    return same ? kInherited : kNotInherited;
}

// Each file that a reader opens, seen at the moment its open returns.
struct OpenRecord {
    std::string name;
    bool inheritable;    // the handle's own flag
    DWORD child_status;  // of a child started then with bInheritHandles = TRUE
};
std::vector<OpenRecord> g_opens;

using CreateFileAFunction = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileAFunction g_create_file_a = nullptr;

HANDLE WINAPI CreateFileAHook(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE template_file) {
    const HANDLE file = g_create_file_a(name, access, share, security, disposition, flags, template_file);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
        DWORD handle_flags = 0;
        const bool inheritable = GetHandleInformation(file, &handle_flags) && (handle_flags & HANDLE_FLAG_INHERIT);
        g_opens.push_back({name, inheritable, RunInheritanceChild(file, name)});
    }
    SetLastError(error);
    return file;
}

// A reader's file handle is not inheritable: a child process that another
// thread starts while a reader holds its file (here: the moment the open
// returns, through a hook on the DLL's import of CreateFileA) with
// bInheritHandles = TRUE does not get it, on success and on rejection alike.
void CaseHandleNotInherited() {
    g_create_file_a = reinterpret_cast<CreateFileAFunction>(
        PatchImport("KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(&CreateFileAHook)));
    if (g_create_file_a == nullptr)
        return Fail(__FILE__, __LINE__, "the DLL does not import CreateFileA, through which its readers open files");
    const std::string good = CanonicalWave(64);
    struct Row {
        int reader;
        const char* file;
        std::string bytes;
        int32_t result;
    };
    const Row rows[] = {
        {kHeader, "good", good, kTrue},
        {kData, "good", good, kTrue},
        {kHeader, "not wave", Patched(good, 8, "AVI "), 0},
        {kData, "format tag 3", Patched(good, 20, std::string("\x03\x00", 2)), 0},
    };
    int index = 0;
    for (const Row& row : rows) {
        Context context(std::string(ReaderName(row.reader)) + " / " + row.file);
        const std::string path = WriteTemp("inherit" + std::to_string(index++) + ".wav", row.bytes);
        g_opens.clear();
        host::BoxWatcher watcher(GetCurrentProcessId());
        CHECK_EQ(Read(row.reader, path), row.result);
        watcher.Finish();
        CHECK_EQ(g_opens.size(), 1u);
        for (const OpenRecord& open : g_opens) {
            CHECK_EQ(open.name, path);
            CHECK(!open.inheritable);
            CHECK_EQ(open.child_status, kNotInherited);
        }
    }
    PatchImport("KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(g_create_file_a));
}

struct ChildMode {
    const char* mode;
    const char* text;
};
const ChildMode kChildModes[] = {
    {"float-count-6", "NumSamples=6 ist keine g\xFC" "ltige Anzahl\n"},
    {"double-count-0", "NumSamples=0 ist keine g\xFC" "ltige Anzahl\n"},
    {"double-count-max", "NumSamples=4294967295 ist keine g\xFC" "ltige Anzahl\n"},
    {"float-null-realin-count-3", "NumSamples=3 ist keine g\xFC" "ltige Anzahl\n"},
    {"double-null-realout", "Fehlerhafte Werte \xFC" "bergeben."},
    {"float-null-imagout", "Fehlerhafte Werte \xFC" "bergeben."},
};

// Box records cross from the child to the parent as one line of fields, the
// strings in hexadecimal ("-" when empty).
std::string Hex(const void* data, std::size_t size) {
    if (size == 0) return "-";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<const unsigned char*>(data)[i]);
        out += buffer;
    }
    return out;
}
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
std::string Serialize(const host::BoxRecord& b) {
    return Hex(b.caption.data(), b.caption.size()) + " " + Hex(b.text.data(), b.text.size()) + " " +
           Hex(b.wcaption.data(), 2 * b.wcaption.size()) + " " + Hex(b.wtext.data(), 2 * b.wtext.size()) +
           " " + std::to_string(b.error_icon) + " " + std::to_string(b.buttons) + " " +
           std::to_string(b.button_id) + " " + Hex(b.button_text.data(), b.button_text.size()) + " " +
           std::to_string(b.has_owner) + " " + std::to_string(b.thread);
}
bool Deserialize(const std::string& line, host::BoxRecord& b) {
    std::vector<std::string> f;
    for (std::size_t start = 0; start <= line.size();) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        f.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (f.size() != 10) return false;
    auto wide = [](const std::string& bytes) {
        std::wstring w(bytes.size() / 2, L'\0');
        std::memcpy(w.data(), bytes.data(), 2 * w.size());
        return w;
    };
    b.caption = Unhex(f[0]);
    b.text = Unhex(f[1]);
    b.wcaption = wide(Unhex(f[2]));
    b.wtext = wide(Unhex(f[3]));
    b.error_icon = f[4] == "1";
    b.buttons = std::stoi(f[5]);
    b.button_id = std::stoi(f[6]);
    b.button_text = Unhex(f[7]);
    b.has_owner = f[8] == "1";
    b.thread = std::stoul(f[9]);
    return true;
}

std::string g_child_report;

void ReportToFile(const host::BoxRecord& box) {
    if (std::FILE* f = std::fopen(g_child_report.c_str(), "ab")) {
        std::fprintf(f, "%s\n", Serialize(box).c_str());
        std::fclose(f);
    }
}

// The child's side: a transform call that must not return. The child watches
// its own boxes (an icon handle means something only in its own process) and
// writes each one to the report file before it closes it.
int RunChild(const std::string& mode, const std::string& report) {
    g_child_report = report;
    host::BoxWatcher watcher(GetCurrentProcessId(), nullptr, ReportToFile);
    float f_in[16] = {1, 2}, f_re[16], f_im[16];
    double d_in[16] = {1, 2}, d_re[16], d_im[16];
    if (mode == "float-count-6") g_api.fft_float(6, 0, f_in, nullptr, f_re, f_im);
    if (mode == "double-count-0") g_api.fft_double(0, -1, d_in, d_in, d_re, d_im);
    if (mode == "double-count-max") g_api.fft_double(0xFFFFFFFFu, 0, d_in, nullptr, d_re, d_im);
    if (mode == "float-null-realin-count-3") g_api.fft_float(3, 0, nullptr, nullptr, f_re, f_im);
    if (mode == "double-null-realout") g_api.fft_double(16, 0, d_in, d_in, nullptr, d_im);
    if (mode == "float-null-imagout") g_api.fft_float(16, 1, f_in, nullptr, f_re, nullptr);
    return 99;  // the call returned: wrong
}

// A transform error shows its box in the calling process, which ends with
// status 1 once the box is closed.
void CaseTransformBoxes() {
    if (!RequireCodePage1252()) return;
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    for (const ChildMode& child : kChildModes) {
        Context row(child.mode);
        const std::string report = g_temp_dir + child.mode + ".boxes";
        DeleteFileA(report.c_str());
        std::string command = std::string("\"") + exe + "\" child " + child.mode + " \"" + report + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            Fail(__FILE__, __LINE__, "CreateProcessA failed");
            continue;
        }
        g_created.push_back(Widen1252(report));
        // A guard against a hang, not a speed check.
        CHECK_EQ(WaitForSingleObject(process.hProcess, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        CHECK_EQ(status, 1ul);

        std::vector<host::BoxRecord> boxes;
        if (std::FILE* f = std::fopen(report.c_str(), "rb")) {
            char line[8192];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                std::string text(line);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                host::BoxRecord box;
                CHECK(Deserialize(text, box));
                boxes.push_back(box);
            }
            std::fclose(f);
        }
        CHECK_EQ(boxes.size(), 1u);
        if (boxes.size() == 1) CheckBox(boxes[0], kFftCaption, child.text, process.dwThreadId);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// A file that another handle holds open for writing can be read, and a
// reader sees what that writer has added.
void CaseSharedFile() {
    const std::string bytes = CanonicalWave(64);
    const std::string path = g_temp_dir + "held open.wav";
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(writer != INVALID_HANDLE_VALUE);
    if (writer == INVALID_HANDLE_VALUE) return;
    g_created.push_back(Widen1252(path));
    DWORD written = 0;
    WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);

    WaveHeader header;
    CHECK_EQ(g_api.read_header(path.c_str(), &header), kTrue);
    CHECK(std::memcmp(&header, bytes.data(), sizeof header) == 0);
    WaveDataBlock block;
    std::memset(&block, 0xEE, sizeof block);
    CHECK_EQ(g_api.read_data(path.c_str(), 80, 0, &block), kTrue);
    CHECK(std::memcmp(block.Samples, bytes.data() + 44, 64) == 0);
    CHECK_EQ(static_cast<int>(block.Samples[64]), 0xEE);  // past the end: unchanged

    const std::string more(16, '\x5A');
    WriteFile(writer, more.data(), static_cast<DWORD>(more.size()), &written, nullptr);
    CHECK_EQ(g_api.read_data(path.c_str(), 80, 0, &block), kTrue);
    CHECK(std::memcmp(block.Samples + 64, more.data(), 16) == 0);
    CloseHandle(writer);
}

// File names are ANSI strings: code page 1252 letters reach the file.
void CaseAnsiNames() {
    if (!RequireCodePage1252()) return;
    const std::string bytes = CanonicalWave(40);
    struct Row {
        const char* directory;  // nullptr: directly in the temporary folder
        const char* file;
    };
    const Row rows[] = {
        {nullptr, "Kl\xE4nge \xFC\xF6\xDF.wav"},
        {nullptr, "\xC4rger \x80 \xE9t\xE9 \xBD.wav"},
        {"M\xFCll \xC6", "Stra\xDF" "e \xD1.wav"},
    };
    for (const Row& row : rows) {
        Context context(Show(row.file));
        std::string name = row.file;
        if (row.directory != nullptr) {
            const std::wstring dir = Widen1252(g_temp_dir + row.directory);
            CHECK(CreateDirectoryW(dir.c_str(), nullptr));
            g_created.push_back(dir);
            name = std::string(row.directory) + "\\" + row.file;
        }
        const std::string path = WriteTemp(name, bytes);
        WaveHeader header;
        CHECK_EQ(g_api.read_header(path.c_str(), &header), kTrue);
        CHECK(std::memcmp(&header, bytes.data(), sizeof header) == 0);
        WaveDataBlock block;
        CHECK_EQ(g_api.read_data(path.c_str(), 40, 0, &block), kTrue);
        CHECK(std::memcmp(&block, bytes.data() + 36, 8 + 40) == 0);
    }
}

// Several threads call all four functions at once, on one shared file and
// their own arrays, while another thread sits in an error box.
struct Worker {
    uint32_t n;
    std::vector<float> f_in, f_want_re, f_want_im;
    std::vector<double> d_in, d_want_re, d_want_im;
    const std::string* path;
    const std::string* bytes;
    int mismatches = 0;
};

DWORD WINAPI RunWorker(void* param) {
    Worker& w = *static_cast<Worker*>(param);
    std::vector<float> f_re(w.n), f_im(w.n);
    std::vector<double> d_re(w.n), d_im(w.n);
    for (int round = 0; round < 40; ++round) {
        g_api.fft_float(w.n, round & 1, w.f_in.data(), w.f_in.data(), f_re.data(), f_im.data());
        g_api.fft_double(w.n, round & 1, w.d_in.data(), nullptr, d_re.data(), d_im.data());
        if ((round & 1) == 0) {
            w.mismatches += std::memcmp(f_re.data(), w.f_want_re.data(), w.n * sizeof(float)) != 0;
            w.mismatches += std::memcmp(f_im.data(), w.f_want_im.data(), w.n * sizeof(float)) != 0;
            w.mismatches += std::memcmp(d_re.data(), w.d_want_re.data(), w.n * sizeof(double)) != 0;
            w.mismatches += std::memcmp(d_im.data(), w.d_want_im.data(), w.n * sizeof(double)) != 0;
        }
        WaveHeader header;
        WaveDataBlock block;
        w.mismatches += g_api.read_header(w.path->c_str(), &header) != kTrue;
        w.mismatches += std::memcmp(&header, w.bytes->data(), sizeof header) != 0;
        w.mismatches += g_api.read_data(w.path->c_str(), 512, round, &block) != kTrue;
        w.mismatches += std::memcmp(block.Samples, w.bytes->data() + 44 + round, 512) != 0;
    }
    return 0;
}

struct BoxedCall {
    const std::string* path;
    int32_t result = 1;
};

DWORD WINAPI RunBoxedCall(void* param) {
    auto& call = *static_cast<BoxedCall*>(param);
    WaveHeader header;
    call.result = g_api.read_header(call.path->c_str(), &header);
    return 0;
}

void CaseThreads() {
    const std::string bytes = CanonicalWave(2048);
    const std::string path = WriteTemp("threads.wav", bytes);
    const std::string missing = g_temp_dir + "missing.wav";

    // A box held open on one thread blocks that thread alone.
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    host::BoxWatcher watcher(GetCurrentProcessId(), hold);
    BoxedCall boxed{&missing};
    DWORD boxed_id = 0;
    HANDLE boxed_thread = CreateThread(nullptr, 0, RunBoxedCall, &boxed, 0, &boxed_id);
    while (watcher.Count() == 0 && WaitForSingleObject(boxed_thread, 1) == WAIT_TIMEOUT) {
    }

    constexpr int kWorkers = 8;
    std::vector<Worker> workers(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
        Worker& w = workers[i];
        w.n = 256u << (i % 3);
        w.path = &path;
        w.bytes = &bytes;
        for (uint32_t t = 0; t < w.n; ++t) {
            w.f_in.push_back(static_cast<float>((t * 7919u + i * 31u) % 1000u) / 500.0f - 1.0f);
            w.d_in.push_back(static_cast<double>((t * 104729u + i * 17u) % 10000u) / 5000.0 - 1.0);
        }
        w.f_want_re.resize(w.n), w.f_want_im.resize(w.n), w.d_want_re.resize(w.n), w.d_want_im.resize(w.n);
        g_api.fft_float(w.n, 0, w.f_in.data(), w.f_in.data(), w.f_want_re.data(), w.f_want_im.data());
        g_api.fft_double(w.n, 0, w.d_in.data(), nullptr, w.d_want_re.data(), w.d_want_im.data());
    }
    std::vector<HANDLE> threads;
    for (Worker& w : workers) threads.push_back(CreateThread(nullptr, 0, RunWorker, &w, 0, nullptr));
    WaitForMultipleObjects(kWorkers, threads.data(), TRUE, INFINITE);
    for (int i = 0; i < kWorkers; ++i) {
        Context row("worker " + std::to_string(i));
        CHECK_EQ(workers[i].mismatches, 0);
        CloseHandle(threads[i]);
    }

    CHECK_EQ(watcher.Count(), 1);
    CHECK_EQ(WaitForSingleObject(boxed_thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still in its box
    SetEvent(hold);
    WaitForSingleObject(boxed_thread, INFINITE);
    CloseHandle(boxed_thread);
    CHECK_EQ(boxed.result, 0);
    const std::vector<host::BoxRecord> boxes = watcher.Finish();
    CHECK_EQ(boxes.size(), 1u);
    if (boxes.size() == 1) CHECK_EQ(boxes[0].thread, boxed_id);
    CloseHandle(hold);
}

struct Case {
    const char* name;
    void (*run)();
    bool watches_boxes;  // false: any box is a failure (and is closed, not waited on)
};
constexpr Case kCases[] = {
    {"exports", CaseExports, false},
    {"imports", CaseImports, false},
    {"entry", CaseEntry, false},
    {"calls_by_ordinal", CaseCallsByOrdinal, false},
#if defined(__i386__)
    {"stdcall", CaseStdcall, false},
#else
    {"x64_convention", CaseX64Convention, false},
#endif
    {"reader_boxes", CaseReaderBoxes, true},
    {"rejected_file_closed", CaseRejectedFileClosed, true},
    {"handle_not_inherited", CaseHandleNotInherited, true},
    {"transform_boxes", CaseTransformBoxes, true},
    {"shared_file", CaseSharedFile, false},
    {"ansi_names", CaseAnsiNames, false},
    {"threads", CaseThreads, true},
};

}  // namespace

int main(int argc, char** argv) {
    if (!LoadApi()) {
        std::printf("cannot load wavefft.dll and its four functions (error %lu)\n", GetLastError());
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "child") == 0) return RunChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "inherits") == 0) return RunInheritanceCheck(argv[2], argv[3]);

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    g_temp_dir = std::string(temp) + "wavefft-host-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(g_temp_dir.c_str(), nullptr);

    int ran = 0;
    for (const Case& c : kCases) {
        if (argc > 1 && std::strcmp(argv[1], c.name) != 0) continue;
        ++ran;
        const int before = g_failures;
        if (c.watches_boxes) {
            c.run();
        } else {
            host::BoxWatcher guard(GetCurrentProcessId());
            c.run();
            for (const host::BoxRecord& box : guard.Finish())
                Fail(__FILE__, __LINE__, "unexpected box " + Show(box.caption) + ": " + Show(box.text));
        }
        std::printf("%-18s %s\n", c.name, g_failures == before ? "ok" : "FAILED");
    }
    RemoveTemps();
    if (ran == 0) {
        std::printf("unknown case %s\n", argv[1]);
        return 2;
    }
    return g_failures == 0 ? 0 : 1;
}
