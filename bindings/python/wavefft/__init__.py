"""wavefft for Python: the radix-2 FFT and the PCM WAVE reader.

Standard library only; numpy arrays are taken and given where numpy is in use.

    import wavefft
    re, im = wavefft.fft([1.0, 0.0, 0.0, 0.0])          # forward, double precision
    header = wavefft.read_header("tone.wav")           # a WaveHeader record
    samples, data_size = wavefft.read_data("tone.wav", 4096, 0)

For numpy's conventions (its sign, n=, axis=, norm=, batches of rows) use
wavefft.numpy_fft, which calls the same transforms through a compiled
extension.

The library is looked for when it is first used, in this order: the file
named by the environment variable WAVEFFT_LIBRARY; the library inside this
package (where a wheel puts it); the library of the prefix this package was
installed into (<prefix>/lib/pythonX.Y/dist-packages/wavefft/ finds
<prefix>/lib, <prefix>/lib/<multiarch> and, for a DLL, <prefix>/bin); the
system's own search. Importing the package never fails for want of it: the
first call that needs it raises OSError naming every place tried.

Note the direction: the forward transform carries the POSITIVE exponent,
Out[m] = sum_t In[t] * exp(+2*pi*i*m*t/N), unscaled; the inverse one the
negative exponent, scaled by 1/N. numpy's fft is the negative exponent
unscaled: wavefft.numpy_fft.fft(x) gives numpy.fft.fft(x)'s result.

A reader that fails also shows the library's error box (on Linux, a line on
standard error); the functions here then raise WaveError, which gives the
reason in English and the library's own (German) text.
"""

import array
import collections
import ctypes
import os
import stat
import sys
from typing import Any, Union

__version__ = "1.0.0"
# Not "library": a star import would load it, and fail where it is missing.
__all__ = ["fft", "read_header", "read_data", "WaveHeader", "WaveData", "WaveError", "MAX_WINDOW"]

MAX_WINDOW = 32767  # the most sample bytes one read_data call delivers


class WaveError(OSError):
    """A reader rejected the file.

    reason: why, in English; library_message: the library's own text for it
    (German, as its error box shows it); filename: the path as given.
    """

    def __init__(self, message, reason=None, library_message=None, filename=None):
        super().__init__(message)
        self.reason = reason
        self.library_message = library_message
        self.filename = filename

    def __str__(self):
        return self.args[0]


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


def _library_names():
    if sys.platform == "win32":
        return ["wavefft.dll"]
    if sys.platform == "darwin":
        return ["libwavefft.1.dylib", "libwavefft.dylib"]
    return ["libwavefft.so.1", "libwavefft.so"]


def _candidates():
    """The paths to try, in order; those that are no file are passed over."""
    override = os.environ.get("WAVEFFT_LIBRARY")
    if override:
        return [override]
    here = os.path.dirname(os.path.abspath(__file__))
    # A wheel has the library inside the package. cmake --install puts the
    # package in <prefix>/lib/pythonX.Y/dist-packages/wavefft/ and the library
    # in <prefix>/lib (or the multiarch directory below it, or, for a DLL,
    # <prefix>/bin).
    prefix = here
    for _ in range(4):
        prefix = os.path.dirname(prefix)
    dirs = [here, os.path.join(prefix, "lib")]
    multiarch = getattr(sys.implementation, "_multiarch", None)
    if multiarch:
        dirs.append(os.path.join(prefix, "lib", multiarch))
    if sys.platform == "win32":
        dirs.append(os.path.join(prefix, "bin"))
    names = _library_names()
    paths = [os.path.join(d, n) for d in dirs for n in names]
    if sys.platform == "win32":
        # Since Python 3.8 a bare DLL name is not looked up along PATH.
        import ctypes.util
        found = ctypes.util.find_library("wavefft")
        if found:
            paths.append(found)
    return paths + names[:1]  # the system's search for the bare name comes last


def _loader():
    """The ctypes loader of the library's calling convention.

    The 32-bit DLL uses stdcall, so on Windows it is WinDLL; on x64 Windows
    there is only one convention and WinDLL and CDLL are the same. Elsewhere
    the C convention, CDLL.
    """
    return ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL


def _load():
    loader = _loader()
    errors = []
    for path in _candidates():
        if os.path.isabs(path) and not os.path.isfile(path):
            errors.append(f"{path}: no such file")
            continue
        try:
            lib = loader(path)
            break
        except OSError as e:
            errors.append(f"{path}: {e}")
    else:
        raise OSError("wavefft library not found (set WAVEFFT_LIBRARY to name it); tried: "
                      + "; ".join(errors))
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


_loaded = None


def _library() -> ctypes.CDLL:
    """The library, loaded on first use; OSError naming the places tried if it is nowhere.

    A failed search is not remembered: WAVEFFT_LIBRARY set later is seen.
    """
    global _loaded
    if _loaded is None:
        _loaded = _load()
    return _loaded


def __getattr__(name):
    # wavefft.library: the ctypes library, loaded when first asked for;
    # wavefft.numpy_fft: the submodule, imported (with numpy) when first used.
    if name == "library":
        return _library()
    if name == "numpy_fft":
        import importlib
        return importlib.import_module(".numpy_fft", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

_PRECISIONS = {"double": ("d", ctypes.c_double, "FftDouble"),
               "float": ("f", ctypes.c_float, "FftFloat")}


def _check_length(n):
    if n < 2 or n & (n - 1) or n > 1 << 31:
        raise ValueError(f"the length must be a power of two from 2 to 2**31, not {n}")


def _length(values):
    """len(values), or None for an iterator, whose length is known only once it is read."""
    try:
        return len(values)
    except TypeError:
        return None


def _as_array(values, typecode):
    """values as an array.array of typecode; one of that type is used as it is."""
    if isinstance(values, array.array) and values.typecode == typecode:
        return values
    return array.array(typecode, values)


def _array_pointer(a, ctype):
    return ctypes.cast(a.buffer_info()[0], ctypes.POINTER(ctype))


def _fft_arrays(real, imag, inverse, typecode, ctype, func):
    # Lengths that are known are checked before the values are copied: a
    # sequence of a wrong length is rejected without a copy of its values.
    n = _length(real)
    if n is not None:
        _check_length(n)
        m = None if imag is None else _length(imag)
        if m is not None and m != n:
            raise ValueError(f"imag has {m} values, real has {n}")
    re_in = _as_array(real, typecode)
    n = len(re_in)
    _check_length(n)
    im_in = None if imag is None else _as_array(imag, typecode)
    if im_in is not None and len(im_in) != n:
        raise ValueError(f"imag has {len(im_in)} values, real has {n}")
    re_out = array.array(typecode, bytes(n * re_in.itemsize))
    im_out = array.array(typecode, bytes(n * re_in.itemsize))
    func(n, inverse, _array_pointer(re_in, ctype),
         None if im_in is None else _array_pointer(im_in, ctype),
         _array_pointer(re_out, ctype), _array_pointer(im_out, ctype))
    return re_out, im_out


def _fft_numpy(np, real, imag, inverse, typecode, ctype, func):
    dtype = np.dtype(typecode)
    real = np.asarray(real)
    if np.iscomplexobj(real):
        if imag is not None:
            raise ValueError("imag must be None when real is complex")
        real, imag = real.real, real.imag
    elif imag is not None:
        imag = np.asarray(imag)
        if np.iscomplexobj(imag):
            raise ValueError("imag must be real-valued")
    if real.ndim != 1 or (imag is not None and imag.shape != real.shape):
        raise ValueError(f"real and imag must be one-dimensional and of one length, not "
                         f"{real.shape} and {None if imag is None else imag.shape}")
    n = real.shape[0]
    _check_length(n)
    # ascontiguousarray returns a contiguous array of the right type as it is.
    re_in = np.ascontiguousarray(real, dtype)
    im_in = None if imag is None else np.ascontiguousarray(imag, dtype)
    out = np.empty((2, n), dtype)
    p = ctypes.POINTER(ctype)
    func(n, inverse, re_in.ctypes.data_as(p), None if im_in is None else im_in.ctypes.data_as(p),
         out[0].ctypes.data_as(p), out[1].ctypes.data_as(p))
    result = np.empty(n, np.result_type(dtype, np.complex64))
    result.real, result.imag = out
    return result


def fft(real: Any, imag: Any = None, inverse: Any = False, precision: str = "double") -> Any:
    """The library's transform of real + i*imag (imag None: zeros).

    The forward transform (inverse false) is the library's: the POSITIVE
    exponent, Out[m] = sum_t In[t] * exp(+2*pi*i*m*t/N), unscaled; the inverse
    one the negative exponent, scaled by 1/N. That is the opposite of numpy's
    sign: wavefft.numpy_fft.fft and .ifft give numpy's results (and numpy's
    n=, axis= and norm=) from the same transforms.

        >>> re, im = wavefft.fft([0.0, 1.0, 0.0, 0.0])  # an impulse at t = 1
        >>> [complex(round(a, 12) + 0.0, round(b, 12) + 0.0) for a, b in zip(re, im)]
        [(1+0j), 1j, (-1+0j), -1j]

    precision "double" (FftDouble) or "float" (FftFloat).

    Sequences and array.arrays of real numbers give (re, im), two array.arrays
    ('d' or 'f'); an array.array of that type is read in place.

    numpy arrays (real or imag is one) give one numpy complex array
    (complex128, or complex64 for "float"). A complex real is transformed as
    complex, with imag None. One-dimensional contiguous arrays of the
    precision's type (float64 or float32) are read in place; others are
    converted by numpy first.

    inverse: any true value (True, 1, a numpy bool) for the inverse
    transform, any false one for the forward transform.

    The length must be a power of two from 2 to 2**31: the library would end
    the process otherwise, so this is checked here first and raises ValueError.
    It is checked before any value is copied, except for an iterator, which
    is read first, and for a sequence passed along with a numpy array, which
    numpy converts first.
    """
    try:
        typecode, ctype, name = _PRECISIONS[precision]
    except (KeyError, TypeError):
        raise ValueError("precision must be 'double' or 'float'") from None
    func = getattr(_library(), name)
    inverse = 1 if inverse else 0
    # numpy is used only if the caller has imported it: it stays optional.
    np = sys.modules.get("numpy")
    if np is not None and (isinstance(real, np.ndarray) or isinstance(imag, np.ndarray)):
        return _fft_numpy(np, real, imag, inverse, typecode, ctype, func)
    return _fft_arrays(real, imag, inverse, typecode, ctype, func)


def _names(path):
    """The name the library opens (8-bit) and the one for os.stat.

    ValueError for a name with a NUL character: the library would open the
    name up to it, another file than the one named.
    """
    path = os.fspath(path)
    if (b"\0" if isinstance(path, bytes) else "\0") in path:
        raise ValueError(f"the file name holds a NUL character: {path!r}")
    if isinstance(path, bytes):
        # The library takes bytes as they are: the ANSI code page on Windows.
        return path, path.decode("mbcs") if sys.platform == "win32" else path
    # The library opens an 8-bit name: the ANSI code page on Windows, the file
    # system's encoding elsewhere.
    return (path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)), path


# The library's texts of its reader checks, in the order in which it makes them.
_CANNOT_OPEN = "Datei konnte nicht ge\u00f6ffnet werden."
_NOT_RIFF = "Format der Wavedatei stimmt nicht."
_NOT_WAVE = "Dateiformat ist nicht Wave."
_BAD_FORMAT_CHUNK = "Formatblock der Datei fehlerhaft!"
_COMPRESSED = "Die Datei liegt in einem komprimierten Format vor."
_NO_DATA_CHUNK = "Datenbereich in der Datei konnte nicht gefunden werden."


def _diagnosis(function, stat_name):
    """(reason in English, the library's text) of a rejected file.

    The library tells only that it failed (its text goes to the error box), so
    the file's first 44 bytes are checked here again in the library's order.
    """
    try:
        with open(stat_name, "rb") as f:
            head = f.read(44)
    except OSError as e:
        return f"the file cannot be opened ({e.strerror or e})", _CANNOT_OPEN
    if head[0:4] != b"RIFF":
        return f"it is not a RIFF file (bytes 0-3 are {head[0:4]!r})", _NOT_RIFF
    if head[8:12] != b"WAVE":
        return f"it is a RIFF file but not a WAVE file (bytes 8-11 are {head[8:12]!r})", _NOT_WAVE
    if head[12:16] != b"fmt ":
        return f"no format chunk follows the RIFF header (bytes 12-15 are {head[12:16]!r})", \
            _BAD_FORMAT_CHUNK
    if function == "ReadWaveHeader":
        if len(head) < 36:
            return f"the file ends inside the format chunk, after {len(head)} of its 36 header bytes", \
                _BAD_FORMAT_CHUNK
    else:
        if len(head) < 22:
            return f"the file ends before the format tag, after {len(head)} bytes", _COMPRESSED
        tag = head[20] | head[21] << 8
        if tag != 1:
            return f"the samples are not PCM but of format tag {tag}", _COMPRESSED
        if head[36:40] != b"data":
            return (f"no data chunk at byte 36, where it must follow a 16-byte format chunk "
                    f"(bytes 36-39 are {head[36:40]!r})"), _NO_DATA_CHUNK
        if len(head) < 44:
            return "the file ends inside the data chunk's size field", _NO_DATA_CHUNK
    return "the file changed while it was read, and is readable now", None


def _rejected(function, path, stat_name):
    reason, text = _diagnosis(function, stat_name)
    said = f" (the library: {text!r})" if text else ""
    return WaveError(f"{function} rejected {path!r}: {reason}{said}", reason, text, path)


def read_header(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> WaveHeader:
    """The file's RIFF header and format chunk as a WaveHeader; WaveError if rejected."""
    h = _WaveHeader()
    library = _library()
    name, stat_name = _names(path)
    if library.ReadWaveHeader(name, ctypes.byref(h)) == 0:
        raise _rejected("ReadWaveHeader", path, stat_name)
    # c_char arrays stop at a zero byte; the raw bytes keep all four.
    raw = bytes(h)
    fields = [getattr(h, field) for field, _ in _WaveHeader._fields_]
    fields[0], fields[2], fields[3] = raw[0:4], raw[8:12], raw[12:16]
    return WaveHeader(*fields)


def _regular_size(name):
    """The size of a regular file; None for any other kind or a missing one."""
    try:
        st = os.stat(name)
    except OSError:
        return None
    return st.st_size if stat.S_ISREG(st.st_mode) else None


def read_data(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], count: int,
              skip: int = 0) -> WaveData:
    """count (0..32767) raw sample bytes, skip bytes into the data, and the data size.

    Returns WaveData(samples, data_size); data_size is the data chunk's size
    field as stored, an unsigned 32-bit number. WaveError if the file is
    rejected.

    The library does not say how many bytes it delivered. For a regular file
    the file's size tells: a window that runs past the end of the file is cut
    at the end (at the smaller of its sizes before and after the read, should
    it change meanwhile). For any other file (a FIFO, a device) nothing tells,
    so all count bytes are returned, and those the library did not deliver
    are zero.
    """
    if not 0 <= count <= MAX_WINDOW:
        raise ValueError(f"count must be from 0 to {MAX_WINDOW}, not {count}")
    if not 0 <= skip <= 0x7FFFFFFF:
        raise ValueError(f"skip must be from 0 to 2**31 - 1, not {skip}")
    library = _library()
    name, stat_name = _names(path)
    block = _WaveDataBlock()
    before = _regular_size(stat_name)
    if library.ReadWaveData(name, count, skip, ctypes.byref(block)) == 0:
        raise _rejected("ReadWaveData", path, stat_name)
    after = _regular_size(stat_name)
    delivered = count
    if before is not None and after is not None:
        # The smaller size, should the file change while it is read: no byte
        # that did not come from the file is returned.
        delivered = max(0, min(count, before - 44 - skip, after - 44 - skip))
    samples = ctypes.string_at(ctypes.addressof(block) + _WaveDataBlock.Samples.offset, delivered)
    return WaveData(samples, block.DataSize)
