"""wavefft-spectrum's batch on a Dask cluster.

    python3 -m wavefft.batch --scheduler tcp://HOST:8786 [OPTIONS] FILE|DIR... --json-lines OUT|-

The FILE and DIR arguments are expanded here exactly as the tool expands
them (a folder's regular files sorted by their path bytes, with --recursive
its subfolders' too), and the inputs are handed out in small groups, in
order, to the cluster's workers. Each task runs the installed tool
(WAVEFFT_SPECTRUM, or wavefft-spectrum on PATH) on its group with the
options given and --json-lines -, so every number comes from the same C++
analysis. The lines come back in input order and OUT is written whole or not
at all: it is the same, byte for byte, as the tool's own --json-lines over
the same arguments.

Every worker needs the tool installed and the files at the same path as
here; relative names are taken from this process's working folder, which
must exist on the workers too.

Only the standard library and dask.distributed are imported.
"""

import json
import os
import subprocess
import sys
import tempfile

PROGRAM = "wavefft.batch"
TOOL = "wavefft-spectrum"
USAGE = "usage: python3 -m wavefft.batch --scheduler ADDRESS [OPTIONS] FILE|DIR... --json-lines OUT|-\n"

# The tool's options passed on to every task: flags, and options with a value.
_FLAGS = {"--recursive", "--skip-non-audio", "--quiet", "--log-frequency", "--measure"}
_VALUED = {"--size", "--window", "--at", "--from", "--to", "--channel", "--stream", "--peaks",
           "--min-prominence", "--threshold", "--weighting", "--bands", "--spectrogram-size",
           "--channels", "--image-size", "--range", "--db-range", "--band", "--jobs", "--smooth"}
# Outputs other than the JSON Lines: each task would write them on its own
# machine, and the shared ones need every input in one process.
_REFUSED = {"--svg", "--json", "--csv", "--spectrogram", "--overlay", "--reference", "--ltsa",
            "--ltsa-slice"}


class UsageError(ValueError):
    """A command line that cannot run: exit status 2."""


class _Arguments:
    def __init__(self):
        self.options = []  # the tool's options as given, for every task
        self.files = []
        self.json_lines = None
        self.recursive = False
        self.skip_non_audio = False
        self.quiet = False
        self.jobs = False


def parse_arguments(arguments):
    """Splits the tool's command line into its options, FILE|DIR arguments
    and --json-lines; raises UsageError."""
    a = _Arguments()
    items = list(arguments)
    i = 0
    while i < len(items):
        item = items[i]
        i += 1
        if item == "--":
            a.files += items[i:]
            break
        if not item.startswith("-") or item == "-":
            a.files.append(item)
            continue
        name, equals, value = item.partition("=")
        if name in _REFUSED:
            raise UsageError(f"{name} writes files of its own, which a cluster's tasks cannot share; "
                             "use --json-lines, or the tool itself")
        if name in _FLAGS:
            if equals:
                raise UsageError(f"{name} takes no value")
            a.recursive |= name == "--recursive"
            a.skip_non_audio |= name == "--skip-non-audio"
            a.quiet |= name == "--quiet"
            if name not in ("--skip-non-audio", "--quiet"):
                a.options.append(name)
            continue
        if name not in _VALUED and name != "--json-lines":
            raise UsageError(f"unknown option {name}")
        if not equals:
            if i == len(items):
                raise UsageError(f"{name} needs a value")
            value = items[i]
            i += 1
        if name == "--json-lines":
            a.json_lines = value
        else:
            a.jobs |= name == "--jobs"
            a.options += [name, value]
    if a.json_lines is None or a.json_lines == "":
        raise UsageError("--json-lines OUT is needed: the file the lines go to ('-': standard output)")
    if not a.files:
        raise UsageError("no FILE or DIR given")
    if "-" in a.files:
        raise UsageError("standard input cannot be read on a cluster; name files or folders")
    # Each worker runs several tasks at once: one thread each unless --jobs says.
    if not a.jobs:
        a.options += ["--jobs", "1"]
    return a


def _folder_files(folder, recursive, cwd):
    """A folder's regular files (links followed) as the tool finds them:
    sorted by their bytes, named by joining the folder's name and theirs.
    With `recursive` the subfolders' too, not through links to folders, and
    those that cannot be opened for want of permission left out. None when
    the folder cannot be listed. Relative names are taken from `cwd`."""
    found = []
    pending = [folder]
    try:
        while pending:
            current = pending.pop()
            try:
                entries = list(os.scandir(os.path.join(cwd, current)))
            except PermissionError:
                if not recursive:
                    raise
                continue
            for entry in entries:
                if entry.is_file():
                    found.append(os.path.join(current, entry.name))
                elif recursive and entry.is_dir(follow_symlinks=False):
                    pending.append(os.path.join(current, entry.name))
    except OSError:
        return None
    found.sort()
    return found


def expand_inputs(files, recursive, skip_non_audio, cwd):
    """The inputs of the FILE|DIR arguments in the tool's order, as
    (path bytes, skipped when not audio) pairs; relative names are taken
    from `cwd` and kept as given."""
    cwd = os.fsencode(cwd)
    inputs = []
    for argument in files:
        path = os.fsencode(argument)
        if path and os.path.isdir(os.path.join(cwd, path)):
            found = _folder_files(path, recursive, cwd)
            if found is None:
                inputs.append((path, False))  # fails in its task, as in the tool
            else:
                inputs += [(f, True) for f in found]
        else:
            inputs.append((path, skip_non_audio))
    return inputs


def groups(inputs, per_task):
    """Consecutive inputs of the same skip setting, at most `per_task` a group."""
    out = []
    for path, skip in inputs:
        if out and out[-1][1] == skip and len(out[-1][0]) < per_task:
            out[-1][0].append(path)
        else:
            out.append(([path], skip))
    return out


def analyse(paths, skip, tool, options, cwd):
    """One task: the tool on `paths` in `cwd`, its JSON Lines on standard
    output. Returns (exit status, standard output, standard error). It
    depends on nothing but its arguments and the files, so a retry gives the
    same."""
    command = [tool or os.environ.get("WAVEFFT_SPECTRUM") or TOOL, *options, "--quiet", "--json-lines", "-"]
    if skip:
        command.append("--skip-non-audio")
    command += ["--", *paths]
    try:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    except OSError as e:
        raise RuntimeError(f"cannot run {command[0]} on this worker: {e}") from None
    return done.returncode, done.stdout, done.stderr


class _Output:
    """OUT written whole or not at all: '-' collected and written at the end,
    a file in a temporary file beside it (links followed), renamed over it
    by commit()."""

    def __init__(self, name, cwd, stdout):
        self.stdout = stdout if name == "-" else None
        self.parts = []
        self.temp = None
        if self.stdout is None:
            self.target = os.path.realpath(os.path.join(cwd, name))
            fd, self.temp = tempfile.mkstemp(dir=os.path.dirname(self.target),
                                             prefix="." + os.path.basename(self.target) + ".")
            self.file = os.fdopen(fd, "wb")

    def write(self, data):
        if self.stdout is None:
            self.file.write(data)
        else:
            self.parts.append(data)

    def commit(self):
        if self.stdout is not None:
            self.stdout.write(b"".join(self.parts))
            self.stdout.flush()
            return
        self.file.flush()
        os.fsync(self.file.fileno())
        self.file.close()
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(self.temp, 0o666 & ~umask)
        os.replace(self.temp, self.target)
        self.temp = None

    def discard(self):
        if self.temp is not None:
            self.file.close()
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


def _plural(n, one, many):
    return f"{n} {one if n == 1 else many}"


def run(client, arguments, *, tool=None, per_task=4, cwd=None, stdout=None, stderr=None):
    """Runs the tool's batch over `arguments` (its options, FILE|DIR... and
    --json-lines OUT|-) on the cluster of `client`, a dask.distributed
    Client. `tool` names the executable on the workers (default: their
    WAVEFFT_SPECTRUM, or wavefft-spectrum on their PATH); `per_task` inputs
    at most go to one task. Messages go to `stderr` (text), the lines for
    '-' to `stdout` (binary). Returns the exit status: 0 every input read,
    1 one failed (or the run itself, then with nothing written), 2 a usage
    error."""
    stdout = stdout if stdout is not None else sys.stdout.buffer
    stderr = stderr if stderr is not None else sys.stderr
    cwd = cwd if cwd is not None else os.getcwd()
    try:
        a = parse_arguments(arguments)
    except UsageError as e:
        stderr.write(f"{PROGRAM}: {e}\n{USAGE}")
        return 2
    inputs = expand_inputs(a.files, a.recursive, a.skip_non_audio, cwd)
    if a.json_lines != "-":
        out = _identity(os.path.join(cwd, a.json_lines))
        if out is not None and any(_identity(os.path.join(os.fsencode(cwd), p)) == out for p, _ in inputs):
            stderr.write(f"{PROGRAM}: --json-lines '{a.json_lines}' is the input file itself; "
                         f"choose another name\n{USAGE}")
            return 2

    try:
        output = _Output(a.json_lines, cwd, stdout)
    except OSError as e:
        stderr.write(f"{PROGRAM}: cannot write '{a.json_lines}': {e.strerror or e}\n")
        return 1
    work = groups(inputs, max(1, per_task))
    futures = client.map(analyse, [paths for paths, _ in work], [skip for _, skip in work],
                         tool=tool, options=a.options, cwd=cwd, pure=True)
    status = read = failed = 0
    abort = None  # the exit status of a run that writes nothing
    try:
        for i, (paths, _) in enumerate(work):
            code, out, err = futures[i].result()
            futures[i] = None  # taken: the cluster may forget it
            if code == 2:
                line = out.splitlines(keepends=True)
                record = json.loads(line[0]) if len(paths) == 1 and len(line) == 1 else {}
                if "error" not in record:
                    # The options themselves: every task would say the same.
                    stderr.write(err.decode(errors="replace"))
                    abort = 2
                    break
                if len(inputs) != 1:
                    # An input the options do not fit (a channel it lacks)
                    # is a usage error of a run of it alone, a failure of
                    # one input among many.
                    err = f"{TOOL}: {record['error']}\n".encode()
                    code = 1
            elif code != 0 and code != 1:
                stderr.write(err.decode(errors="replace"))
                stderr.write(f"{PROGRAM}: {TOOL} ended with status {code} on '{os.fsdecode(paths[0])}'\n")
                abort = 1
                break
            status = max(status, code)
            stderr.write(err.decode(errors="replace"))
            output.write(out)
            for line in out.splitlines():
                if "error" in json.loads(line):
                    failed += 1
                else:
                    read += 1
    except Exception as e:  # a task that raised, or a cluster that gave up on it
        stderr.write(f"{PROGRAM}: {e}\n")
        abort = 1
    except BaseException:
        output.discard()
        raise
    finally:
        client.cancel([f for f in futures if f is not None])
        del futures
    if abort is not None:
        output.discard()
        if abort == 1:
            stderr.write(f"{PROGRAM}: nothing written\n")
        return abort
    try:
        output.commit()
    except OSError as e:
        output.discard()
        stderr.write(f"{PROGRAM}: cannot write '{a.json_lines}': {e.strerror or e}\n")
        return 1
    if len(inputs) != 1 and not a.quiet:
        summary = f"{_plural(len(inputs), 'input', 'inputs')}: {read} read, {failed} failed"
        if read + failed < len(inputs):
            summary += f", {len(inputs) - read - failed} skipped (not audio)"
        stderr.write(f"{PROGRAM}: {summary}\n")
    return status


def main(argv=None):
    """The command line: --scheduler ADDRESS, then the tool's arguments."""
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] in ("-h", "--help"):
        sys.stdout.write(USAGE + __doc__.split("\n", 3)[3])
        return 0
    address = None
    rest = []
    i = 0
    while i < len(argv):
        item = argv[i]
        if item == "--":
            rest += argv[i:]
            break
        if item == "--scheduler":
            if i + 1 == len(argv):
                sys.stderr.write(f"{PROGRAM}: --scheduler needs an address, e.g. tcp://HOST:8786\n{USAGE}")
                return 2
            address = argv[i + 1]
            i += 2
            continue
        if item.startswith("--scheduler="):
            address = item.partition("=")[2]
        else:
            rest.append(item)
        i += 1
    if not address:
        sys.stderr.write(f"{PROGRAM}: --scheduler ADDRESS is needed, e.g. tcp://HOST:8786\n{USAGE}")
        return 2
    try:
        parse_arguments(rest)
    except UsageError as e:
        sys.stderr.write(f"{PROGRAM}: {e}\n{USAGE}")
        return 2

    from dask.distributed import Client

    try:
        client = Client(address, timeout="20s", set_as_default=False)
    except (OSError, TimeoutError) as e:
        sys.stderr.write(f"{PROGRAM}: cannot reach the scheduler at {address}: {e}\n")
        return 1
    try:
        return run(client, rest)
    finally:
        client.close()


if __name__ == "__main__":
    # The tasks' function is taken from the module by its importable name,
    # not from __main__, so that workers import it rather than unpickle it.
    from wavefft.batch import main as _main

    sys.exit(_main())
