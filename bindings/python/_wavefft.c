/*
 * wavefft._wavefft: the hot path of wavefft.numpy_fft.
 *
 * numpy keeps complex values interleaved (re, im, re, im, ...); the library
 * takes and gives split arrays. transform() splits each row of an interleaved
 * array, calls FftFloat or FftDouble on it with the GIL released, and joins
 * the result into the output array, conjugated and scaled as asked: numpy's
 * forward transform is the conjugate of the library's forward transform of
 * the conjugate, so the sign costs two subtractions from zero (0 - x rather
 * than -x, so that zeros stay positive as numpy gives them) and no rounding.
 *
 * The output array serves as the split input, so a row needs one scratch
 * area of its size for the library's output: on the stack for small rows,
 * otherwise, up to 2^20 points, a buffer that the module keeps for the next call
 * (taken and given back under the GIL; a call that finds it in use by another
 * thread gets one of its own), and beyond that one for the call alone.
 *
 * The library is the one the package loaded through ctypes: its functions'
 * addresses come with each call, so both paths always use the same library.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "wavefft.h"

typedef void(WAVEFFT_CALL *FftDoubleFunction)(uint32_t, int32_t, const double *, const double *,
                                              double *, double *);
typedef void(WAVEFFT_CALL *FftFloatFunction)(uint32_t, int32_t, const float *, const float *,
                                             float *, float *);

/* Rows up to this many bytes of scratch (2^12 complex doubles) use the stack. */
#define STACK_SCRATCH 65536
/* Scratch areas up to this many bytes (2^20 complex doubles) are kept for the
   next call; larger ones are allocated for the call alone. */
#define KEPT_SCRATCH_LIMIT (16u << 20)

static void *kept_scratch;
static size_t kept_scratch_size;
static int kept_scratch_busy;

#define JOIN(type)                                                                    \
    static void Join_##type(type *out, const type *re, const type *im, Py_ssize_t n, \
                            int conjugate, double scale) {                           \
        Py_ssize_t i;                                                                \
        if (scale == 1.0 && conjugate) {                                             \
            for (i = 0; i < n; ++i) {                                                \
                out[2 * i] = re[i];                                                  \
                out[2 * i + 1] = (type)0 - im[i];                                    \
            }                                                                        \
        } else if (scale == 1.0) {                                                   \
            for (i = 0; i < n; ++i) {                                                \
                out[2 * i] = re[i];                                                  \
                out[2 * i + 1] = im[i];                                              \
            }                                                                        \
        } else {                                                                     \
            const type zero = 0;                                                     \
            for (i = 0; i < n; ++i) {                                                \
                out[2 * i] = (type)(re[i] * scale);                                  \
                out[2 * i + 1] = (type)((conjugate ? zero - im[i] : im[i]) * scale); \
            }                                                                        \
        }                                                                            \
    }                                                                                \
    static void Split_##type(type *re, type *im, const type *in, Py_ssize_t n,       \
                             int conjugate) {                                        \
        Py_ssize_t i;                                                                \
        if (conjugate) {                                                             \
            for (i = 0; i < n; ++i) {                                                \
                re[i] = in[2 * i];                                                   \
                im[i] = (type)0 - in[2 * i + 1];                                              \
            }                                                                        \
        } else {                                                                     \
            for (i = 0; i < n; ++i) {                                                \
                re[i] = in[2 * i];                                                   \
                im[i] = in[2 * i + 1];                                               \
            }                                                                        \
        }                                                                            \
    }
JOIN(double)
JOIN(float)

/* Each row: split into out's own storage (unless the input is real), the
   library's transform into the scratch area, joined into out. */
#define ROWS(type, function_type)                                                           \
    static void Rows_##type(uintptr_t function, int real_input, const type *in, type *out,   \
                            Py_ssize_t n, Py_ssize_t rows, int conjugate, double scale,    \
                            type *scratch) {                                               \
        function_type fft = (function_type)function;                                       \
        type *re = scratch, *im = scratch + n;                                             \
        Py_ssize_t r;                                                                      \
        for (r = 0; r < rows; ++r, out += 2 * n) {                                         \
            if (real_input) {                                                              \
                fft((uint32_t)n, 0, in + r * n, NULL, re, im);                             \
            } else {                                                                       \
                Split_##type(out, out + n, in + 2 * r * n, n, conjugate);                  \
                fft((uint32_t)n, 0, out, out + n, re, im);                                 \
            }                                                                              \
            Join_##type(out, re, im, n, conjugate, scale);                                 \
        }                                                                                  \
    }
ROWS(double, FftDoubleFunction)
ROWS(float, FftFloatFunction)

PyDoc_STRVAR(transform_doc,
             "transform(function, single, real_input, source, destination, n, conjugate, scale)\n"
             "\n"
             "The library's forward transform of every row of n points of source into\n"
             "destination, a C-contiguous buffer of complex values (float32 pairs if\n"
             "single, else float64 pairs). source holds as many rows of real values\n"
             "(real_input) or of complex ones, of the same precision. function is the\n"
             "address of FftFloat (single) or FftDouble. conjugate: the input and the\n"
             "output are conjugated (numpy's forward sign); every output value is\n"
             "multiplied by scale. n is a power of two from 2 to 2**31.\n"
             "\n"
             "True when done; False, with nothing done, for a source that is not\n"
             "C-contiguous.");

static PyObject *Transform(PyObject *module, PyObject *args) {
    unsigned long long address;
    int single, real_input, conjugate;
    Py_buffer source, destination;
    Py_ssize_t n;
    double scale;
    (void)module;
    PyObject *source_object;
    if (!PyArg_ParseTuple(args, "KppOw*npd:transform", &address, &single, &real_input, &source_object,
                          &destination, &n, &conjugate, &scale))
        return NULL;
    /* A source that is not C-contiguous gives False: the caller copies it. */
    if (PyObject_GetBuffer(source_object, &source, PyBUF_C_CONTIGUOUS) != 0) {
        PyBuffer_Release(&destination);
        if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            return NULL;
        PyErr_Clear();
        Py_RETURN_FALSE;
    }
    const Py_ssize_t element = single ? (Py_ssize_t)sizeof(float) : (Py_ssize_t)sizeof(double);
    PyObject *result = NULL;
    void *scratch = NULL;
    int scratch_kept = 0;
    if (address == 0 || n < 2 || (n & (n - 1)) != 0 || (unsigned long long)n > (1ull << 31)) {
        PyErr_SetString(PyExc_ValueError, "a library function and a power of two from 2 to 2**31");
        goto done;
    }
    const Py_ssize_t row_bytes = 2 * n * element;
    const Py_ssize_t rows = destination.len / row_bytes;
    if (destination.len != rows * row_bytes ||
        source.len != rows * n * element * (real_input ? 1 : 2) ||
        !PyBuffer_IsContiguous(&source, 'C') || !PyBuffer_IsContiguous(&destination, 'C')) {
        PyErr_SetString(PyExc_ValueError, "source and destination must hold the same contiguous rows");
        goto done;
    }
    if (rows == 0) {
        result = Py_True;
        Py_INCREF(result);
        goto done;
    }
    /* Aligned to 64 bytes, as the library's arrays are best. */
    _Alignas(64) unsigned char stack[STACK_SCRATCH];
    if (row_bytes <= STACK_SCRATCH) {
        scratch = stack;
    } else if (!kept_scratch_busy && (size_t)row_bytes <= KEPT_SCRATCH_LIMIT) {
        if (kept_scratch_size < (size_t)row_bytes) {
            free(kept_scratch);
            kept_scratch_size = 0;
            kept_scratch = aligned_alloc(64, (size_t)row_bytes);
            if (kept_scratch == NULL) {
                PyErr_NoMemory();
                goto done;
            }
            kept_scratch_size = (size_t)row_bytes;
        }
        kept_scratch_busy = 1;
        scratch_kept = 1;
        scratch = kept_scratch;
    } else {
        scratch = aligned_alloc(64, (size_t)row_bytes);
        if (scratch == NULL) {
            PyErr_NoMemory();
            goto done;
        }
    }
    Py_BEGIN_ALLOW_THREADS
    if (single)
        Rows_float((uintptr_t)address, real_input, (const float *)source.buf,
                   (float *)destination.buf, n, rows, conjugate, scale, (float *)scratch);
    else
        Rows_double((uintptr_t)address, real_input, (const double *)source.buf,
                    (double *)destination.buf, n, rows, conjugate, scale, (double *)scratch);
    Py_END_ALLOW_THREADS
    if (scratch_kept)
        kept_scratch_busy = 0;
    else if (scratch != stack)
        free(scratch);
    result = Py_True;
    Py_INCREF(result);
done:
    PyBuffer_Release(&source);
    PyBuffer_Release(&destination);
    return result;
}

static PyMethodDef methods[] = {
    {"transform", Transform, METH_VARARGS, transform_doc},
    {NULL, NULL, 0, NULL},
};

static void FreeModule(void *module) {
    (void)module;
    free(kept_scratch);
    kept_scratch = NULL;
    kept_scratch_size = 0;
}

static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "wavefft._wavefft",
    "The compiled hot path of wavefft.numpy_fft: split, transform and join rows.", -1, methods,
    NULL, NULL, NULL, FreeModule,
};

PyMODINIT_FUNC PyInit__wavefft(void) { return PyModule_Create(&definition); }
