#!/usr/bin/env python3
"""The desktop program's start: from starting the process to "lumora window ready: main" on its
standard error, the whole process under Xvfb (one X server for all runs, started first), median of
RUNS runs, each with a fresh workspace and an empty saved layout. Then the resident memory of the
desktop process with one empty window, and apart from it that of its web processes.

With LUMORA (the companion tool) given, a shared service is started for each run first and the
program finds it, so the figures are the shell's alone; without it the program runs its service
on a thread of its own (--ephemeral-service).

usage: desktop_startup.py LUMORA_DESKTOP [RUNS] [LUMORA]
Run it under xvfb-run -a -s "-screen 0 1440x900x24".
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DESKTOP = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
LUMORA = sys.argv[3] if len(sys.argv) > 3 else None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def private_kib(pid):
    """Memory of the process's own: its private pages, without the shared libraries' text."""
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                with open(f"/proc/{entry}/comm") as comm:
                    found.append((int(entry), comm.read().strip()))
        except (OSError, IndexError, ValueError):
            continue
    return found


def one_run(measure_memory):
    base = tempfile.mkdtemp(prefix="lumora-bench-")
    env = dict(os.environ, HOME=os.path.join(base, "home"), XDG_DATA_HOME=os.path.join(base, "home", "data"),
               XDG_CACHE_HOME=os.path.join(base, "home", "cache"), TMPDIR=os.path.join(base, "tmp"),
               GSETTINGS_BACKEND="memory")
    for folder in ("home", "tmp", "W"):
        os.makedirs(os.path.join(base, folder), mode=0o700)
    roots = ["--root", os.path.join(base, "W"), "--output-root", os.path.join(base, "E")]
    args = [DESKTOP] + roots + ["--session-file", os.path.join(base, "S", "layout.json")]
    shared = None
    if LUMORA:
        socket = os.path.join(base, "tmp", "s", "service.sock")
        args += ["--socket", socket]
        shared = subprocess.Popen([LUMORA, "serve"] + roots + ["--socket", socket], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(socket):
            time.sleep(0.01)
    else:
        args.append("--ephemeral-service")
    start = time.monotonic()
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = None
    memory = None
    try:
        for line in process.stderr:
            if line.strip() == "lumora window ready: main":
                elapsed = time.monotonic() - start
                break
        if measure_memory:
            time.sleep(2)
            memory = (rss_kib(process.pid), private_kib(process.pid),
                      [(name, rss_kib(pid)) for pid, name in children(process.pid)])
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if shared is not None:
            shared.terminate()
            shared.wait()
        shutil.rmtree(base, ignore_errors=True)
    return elapsed, memory


def main():
    one_run(False)  # warms the caches, as a second start of the day would find them
    times = []
    for _ in range(RUNS):
        elapsed, _ = one_run(False)
        if elapsed is None:
            sys.exit("the main window never reported ready")
        times.append(elapsed * 1000)
    _, (own, private, web) = one_run(True)
    print(f"start to window ready: median {statistics.median(times):.0f} ms over {RUNS} runs "
          f"(min {min(times):.0f}, max {max(times):.0f})")
    print(f"desktop process resident memory with one empty window: {own / 1024:.1f} MiB "
          f"({private / 1024:.1f} MiB of it private)")
    for name, kib in web:
        print(f"  child {name}: {kib / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
