"""pip builds the package from a copy of the sources, offline, in fresh virtual environments.

WAVEFFT_DIGEST names the CMake build's digest printer and WAVEFFT_VERSION the
project's version, as ctest sets them. The two tests build the wheel from one
copy of the sources, the second reusing the first's CMake build.
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
DEBIAN_WHEELS = "/usr/share/python-wheels"
EXTENSION = "_wavefft" + __import__("sysconfig").get_config_var("EXT_SUFFIX")


def run(command, **kwargs):
    r = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.stdout


def clean_environment():
    """This environment without what would point the package elsewhere."""
    return {k: v for k, v in os.environ.items()
            if k not in ("WAVEFFT_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH", "PYTHONHOME")}


PIP = ["-m", "pip", "--disable-pip-version-check", "--no-cache-dir"]
PIP_BUILD = ["--no-build-isolation", "--no-index", "--no-deps"]


class Wheel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        # The build writes into the sources (setuptools' build/ and egg-info),
        # so it gets a copy of what it reads.
        cls.source = os.path.join(cls.work, "source")
        ignore = shutil.ignore_patterns("build*", "__pycache__", "*.egg-info")
        os.mkdir(cls.source)
        for name in ("CMakeLists.txt", "LICENSE"):
            shutil.copy(os.path.join(ROOT, name), cls.source)
        for name in ("cmake", "include", "src", "bindings"):
            shutil.copytree(os.path.join(ROOT, name), os.path.join(cls.source, name), ignore=ignore)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def venv(self, name, system_site_packages):
        path = os.path.join(self.work, name)
        options = ["--system-site-packages", "--without-pip"] if system_site_packages else []
        run([sys.executable, "-m", "venv", *options, path])
        return os.path.join(path, "bin", "python")

    def test_a_plain_environment_builds_and_installs_a_platform_wheel(self):
        # Debian's setuptools (venv's own) and wheel, nothing else: no numpy.
        python = self.venv("plain", False)
        run([python, *PIP, "install", "-q", "--no-index", *glob.glob(f"{DEBIAN_WHEELS}/wheel-*.whl")])
        dist = os.path.join(self.work, "dist")
        run([python, *PIP, "wheel", "-q", *PIP_BUILD, "-w", dist, os.path.join(self.source, "bindings", "python")],
            cwd=self.work, env=clean_environment())
        [wheel] = glob.glob(os.path.join(dist, "*.whl"))
        self.assertNotIn("-none-any", wheel)  # a platform wheel
        names = set(zipfile.ZipFile(wheel).namelist())
        for name in ("__init__.py", "numpy_fft.py", "py.typed", "libwavefft.so.1", EXTENSION):
            self.assertIn(f"wavefft/{name}", names)

        run([python, *PIP, "install", "-q", "--no-index", wheel], env=clean_environment())
        site = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"]).strip()
        package = os.path.join(site, "wavefft")

        with self.subTest("the library's digests are the CMake build's"):
            # The digest printer loads the wheel's library instead of its own
            # (LD_LIBRARY_PATH comes before its run path).
            digest = os.environ["WAVEFFT_DIGEST"]
            expected = os.path.join(ROOT, "tests", "digest", "expected.txt")
            env = dict(clean_environment(), LD_LIBRARY_PATH=package)
            loaded = run(["ldd", digest], env=env)
            self.assertIn(os.path.join(package, "libwavefft.so.1"), loaded)
            run([digest, "--expect", expected], env=env)

        with self.subTest("import and use without numpy"):
            code = ("import sys, importlib.metadata as m, wavefft\n"
                    "re, im = wavefft.fft([1.0, 2.0])\n"
                    "print(m.version('wavefft'), wavefft.__version__, list(re), wavefft.library._name)\n"
                    "try:\n    import numpy\nexcept ImportError:\n    print('no numpy')\n")
            out = run([python, "-c", code], cwd=self.work, env=clean_environment()).split()
            version = os.environ["WAVEFFT_VERSION"]
            self.assertEqual(out, [version, version, "[3.0,", "-1.0]",
                                   os.path.join(package, "libwavefft.so.1"), "no", "numpy"])

    def test_pip_installs_the_sources_beside_the_systems_numpy(self):
        python = self.venv("system", True)
        run([python, *PIP, "install", "-q", *PIP_BUILD, os.path.join(self.source, "bindings", "python")],
            cwd=self.work, env=clean_environment())
        code = ("import numpy as np, wavefft, wavefft.numpy_fft as f\n"
                "x = np.arange(8.0)\n"
                "print(wavefft.__file__, np.allclose(f.fft(x), np.fft.fft(x)))\n")
        module, same = run([python, "-c", code], cwd=self.work, env=clean_environment()).split()
        self.assertTrue(module.startswith(os.path.join(self.work, "system") + os.sep), module)
        self.assertEqual(same, "True")


if __name__ == "__main__":
    unittest.main()
