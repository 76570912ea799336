"""The life of a test service started as a program: it announces itself
with one JSON line (on stdout and, written whole, in a state file) and runs
until a signal, its time limit, its parent's exit or its own end.

No service outlives what started it: a service dies with its parent (the
parent-death signal, SIGTERM, which the service handles by stopping what it
runs), the programs it starts die with it the same way (the `preexec_fn`
`dies_with_us` gives them), and `stop_tree` ends a program with every
process under it. A starter written in Python calls `stop_on_sigterm` so
that a SIGTERM runs its `finally` blocks, which stop what it started."""
import ctypes
import json
import os
import signal
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1
try:
    # Loaded here, not in a child between fork and exec.
    _libc = ctypes.CDLL(None, use_errno=True)
except OSError:
    _libc = None


def die_with_parent(sig=signal.SIGTERM, parent=None):
    """This process gets `sig` when its parent ends. `parent`, when given, is
    the process that should be the parent: one that has already gone counts
    as its end. True when set."""
    if _libc is None or _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0) != 0:
        return False
    if parent is not None and os.getppid() != parent:
        os.kill(os.getpid(), sig)
    return True


def dies_with_us(sig=signal.SIGTERM):
    """A Popen `preexec_fn`: the child gets `sig` when this process ends."""
    starter = os.getpid()
    return lambda: die_with_parent(sig, starter)


def stop_on_sigterm():
    """SIGTERM (and SIGHUP) end this program as an exception does: its
    `finally` blocks and context managers stop what it started."""
    def _exit(sig, _frame):
        signal.signal(sig, signal.SIG_DFL)
        sys.exit(128 + sig)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _exit)


def _processes():
    """{pid: (parent, start time)} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the state follows it.
        fields = stat[stat.rfind(")") + 2:].split()
        found[int(entry)] = (int(fields[1]), fields[19])
    return found


def descendants(pid):
    """[(pid, start time)] of every process under `pid`: children, their
    children, and so on."""
    table = _processes()
    children = {}
    for child, (parent, _) in table.items():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append((child, table[child][1]))
            todo.append(child)
    return found


def _kill_listed(listed):
    """SIGKILL to each listed process that still runs (the same start time:
    not a new process that took a freed id)."""
    table = _processes()
    for pid, started in listed:
        if pid in table and table[pid][1] == started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def stop_tree(process, first=signal.SIGTERM, grace=5.0):
    """Ends a Popen child with everything under it: `first` to the child, up
    to `grace` seconds for it to end, then SIGKILL to it and to every process
    that was under it, orphans it left included. Returns its exit code."""
    under = descendants(process.pid)
    if process.poll() is None:
        try:
            process.send_signal(first)
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            under = descendants(process.pid) + under
            process.kill()
    code = process.wait()
    _kill_listed(under)
    return code


class ServiceLife:
    def __init__(self, timeout):
        self.stopped = False
        self.parent = os.getppid()
        self.timeout = timeout
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._stop)
        # A parent that ends in any way, SIGKILL included, ends the service.
        die_with_parent()

    def _stop(self, *_):
        self.stopped = True

    def announce(self, info, state_path=None):
        line = json.dumps(info)
        if state_path:
            tmp = state_path + ".tmp"
            with open(tmp, "w") as f:
                f.write(line + "\n")
            os.rename(tmp, state_path)
        print(line, flush=True)

    def wait(self, running=lambda: True):
        """Returns once the service should end; the time limit counts from here."""
        deadline = time.monotonic() + self.timeout
        while not self.stopped and time.monotonic() < deadline and os.getppid() == self.parent and running():
            time.sleep(0.2)
