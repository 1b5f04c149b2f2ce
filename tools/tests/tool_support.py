"""What the tool's test modules share: the tool under test, a way to run it,
and a test case with a scratch folder of its own."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

TOOL = os.environ.get("WAVEFFT_SPECTRUM", "wavefft-spectrum")


def run(*args, stdin=None, **kw):
    """Runs the tool; arguments that are bytes go as they are (file names that
    are not UTF-8), others as text; further keywords go to subprocess.run.
    Returns (exit status, stdout, stderr)."""
    kw.setdefault("stdout", subprocess.PIPE)
    r = subprocess.run([TOOL, *(a if isinstance(a, bytes) else str(a) for a in args)], stdin=stdin,
                       stderr=subprocess.PIPE, **kw)
    return r.returncode, (r.stdout or b"").decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


class Dir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def tool(self, *args, **kw):
        code, out, err = run(*args, **kw)
        self.assertEqual(code, 0, err)
        return out

    def assert_refused(self, cases):
        """Each (file, message): the tool exits 1 with nothing on standard
        output and one line on standard error that starts with the message."""
        for path, message in cases:
            with self.subTest(message):
                rc, out, err = run(path)
                self.assertEqual((rc, out), (1, ""))
                self.assertTrue(err.startswith("wavefft-spectrum: " + message), err)
                self.assertEqual(err.count("\n"), 1, err)
