"""What the benchmarks of whole commands share: one timed run of a command and
the machine's description for the table's heading."""

import os
import platform
import subprocess


def measure(command, directory):
    """Wall seconds, processor seconds (user and system) and peak resident
    kilobytes of one run of `command`."""
    stats = os.path.join(directory, "time.txt")
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", stats, *command],
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    with open(stats) as f:
        wall, user, system, rss = f.read().split()[-4:]
    return float(wall), float(user) + float(system), int(rss)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}"
