#!/usr/bin/env python3
"""Runs every script of the suite in the velorn host and compares its whole
output with the expected one beside it.

usage: run_suite.py HOST [SUITE_DIR] [--skip FOLDER]...
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys


def scripts(root, skipped):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in skipped)
        for name in sorted(filenames):
            if name.endswith(".nut"):
                yield os.path.join(dirpath, name)


def first_difference(expected, actual):
    e, a = expected.splitlines(), actual.splitlines()
    for i in range(max(len(e), len(a))):
        le = e[i] if i < len(e) else "<end>"
        la = a[i] if i < len(a) else "<end>"
        if le != la:
            return f"line {i + 1}: expected {le!r}, got {la!r}"
    return "outputs differ in line ends"


def output_of(host, script):
    """The script's whole output in the host, and what else marked its run."""
    try:
        run = subprocess.run([host, script], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "<timed out>\n"
    actual = run.stdout.decode("utf-8", "replace")
    # A failing script exits with 1; a crash, a hang or a sanitizer report
    # (the host itself writes nothing to stderr) never passes.
    if run.returncode not in (0, 1):
        actual += f"<exit status {run.returncode}>\n"
    if run.stderr:
        actual += "<stderr: " + run.stderr.decode("utf-8", "replace").strip().splitlines()[0] + ">\n"
    return actual


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host")
    parser.add_argument("suite_dir", nargs="?", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--skip", action="append", default=[], help="a folder of the suite left out")
    args = parser.parse_args()
    host, root = args.host, args.suite_dir
    suite = list(scripts(root, set(args.skip)))
    # The scripts are independent: one at a time per processor the suite may
    # run on, and the failures are told in the suite's order.
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        outputs = pool.map(lambda script: output_of(host, script), suite)
        failures = 0
        for script, actual in zip(suite, outputs):
            with open(os.path.splitext(script)[0] + ".out", encoding="utf-8") as f:
                expected = f.read()
            if actual != expected:
                failures += 1
                print(f"FAIL {os.path.relpath(script, root)}: {first_difference(expected, actual)}")
    print(f"{len(suite) - failures} of {len(suite)} scripts gave their expected output")
    return 1 if failures or not suite else 0


if __name__ == "__main__":
    sys.exit(main())
