"""wavefft for Python: the radix-2 FFT and the PCM WAVE reader through ctypes.

Standard library only.

    import wavefft
    re, im = wavefft.fft([1.0, 0.0, 0.0, 0.0])          # forward, double precision
    header = wavefft.read_header("tone.wav")           # a WaveHeader record
    samples, data_size = wavefft.read_data("tone.wav", 4096, 0)

The library is looked for, in this order: the file named by the environment
variable WAVEFFT_LIBRARY; wavefft.dll / libwavefft.so / libwavefft.dylib next to
this module; the system's own search (ctypes.util.find_library).

Note the direction: the forward transform carries the POSITIVE exponent,
Out[m] = sum_t In[t] * exp(+2*pi*i*m*t/N), unscaled; the inverse one the
negative exponent, scaled by 1/N.

A reader that fails also shows the library's error box (on Linux, a line on
standard error); the functions here then raise WaveError.
"""

import array
import collections
import ctypes
import ctypes.util
import os
import sys

__all__ = ["fft", "read_header", "read_data", "WaveHeader", "WaveData", "WaveError", "library"]

MAX_WINDOW = 32767  # the most sample bytes one read_data call delivers


class WaveError(OSError):
    """A reader rejected the file; the message is the library's."""


WaveHeader = collections.namedtuple("WaveHeader", [
    "RiffId", "RiffSize", "WaveId", "FmtId", "FmtSize", "wFormatTag", "nChannels",
    "nSamplesPerSec", "nAvgBytesPerSec", "nBlockAlign", "wBitsPerSample"])
WaveHeader.__doc__ = "Bytes 0-35 of a WAVE file; the identifiers are 4-byte bytes objects."

WaveData = collections.namedtuple("WaveData", ["samples", "data_size"])
WaveData.__doc__ = "Raw sample bytes of one window, and the data chunk's size field."


class _WaveHeader(ctypes.LittleEndianStructure):
    _pack_ = 1
    _fields_ = [
        ("RiffId", ctypes.c_char * 4), ("RiffSize", ctypes.c_uint32),
        ("WaveId", ctypes.c_char * 4), ("FmtId", ctypes.c_char * 4),
        ("FmtSize", ctypes.c_uint32), ("wFormatTag", ctypes.c_uint16),
        ("nChannels", ctypes.c_uint16), ("nSamplesPerSec", ctypes.c_uint32),
        ("nAvgBytesPerSec", ctypes.c_uint32), ("nBlockAlign", ctypes.c_uint16),
        ("wBitsPerSample", ctypes.c_uint16),
    ]


class _WaveDataBlock(ctypes.LittleEndianStructure):
    _pack_ = 1
    _fields_ = [
        ("DataId", ctypes.c_char * 4), ("DataSize", ctypes.c_uint32),
        ("Samples", ctypes.c_uint8 * MAX_WINDOW),
    ]


assert ctypes.sizeof(_WaveHeader) == 36 and ctypes.sizeof(_WaveDataBlock) == 8 + MAX_WINDOW


def _candidates():
    env = os.environ.get("WAVEFFT_LIBRARY")
    if env:
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("wavefft.dll", "libwavefft.so", "libwavefft.so.1", "libwavefft.dylib"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path
    found = ctypes.util.find_library("wavefft")
    if found:
        yield found
    yield "wavefft.dll" if sys.platform == "win32" else "libwavefft.so.1"


def _load():
    # The 32-bit Windows DLL uses stdcall; elsewhere the C convention.
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
    errors = []
    for path in _candidates():
        try:
            lib = loader(path)
            break
        except OSError as e:
            errors.append(f"{path}: {e}")
    else:
        raise OSError("wavefft library not found (set WAVEFFT_LIBRARY): " + "; ".join(errors))
    for name, real in (("FftFloat", ctypes.c_float), ("FftDouble", ctypes.c_double)):
        f = getattr(lib, name)
        p = ctypes.POINTER(real)
        f.argtypes = [ctypes.c_uint32, ctypes.c_int32, p, p, p, p]
        f.restype = None
    lib.ReadWaveHeader.argtypes = [ctypes.c_char_p, ctypes.POINTER(_WaveHeader)]
    lib.ReadWaveHeader.restype = ctypes.c_int32
    lib.ReadWaveData.argtypes = [ctypes.c_char_p, ctypes.c_int16, ctypes.c_int32,
                                 ctypes.POINTER(_WaveDataBlock)]
    lib.ReadWaveData.restype = ctypes.c_int32
    return lib


library = _load()


def _as_array(values, typecode, n, what):
    """values as an array.array of typecode; array.arrays of that type are used as they are."""
    if isinstance(values, array.array) and values.typecode == typecode:
        a = values
    else:
        a = array.array(typecode, values)
    if len(a) != n:
        raise ValueError(f"{what} has {len(a)} values, real has {n}")
    return a


def _pointer(a, real):
    return ctypes.cast(a.buffer_info()[0], ctypes.POINTER(real)) if len(a) else None


def fft(real, imag=None, inverse=False, precision="double"):
    """The transform of real + i*imag (imag None: zeros); returns (re, im) as array.arrays.

    precision "double" ('d' arrays, FftDouble) or "float" ('f' arrays, FftFloat).
    The length must be a power of two of at least 2: the library would end the
    process otherwise, so this is checked here first and raises ValueError.
    """
    if precision not in ("double", "float"):
        raise ValueError("precision must be 'double' or 'float'")
    typecode, ctype, func = (("d", ctypes.c_double, library.FftDouble) if precision == "double"
                             else ("f", ctypes.c_float, library.FftFloat))
    re_in = real if isinstance(real, array.array) and real.typecode == typecode \
        else array.array(typecode, real)
    n = len(re_in)
    if n < 2 or n & (n - 1) or n > 1 << 31:
        raise ValueError(f"the length must be a power of two from 2 to 2**31, not {n}")
    im_in = None if imag is None else _as_array(imag, typecode, n, "imag")
    re_out = array.array(typecode, bytes(n * re_in.itemsize))
    im_out = array.array(typecode, bytes(n * re_in.itemsize))
    func(n, 1 if inverse else 0, _pointer(re_in, ctype),
         None if im_in is None else _pointer(im_in, ctype),
         _pointer(re_out, ctype), _pointer(im_out, ctype))
    return re_out, im_out


def _path(path):
    if isinstance(path, bytes):
        return path
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    # The library opens an 8-bit name: the ANSI code page on Windows, the file
    # system's encoding elsewhere.
    return path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)


def _message(function, path):
    return f"{function} rejected {path!r} (the library's message is in its error box)"


def read_header(path):
    """The file's RIFF header and format chunk as a WaveHeader; WaveError if rejected."""
    h = _WaveHeader()
    if library.ReadWaveHeader(_path(path), ctypes.byref(h)) == 0:
        raise WaveError(_message("ReadWaveHeader", path))
    # c_char arrays stop at a zero byte; the raw bytes keep all four.
    raw = bytes(h)
    fields = [getattr(h, name) for name, _ in _WaveHeader._fields_]
    fields[0], fields[2], fields[3] = raw[0:4], raw[8:12], raw[12:16]
    return WaveHeader(*fields)


def read_data(path, count, skip=0):
    """count (0..32767) raw sample bytes, skip bytes into the data, and the data size.

    Returns WaveData(samples, data_size). A window that runs past the end of
    the file is cut at the end, as the library delivers it; data_size is the
    data chunk's size field as stored. WaveError if the file is rejected.
    """
    if not 0 <= count <= MAX_WINDOW:
        raise ValueError(f"count must be from 0 to {MAX_WINDOW}, not {count}")
    if not 0 <= skip <= 0x7FFFFFFF:
        raise ValueError(f"skip must be from 0 to 2**31 - 1, not {skip}")
    name = _path(path)
    block = _WaveDataBlock()
    if library.ReadWaveData(name, count, skip, ctypes.byref(block)) == 0:
        raise WaveError(_message("ReadWaveData", path))
    # The library does not say how many bytes arrived: the file's length does.
    try:
        available = max(0, os.path.getsize(name) - 44 - skip)
    except OSError:
        available = count
    samples = ctypes.string_at(ctypes.addressof(block) + _WaveDataBlock.Samples.offset,
                               min(count, available))
    return WaveData(samples, block.DataSize)
