"""numpy.fft's fft and ifft, computed by the wavefft library's transforms.

Drop-in for numpy.fft.fft and numpy.fft.ifft on power-of-two lengths:
numpy's sign (the forward transform carries the negative exponent), its
n=, axis= and norm= ("backward", "ortho", "forward"), any number of leading
dimensions (every 1-d row along the axis is transformed) and numpy's
exceptions.

    >>> import numpy as np
    >>> from wavefft import numpy_fft
    >>> x = np.array([0.0, 1.0, 0.0, 0.0])
    >>> np.allclose(numpy_fft.fft(x), np.fft.fft(x))
    True
    >>> numpy_fft.ifft(numpy_fft.fft(x)).real.round(12) + 0.0
    array([0., 1., 0., 0.])

Types: float32 and complex64 input is transformed by FftFloat and gives
complex64 (as numpy 2 and pyFFTW do); any other input (float64, complex128,
integers, booleans, ...) is converted to float64 or complex128 as numpy does
and transformed by FftDouble, giving complex128.

Lengths: the length along the axis (after n= has cropped or zero-padded it)
must be a power of two, 1 included; any other raises ValueError. The results
are those of the library's twiddle recurrence, whose error grows about as N^2:
in double precision about 1e-12 of the signal at 2^10, 1e-8 at 2^16 and 1e-6
at 2^20; in single precision about 1e-7 up to 2^16.

Real input goes to the library as it is (its imaginary part a null array),
without a complex copy; C-contiguous rows are read in place. The GIL is
released while the rows are transformed.
"""

from __future__ import annotations

import operator
import os as _os
from typing import Literal, Optional

import numpy as np

from . import _library

try:
    from . import _wavefft
except ImportError as e:
    raise ImportError(f"wavefft.numpy_fft needs the compiled extension wavefft._wavefft, which is not in "
                      f"{_os.path.dirname(__file__)}: install the package with pip "
                      f"or use the CMake build's (build/bindings/python)") from e

__all__ = ["fft", "ifft"]

Norm = Optional[Literal["backward", "ortho", "forward"]]

try:
    _AxisError = np.exceptions.AxisError
except AttributeError:  # numpy before 1.25
    _AxisError = np.AxisError

_C16 = np.dtype(np.complex128)
_F8 = np.dtype(np.float64)
_ndarray = np.ndarray
_empty = np.empty
_run = _wavefft.transform
_fft_double = 0  # the addresses of the library's FftDouble and FftFloat, once it is loaded
_fft_float = 0


def _address(name: str) -> int:
    """The address of the library's FftFloat or FftDouble (loading the library)."""
    import ctypes
    return ctypes.cast(getattr(_library(), name), ctypes.c_void_p).value


def _double() -> int:
    global _fft_double
    if not _fft_double:
        _fft_double = _address("FftDouble")
    return _fft_double


def _float() -> int:
    global _fft_float
    if not _fft_float:
        _fft_float = _address("FftFloat")
    return _fft_float


def _scale(norm: Norm, n: int, forward: bool) -> float:
    if norm is None or norm == "backward":
        return 1.0 if forward else 1.0 / n
    if norm == "ortho":
        return 1.0 / np.sqrt(n)
    if norm == "forward":
        return 1.0 / n if forward else 1.0
    raise ValueError(f'Invalid norm value {norm}; should be "backward", "ortho" or "forward".')


def _transform(a, n, axis, norm, forward: bool):
    a = np.asarray(a)
    if a.dtype.char in "fF":  # float32 and complex64 of either byte order
        real_type, complex_type = np.dtype(np.float32), np.dtype(np.complex64)
    else:
        real_type, complex_type = np.dtype(np.float64), np.dtype(np.complex128)
    real_input = not np.iscomplexobj(a)
    if real_input and not np.issubdtype(a.dtype, np.number) and a.dtype != np.bool_:
        # Strings, objects and the like: converted as numpy would, or numpy's error.
        a = a.astype(np.complex128)
        real_input = False
    if a.ndim == 0:
        raise _AxisError(axis, 0)
    axis = operator.index(axis)
    if not -a.ndim <= axis < a.ndim:
        raise _AxisError(axis, a.ndim)
    axis %= a.ndim
    if n is None:
        n = a.shape[axis]
    n = operator.index(n)
    if n < 1:
        raise ValueError(f"Invalid number of FFT data points ({n}) specified.")
    if n & (n - 1) or n > 1 << 31:
        raise ValueError(f"wavefft transforms powers of two from 1 to 2**31 points, not {n}")
    scale = _scale(norm, n, forward)

    if axis != a.ndim - 1:
        a = np.moveaxis(a, axis, -1)
    m = a.shape[-1]
    source_type = real_type if real_input else complex_type
    if m == n:
        source = np.ascontiguousarray(a, source_type)
    else:
        source = np.zeros(a.shape[:-1] + (n,), source_type)
        source[..., :min(m, n)] = a[..., :min(m, n)]
    if n == 1:
        out = source.astype(complex_type)
        if scale != 1.0:
            out *= scale
    else:
        out = np.empty(source.shape, complex_type)
        single = complex_type == np.complex64
        _run(_float() if single else _double(), single, real_input, source, out, n,
             forward, scale)
    if axis != out.ndim - 1:
        out = np.moveaxis(out, -1, axis)
    return out


def _whole_last_axis(a, forward):
    """The common case without a step that it does not need: a C-contiguous
    float64 or complex128 array transformed whole along its last axis, scaled
    as norm=None does; None for any other array."""
    if type(a) is _ndarray:
        dtype = a.dtype
        if dtype is _C16 or dtype is _F8:
            shape = a.shape
            if shape:
                m = shape[-1]
                if m > 1 and not m & (m - 1) and m <= 1 << 31:
                    out = _empty(shape, _C16)
                    if _run(_fft_double or _double(), False, dtype is _F8, a, out, m, forward,
                            1.0 if forward else 1.0 / m):
                        return out
    return None


def fft(a, n: Optional[int] = None, axis: int = -1, norm: Norm = None) -> np.ndarray:
    """The discrete Fourier transform along axis, as numpy.fft.fft computes it.

    out[..., k] = sum_t a[..., t] * exp(-2*pi*i*k*t/n), scaled by 1 (norm None
    or "backward"), 1/sqrt(n) ("ortho") or 1/n ("forward").

    n: the length transformed; a is cropped or padded with zeros along axis to
    it. It must be a power of two (ValueError otherwise), as must the length
    along axis when n is None.

        >>> fft(np.ones(4))
        array([4.+0.j, 0.+0.j, 0.+0.j, 0.+0.j])
    """
    if n is None and norm is None and axis == -1:
        out = _whole_last_axis(a, True)
        if out is not None:
            return out
    return _transform(a, n, axis, norm, True)


def ifft(a, n: Optional[int] = None, axis: int = -1, norm: Norm = None) -> np.ndarray:
    """The inverse discrete Fourier transform along axis, as numpy.fft.ifft computes it.

    out[..., t] = sum_k a[..., k] * exp(+2*pi*i*k*t/n), scaled by 1/n (norm
    None or "backward"), 1/sqrt(n) ("ortho") or 1 ("forward"). n as for fft.

        >>> ifft([4, 0, 0, 0])
        array([1.+0.j, 1.+0.j, 1.+0.j, 1.+0.j])
    """
    if n is None and norm is None and axis == -1:
        out = _whole_last_axis(a, False)
        if out is not None:
            return out
    return _transform(a, n, axis, norm, False)
