#!/usr/bin/env python3
"""Runs every benchmark program of this folder in velorn, lua5.4, luajit -joff
and python3, checks that all engines print the same result, and prints a
table of CPU times and peak memory with the velorn/Lua ratio and the
geometric mean.

usage: run.py [--quick] [--repeat N] [--velorn PATH] [BUILD_DIR]

The velorn host program is PATH, or the bare host (an executable named
"velorn_bare") under BUILD_DIR, else the velorn host ("velorn") there. Until
one is built, the peers still run and are checked against each other, and
the velorn column says why it is empty.

The exit status is 1 when an engine prints a result that differs from
lua5.4's or a peer fails. A velorn program that ends in an error (while the
library it needs is missing) is listed with its error; --strict makes that
fail the run too.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchrow import row  # noqa: E402

# name: (quick argument, full argument). Full sizes take about a second in
# lua5.4; quick sizes about a tenth of that.
PROGRAMS = {
    "fib": (25, 32),
    "for_loop": (30000, 300000),
    "method_call": (200000, 2000000),
    "binary_trees": (10, 14),
    "map_numeric": (100000, 1000000),
    # Keys that share their low 16 bits: the quick size is where a hash that
    # keeps or plainly folds the low bits chains them all (seconds instead
    # of milliseconds); the full size shows the cost of spread-out keys.
    "map_collision": (40000, 400000),
    "map_string": (30000, 300000),
    "delta_blue": (10, 100),
    "nbody": (10000, 200000),
    "spectral_norm": (100, 500),
    "fannkuch": (7, 9),
    "string_build": (30000, 300000),
    "closures": (200000, 2000000),
    "nsieve": (6, 9),
    "records": (30000, 300000),
    "matrix_int": (110, 250),
    "queens": (10, 12),
}

REFERENCE = "lua5.4"
# The goals of bench/run.sh's table: no program above this many times
# lua5.4's CPU time, and a geometric mean at most that of luajit -joff.
PROGRAM_GOAL = 1.2
MEAN_PEER, MEAN_GOAL = "luajit -joff", 1.0


class Engine:
    def __init__(self, name, command, extension, missing=None):
        self.name = name
        self.command = command
        self.extension = extension
        self.missing = missing  # why the engine cannot run, or None


def find_velorn(explicit, build_dir):
    if explicit:
        if os.access(explicit, os.X_OK):
            return explicit, None
        return None, f"{explicit} is not an executable"
    if not build_dir:
        return None, "no build folder given"
    for name in ("velorn_bare", "velorn"):
        for dirpath, _, filenames in os.walk(build_dir):
            path = os.path.join(dirpath, name)
            if name in filenames and os.access(path, os.X_OK):
                return path, None
    return None, f"no velorn host program is built yet (no executable 'velorn_bare' or 'velorn' under {build_dir})"


def find_tool(*candidates):
    for c in candidates:
        path = c if os.path.isabs(c) else shutil.which(c)
        if path and os.access(path, os.X_OK):
            return path
    return None


def engines(args):
    velorn, why = find_velorn(args.velorn, args.build_dir)
    lua = find_tool("lua5.4")
    luajit = find_tool("luajit")
    # Debian's interpreter rather than whatever python3 a PATH prefers.
    python = find_tool("/usr/bin/python3", "python3")
    not_installed = "not installed (scripts/setup.sh installs it)"
    return [
        Engine("velorn", [velorn] if velorn else None, ".nut", why),
        Engine("lua5.4", [lua] if lua else None, ".lua", None if lua else not_installed),
        Engine("luajit -joff", [luajit, "-joff"] if luajit else None, ".lua", None if luajit else not_installed),
        Engine("python3", [python] if python else None, ".py", None if python else not_installed),
    ]


# A child forked from this interpreter inherits its peak resident size, so
# the peak is taken by GNU time, whose own children start small; CPU times
# come from the kernel's accounting of the whole child tree.
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_once(command, script, argument):
    """Returns (exit status, output, CPU seconds, peak resident KiB or None)."""
    argv = command + [script, str(argument)]
    peak_file = None
    if TIME:
        fd, peak_file = tempfile.mkstemp(prefix="bench_peak_")
        os.close(fd)
        argv = [TIME, "-q", "-f", "%M", "-o", peak_file] + argv
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    peak = None
    if peak_file:
        with open(peak_file) as f:
            text = f.read().strip().splitlines()
        os.unlink(peak_file)
        peak = int(text[-1]) if text and text[-1].isdigit() else None
    return proc.returncode, output.decode("utf-8", "replace"), usage.ru_utime + usage.ru_stime, peak


def measure(engines, program, argument, repeat):
    """The median CPU time of `repeat` runs per engine (the lower middle one
    of an even count), with the output and peak of the first run. The
    engines take turns within each round, so that a busy spell on the
    machine slows all of them alike instead of one engine's runs alone."""
    results = {}
    times = {}
    for _ in range(repeat):
        for engine in engines:
            if results.get(engine.name, {}).get("status", 0) != 0:
                continue
            script = os.path.join(HERE, program + engine.extension)
            status, output, cpu, rss = run_once(engine.command, script, argument)
            if status != 0:
                results[engine.name] = {"status": status, "output": output}
                continue
            times.setdefault(engine.name, []).append(cpu)
            results.setdefault(engine.name, {"status": 0, "output": output, "rss": rss})
    for name, r in results.items():
        if r["status"] == 0:
            runs = sorted(times[name])
            r["cpu"] = runs[(len(runs) - 1) // 2]
    return results


def first_difference(expected, actual):
    e, a = expected.splitlines(), actual.splitlines()
    for i in range(max(len(e), len(a))):
        le = e[i] if i < len(e) else "<end>"
        la = a[i] if i < len(a) else "<end>"
        if le != la:
            return f"line {i + 1}: expected {le!r}, got {la!r}"
    return "outputs differ"


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, for the main job")
    parser.add_argument("--repeat", type=int, default=1, help="runs per program and engine; the median counts")
    parser.add_argument("--velorn", help="path of the velorn host program")
    parser.add_argument("--strict", action="store_true", help="a velorn program that fails fails the run")
    parser.add_argument("build_dir", nargs="?", help="build folder to look for the velorn host in")
    args = parser.parse_args()

    all_engines = engines(args)
    for e in all_engines:
        if e.missing:
            print(f"{e.name}: skipped, {e.missing}")
    active = [e for e in all_engines if not e.missing]
    reference = next((e for e in active if e.name == REFERENCE), None)
    if reference is None:
        print(f"{REFERENCE} is needed as the reference engine")
        return 1

    mode = "quick" if args.quick else "full"
    print(f"== script benchmarks ({mode} mode): CPU seconds and peak resident MiB; "
          f"ratios are engine time / {REFERENCE} time")
    header = f"{'program':<14} {'size':>8}"
    for e in all_engines:
        header += f" | {e.name:>12} {'MiB':>6}"
    header += f" | {'velorn/lua':>10}"
    print(header)

    failures = []
    not_run = []  # velorn programs that ended in an error
    ratios = {e.name: [] for e in all_engines}
    cpu = {e.name: [] for e in all_engines}  # CPU seconds of the programs every engine ran well
    for program, sizes in PROGRAMS.items():
        argument = sizes[0] if args.quick else sizes[1]
        results = measure(active, program, argument, args.repeat)
        expected = results[REFERENCE]
        line = f"{program:<14} {argument:>8}"
        for e in all_engines:
            r = results.get(e.name)
            if r is None:
                cell = f"{'-':>12} {'-':>6}"
            elif r["status"] != 0:
                cell = f"{'FAILED':>12} {'':>6}"
                last = (r["output"].strip().splitlines() or [""])[-1]
                if e.name == "velorn" and not args.strict:
                    not_run.append(f"{program} (exit status {r['status']}): {last}")
                else:
                    failures.append(f"{program} in {e.name} exited with {r['status']}: {last}")
            elif expected["status"] == 0 and r["output"] != expected["output"]:
                cell = f"{'MISMATCH':>12} {'':>6}"
                failures.append(f"{program} in {e.name}: {first_difference(expected['output'], r['output'])}")
            else:
                mib = f"{r['rss'] / 1024:>6.1f}" if r["rss"] else f"{'?':>6}"
                cell = f"{r['cpu']:>12.3f} {mib}"
                if expected["status"] == 0:
                    ratios[e.name].append(max(r["cpu"], 1e-3) / max(expected["cpu"], 1e-3))
                    cpu[e.name].append(max(r["cpu"], 1e-3))
            line += " | " + cell
        v = results.get("velorn")
        if v and v["status"] == 0 and v["output"] == expected["output"] and expected["status"] == 0:
            line += f" | {max(v['cpu'], 1e-3) / max(expected['cpu'], 1e-3):>10.2f}"
            row(f"VM {program} {argument} (CPU)", max(v["cpu"], 1e-3), REFERENCE, max(expected["cpu"], 1e-3),
                PROGRAM_GOAL)
        else:
            line += f" | {'-':>10}"
        print(line)

    summary = f"{'geometric mean':<23}"
    for e in all_engines:
        g = geometric_mean(ratios[e.name]) if len(ratios[e.name]) == len(PROGRAMS) else None
        summary += " | " + (f"{g:>12.2f}x{'':>6}" if g else f"{'-':>12} {'':>6}")
    print(summary)
    # The geometric mean of the times is that of the ratios, so the row's
    # ratio is the mean ratio.
    if len(cpu["velorn"]) == len(PROGRAMS):
        for peer in (MEAN_PEER, REFERENCE):
            if len(cpu.get(peer, [])) == len(PROGRAMS):
                row("VM geometric mean of the programs (CPU)", geometric_mean(cpu["velorn"]), peer,
                    geometric_mean(cpu[peer]), MEAN_GOAL if peer == MEAN_PEER else None)

    for f in not_run:
        print("velorn did not run " + f)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
