# numpy_fft in place of numpy.fft: the same results, from the library's transforms.
import numpy as np

from wavefft import numpy_fft

x = np.random.default_rng(1).standard_normal((8, 1024))  # eight rows of 1024 points
X = numpy_fft.fft(x)  # numpy's sign, exp(-2*pi*i*k*t/n), along the last axis
print(X.shape, X.dtype, np.allclose(X, np.fft.fft(x)))
print(np.allclose(numpy_fft.ifft(X, norm="ortho", axis=0), np.fft.ifft(X, norm="ortho", axis=0)))
