"""wavefft-spectrum's input: the samples it refuses, the copy it makes of a
pipe, and chunk layouts of RIFF files.

The copy of a pipe is looked at while the tool runs, at two points it cannot
pass on its own: while it copies (the pipe holds more than its capacity and
the writer waits for the tool to read), and while it writes its output (into
a pipe of one page that nobody reads yet). /proc/PID/fd shows what it holds
then. The tool is named by the environment variable WAVEFFT_SPECTRUM.
"""

import fcntl
import json
import os
import struct
import subprocess
import unittest

import numpy as np

from tool_support import TOOL, Dir, run  # also puts tools/ on the path
import make_wave  # noqa: E402


def chunk(cid, payload):
    """A RIFF chunk, with the pad byte after a payload of odd size."""
    return cid + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt_chunk(tag, channels, rate, bits):
    align = channels * ((bits + 7) // 8)
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))


def float_wave(bits, samples):
    """A float WAVE file (tag 3, 16-byte format chunk) of frames x channels."""
    data = np.asarray(samples, "<f4" if bits == 32 else "<f8").tobytes()
    return riff(fmt_chunk(3, samples.shape[1], 8000, bits), chunk(b"data", data))


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def pipe(capacity):
    """A pipe (read end, write end, its capacity in bytes) of at least this capacity."""
    r, w = os.pipe()
    return r, w, fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, capacity)


def open_files(pid):
    """Descriptor -> what it refers to, as /proc shows it."""
    out = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except FileNotFoundError:
            pass  # closed meanwhile
    return out


def has_tmpfile(directory):
    """True if the filesystem of `directory` makes files without a name."""
    try:
        os.close(os.open(directory, os.O_TMPFILE | os.O_RDWR, 0o600))
        return True
    except OSError:
        return False


class Samples(Dir):
    def test_non_finite_samples_are_refused(self):
        # (float bits, channels, frame, channel, value, read through standard input)
        # Frames past 8192 lie in a later block of reading; the frame, not the
        # sample, is counted.
        cases = [
            (32, 1, 0, 0, np.inf, False),
            (64, 1, 20000, 0, -np.inf, False),
            (32, 2, 9000, 1, -np.inf, False),
            (64, 2, 8191, 0, np.inf, True),
        ]
        for bits, channels, frame, channel, value, piped in cases:
            with self.subTest(bits=bits, channels=channels, frame=frame, value=value, piped=piped):
                samples = np.zeros((30000, channels))
                samples[frame, channel] = value
                path = self.path("f.wav")
                with open(path, "wb") as f:
                    f.write(float_wave(bits, samples))
                if piped:
                    with open(path, "rb") as f:
                        producer = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
                    rc, out, err = run("-", stdin=producer.stdout)
                    producer.stdout.close()
                    producer.wait()
                    name = "standard input"
                else:
                    rc, out, err = run(path)
                    name = f"'{path}'"
                self.assertEqual((rc, out), (1, ""), err)
                self.assertEqual(err, f"wavefft-spectrum: {name}: the sample of frame {frame} is not a finite "
                                      "number (NaN or infinity)\n")


class Pipes(Dir):
    def run_in_steps(self, tmpdir, wave, check_copying, check_writing):
        """Runs the tool on `wave` through a pipe with TMPDIR=tmpdir (None:
        unset), calls check_copying(open files, the pipe's link) while it
        copies and check_writing(...) while it writes its JSON, and returns the
        JSON."""
        env = dict(os.environ)
        env.pop("TMPDIR", None)
        if tmpdir is not None:
            env["TMPDIR"] = tmpdir
        in_r, in_w, in_capacity = pipe(1 << 16)
        out_r, out_w, out_capacity = pipe(4096)
        self.assertGreater(len(wave), in_capacity + 4096)
        link = f"pipe:[{os.fstat(in_r).st_ino}]"
        with open(self.path("stderr"), "w+b") as err:
            p = subprocess.Popen([TOOL, "--json", "-", "-"], stdin=in_r, stdout=out_w, stderr=err, env=env)
            os.close(in_r)
            os.close(out_w)
            try:
                def failed(step):
                    p.wait()
                    err.seek(0)
                    return f"{step}: exit {p.returncode}: {err.read().decode('utf-8', 'replace')}"

                # Once more than the pipe holds is written, the tool has read
                # from it; it waits for the rest.
                try:
                    write_all(in_w, wave[:-1024])
                except BrokenPipeError:
                    self.fail(failed("while copying"))
                check_copying(open_files(p.pid), link)
                write_all(in_w, wave[-1024:])
                os.close(in_w)
                in_w = None
                # Its first byte of output: the input is open and analysed.
                out = os.read(out_r, 1)
                if out != b"{":
                    self.fail(failed("while writing"))
                check_writing(open_files(p.pid), link)
                while chunk_ := os.read(out_r, 1 << 16):
                    out += chunk_
                if p.wait() != 0:
                    self.fail(failed("at the end"))
                self.assertGreater(len(out), 2 * out_capacity)  # it did wait for the reader
                return json.loads(out)
            finally:
                if in_w is not None:
                    os.close(in_w)
                os.close(out_r)
                if p.poll() is None:
                    p.kill()
                    p.wait()

    def test_copy_of_a_pipe(self):
        folder, regular = self.path("tmp"), self.path("regular")
        os.mkdir(folder)
        open(regular, "w").close()
        # (name, TMPDIR, where the copy is made)
        cases = [
            ("empty folder", folder, folder),
            ("unset", None, "/tmp"),
            ("empty string", "", "/tmp"),
            ("no such path", self.path("missing"), "/tmp"),
            ("a regular file", regular, "/tmp"),
        ]
        wave = make_wave.make_wave(8000, 16, 1, 6.0, [(1000, -6, None)])

        for name, tmpdir, where in cases:
            with self.subTest(name):
                where = os.path.realpath(where)

                def copying(files, pipe_link):
                    self.assertIn(pipe_link, files.values())
                    # One file in that folder, without a name; none at all
                    # where O_TMPFILE is, the kernel's name "#inode".
                    copies = [f for f in files.values() if os.path.dirname(f) == where]
                    self.assertEqual(len(copies), 1, files)
                    self.assertTrue(copies[0].endswith(" (deleted)"), copies[0])
                    if has_tmpfile(where):
                        self.assertTrue(os.path.basename(copies[0]).startswith("#"), copies[0])
                    self.assertEqual(os.listdir(folder), [])

                def writing(files, pipe_link):
                    # The copy is made: only standard input still refers to the pipe.
                    self.assertEqual([fd for fd, f in files.items() if f == pipe_link], [0], files)
                    self.assertEqual(os.listdir(folder), [])

                got = self.run_in_steps(tmpdir, wave, copying, writing)
                self.assertEqual(os.listdir(folder), [])
                self.assertEqual(got["format"]["frames"], 48000)
                self.assertLess(abs(got["peaks"][0]["frequency"] - 1000), 0.01)
                self.assertLess(abs(got["peaks"][0]["level"] + 6), 0.01)


class Chunks(Dir):
    def test_odd_sized_chunks_before_the_format(self):
        # A chunk of odd size is followed by a pad byte, which is not part of
        # the next chunk's identifier.
        mono = make_wave.make_wave(8000, 16, 1, 1.0, [(1000, -6, None)])[44:]
        stereo = make_wave.make_wave(8000, 24, 2, 1.0, [(1500, -6, None)])[44:]
        # (name, chunks, (channels, encoding), frequency of the tone)
        cases = [
            ("3 bytes before fmt", [chunk(b"junk", b"abc"), fmt_chunk(1, 1, 8000, 16), chunk(b"data", mono)],
             (1, "PCM 16-bit"), 1000),
            ("1 byte before fmt, 5 bytes before data",
             [chunk(b"JUNK", b"\xff"), fmt_chunk(1, 2, 8000, 24), chunk(b"junk", b"fmt  "), chunk(b"data", stereo)],
             (2, "PCM 24-bit"), 1500),
        ]
        for name, chunks, (channels, encoding), tone in cases:
            with self.subTest(name):
                path = self.path("f.wav")
                with open(path, "wb") as f:
                    f.write(riff(*chunks))
                rc, out, err = run("--json", "-", path)
                self.assertEqual(rc, 0, err)
                got = json.loads(out)
                self.assertEqual(got["format"], {"sample_rate": 8000, "channels": channels, "frames": 8000,
                                                 "encoding": encoding})
                self.assertLess(abs(got["peaks"][0]["frequency"] - tone), 0.01)
                self.assertLess(abs(got["peaks"][0]["level"] + 6), 0.01)

    def test_compressed_format_found_past_odd_sized_chunks(self):
        # The tool names the encoding it refuses from the format chunk it
        # finds itself, stepping over the pad bytes.
        for tag, message in [
            (0x2000, "AC-3 is compressed, which this tool does not decode"),
            (0x0083, "its samples are of WAVE format tag 0x0083, a compressed encoding"),
        ]:
            with self.subTest(hex(tag)):
                path = self.path("f.wav")
                fmt = chunk(b"fmt ", struct.pack("<HHIIHH", tag, 1, 8000, 1000, 10, 0))
                with open(path, "wb") as f:
                    f.write(riff(chunk(b"junk", b"abc"), chunk(b"LIST", b"INFO\x01"), fmt, chunk(b"data", bytes(4))))
                rc, out, err = run(path)
                self.assertEqual((rc, out), (1, ""))
                self.assertTrue(err.startswith(f"wavefft-spectrum: '{path}': {message}"), err)


if __name__ == "__main__":
    unittest.main()
