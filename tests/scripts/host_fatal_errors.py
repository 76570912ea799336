#!/usr/bin/env python3
"""Runs the velorn host on scripts that exhaust its memory and checks that it
ends with status 1 and names the reason on stderr.

usage: host_fatal_errors.py HOST

The address space is limited for the child, so this runs only in builds
without AddressSanitizer (its shadow memory needs far more).
"""
import os
import resource
import subprocess
import sys
import tempfile

CASES = [
    # (name, address space limit, script, text that stderr must contain)
    ("one request beyond the limit", 1 << 30, "println(array(1 << 28).len())", "Not enough memory"),
    ("growth in large blocks", 1 << 30,
     "local keep = []\nwhile (true)\n  keep.append(array(100000, keep.len()))\n",
     "Not enough memory"),
    # Nothing is left even for the message's own buffer.
    ("growth in small blocks", 1 << 28,
     "local keep = []\nwhile (true)\n  keep.append({a = keep.len()})\n",
     "Not enough memory"),
]


def limited_to(limit):
    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return limit_address_space


def main():
    host = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, limit, text, reason in CASES:
            script = os.path.join(folder, "script.nut")
            with open(script, "w", encoding="utf-8") as f:
                f.write(text)
            run = subprocess.run([host, script], capture_output=True, timeout=60, preexec_fn=limited_to(limit))
            stderr = run.stderr.decode("utf-8", "replace")
            if run.returncode != 1 or reason not in stderr:
                failures += 1
                print(f"FAIL {name}: exit status {run.returncode}, stderr {stderr.strip()[:200]!r}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
