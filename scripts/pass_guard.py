#!/usr/bin/env python3
"""pass_guard.py COMMAND [ARG...]: runs one test pass (scripts/test.sh runs
each CTest pass with it) so that no process the pass starts outlives it.

The guard is the pass's child subreaper: a process of the pass whose parent
ends is adopted by the guard instead of init, and the guard reaps it as soon
as it ends. What is still under the guard some seconds after COMMAND ended
(the services a test stops as its program ends get that long) was left
running by the pass: each is named with its process id and command line,
then ended (SIGTERM, then SIGKILL), and the guard fails even when COMMAND
passed. Processes outside the pass (a build running beside it) are never
counted: only the guard's descendants are.

Exit status: COMMAND's; 1 when COMMAND passed but left processes running.
"""
import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
# What the pass's own ends may take: a service stops gracefully within 5 s.
SETTLE_SECONDS = float(os.environ.get("KV_PASS_SETTLE_SECONDS", "15"))
TERM_SECONDS = 5.0


def processes():
    """{pid: parent} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
                table[int(entry)] = int(stat[stat.rfind(")") + 2:].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    return table


def descendants():
    """The guard's descendants that still run (zombies are reaped first)."""
    reap()
    table = processes()
    children = {}
    for pid, parent in table.items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], [os.getpid()]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def describe(pid):
    def read(name):
        try:
            with open(f"/proc/{pid}/{name}", "rb") as f:
                return f.read()
        except OSError:
            return b""
    name = read("comm").decode(errors="replace").strip()
    command = read("cmdline").replace(b"\0", b" ").decode(errors="replace").strip()
    return f"pid {pid} {name}: {command[:300]}"


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("pass_guard: cannot become the pass's subreaper; leftover processes are not looked for",
              file=sys.stderr)
        os.execvp(sys.argv[1], sys.argv[1:])
    command = os.fork()
    if command == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    # An interrupt of the pass reaches the command; the guard still cleans up.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda s, _: signal_all([command], s))
    status = 0
    while True:
        try:
            pid, wait_status = os.wait()
        except InterruptedError:
            continue
        except ChildProcessError:
            break
        if pid == command:
            status = os.waitstatus_to_exitcode(wait_status)
            status = status if status >= 0 else 128 - status
            break

    deadline = time.monotonic() + SETTLE_SECONDS
    left = descendants()
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = descendants()
    if not left:
        return status
    print(f"== {len(left)} processes started by the tests still ran {SETTLE_SECONDS:.0f} s after the pass ended:")
    for pid in left:
        print("   " + describe(pid))
    sys.stdout.flush()
    signal_all(left, signal.SIGTERM)
    deadline = time.monotonic() + TERM_SECONDS
    while descendants() and time.monotonic() < deadline:
        time.sleep(0.2)
    signal_all(descendants(), signal.SIGKILL)
    deadline = time.monotonic() + TERM_SECONDS
    while descendants() and time.monotonic() < deadline:
        time.sleep(0.1)
    return status or 1


if __name__ == "__main__":
    sys.exit(main())
