#!/usr/bin/env python3
"""Checks scripts/pass_guard.py: a pass that leaves a process running fails
and names it, the process is ended, and what stops by itself within the
settling time, or nothing at all, keeps the pass's own exit status."""
import os
import subprocess
import sys
import time

GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pass_guard.py")
# A process that leaves its parent and its process group, as a daemon does.
DAEMON = "setsid sh -c 'exec sleep {seconds}' & sleep 0.3"

CASES = [
    # name, shell command, expected status, expected leftover names
    ("a clean pass", "true", 0, []),
    ("a failed pass", "exit 3", 3, []),
    ("a daemon left running", DAEMON.format(seconds=300) + "; exit 0", 1, ["sleep"]),
    ("a failed pass with a daemon left running", DAEMON.format(seconds=300) + "; exit 3", 3, ["sleep"]),
    ("a process that ends within the settling time", DAEMON.format(seconds=1) + "; exit 0", 0, []),
]


def running_sleeps():
    found = set()
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if f.read() == b"sleep\x00300\x00":
                    found.add(int(entry))
        except (OSError, ValueError):
            pass
    return found


def main():
    failures = 0
    before = running_sleeps()
    for name, command, status, leftovers in CASES:
        started = time.monotonic()
        run = subprocess.run([sys.executable, GUARD, "sh", "-c", command], capture_output=True, text=True,
                             env=dict(os.environ, KV_PASS_SETTLE_SECONDS="3"), timeout=60)
        named = [line.split(":", 1)[0].split()[-1] for line in run.stdout.splitlines() if line.startswith("   pid ")]
        problems = []
        if run.returncode != status:
            problems.append(f"exit {run.returncode}, expected {status}")
        if named != leftovers:
            problems.append(f"named {named}, expected {leftovers}")
        if leftovers and "still ran" not in run.stdout:
            problems.append("no leftover line")
        if running_sleeps() - before:
            problems.append("the leftover still runs after the guard ended")
        if time.monotonic() - started > 20:
            problems.append("the guard took too long")
        print(("FAIL " if problems else "ok   ") + name + (": " + "; ".join(problems) if problems else ""))
        if problems:
            print(run.stdout + run.stderr)
            failures += 1
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
