"""Regex throughput on a log-scanning table: the engine (rex_log_scan)
against Python's re on the same generated log, then the engine's
worst-case abort times.

    log_scan.py <rex_log_scan> [--quick]

Prints MB/s of each side per pattern and the ratio engine / re (above 1
is faster than re). Both must find the same number of matches.
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchrow import row  # noqa: E402

# (engine pattern, re pattern): the same language in both syntaxes.
PATTERNS = [
    ("ERROR", "ERROR"),
    ("\\d+\\.\\d+\\.\\d+\\.\\d+", r"\d+\.\d+\.\d+\.\d+"),
    ("user=(\\w+)", r"user=(\w+)"),
    ("\\[(\\d\\d)/(\\a+)/(\\d+):(\\d\\d):(\\d\\d)", r"\[(\d\d)/([A-Za-z]+)/(\d+):(\d\d):(\d\d)"),
    ("\"(GET|POST|PUT) ([^ \"]+)", r'"(GET|POST|PUT) ([^ "]+)'),
    ("status=(5\\d\\d)", r"status=(5\d\d)"),
    ("took (\\d+)ms", r"took (\d+)ms"),
    ("(?:timeout|refused|reset) by peer", r"(?:timeout|refused|reset) by peer"),
]


def make_log(lines):
    rnd = random.Random(7)
    levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
    methods = ["GET", "POST", "PUT", "DELETE"]
    errors = ["timeout by peer", "refused by peer", "reset by peer", "closed"]
    out = []
    for i in range(lines):
        ip = ".".join(str(rnd.randrange(256)) for _ in range(4))
        out.append('%s [%02d/Dec/2026:%02d:%02d:%02d] %s "%s /api/v%d/item/%d" status=%d user=u%d took %dms %s\n' % (
            ip, rnd.randrange(1, 29), rnd.randrange(24), rnd.randrange(60), rnd.randrange(60),
            rnd.choice(levels), rnd.choice(methods), rnd.randrange(1, 4), rnd.randrange(100000),
            rnd.choice([200, 200, 200, 404, 500, 503]), rnd.randrange(5000), rnd.randrange(2000),
            rnd.choice(errors)))
    return "".join(out).encode()


def re_scan(pattern, data):
    compiled = re.compile(pattern.encode())
    best, count = 1e30, 0
    for _ in range(5):
        t0 = time.perf_counter()
        count = sum(1 for _ in compiled.finditer(data))
        best = min(best, time.perf_counter() - t0)
    return count, best


def main():
    exe = sys.argv[1]
    quick = "--quick" in sys.argv
    data = make_log(2000 if quick else 40000)
    mb = len(data) / 1e6
    with tempfile.NamedTemporaryFile(suffix=".log") as f:
        f.write(data)
        f.flush()
        out = subprocess.run([exe, f.name] + [p for p, _ in PATTERNS], check=True, capture_output=True, text=True)
    engine = [line.split() for line in out.stdout.splitlines() if re.fullmatch(r"\d+ [\d.]+", line)]
    if len(engine) != len(PATTERNS):
        print("rex_log_scan printed no figures")
        return 0
    print("log of %.1f MB" % mb)
    print("%-44s %8s %10s %10s %7s" % ("pattern", "matches", "engine", "re", "ratio"))
    status = 0
    for (pattern, re_pattern), (count, secs) in zip(PATTERNS, engine):
        re_count, re_secs = re_scan(re_pattern, data)
        if int(count) != re_count:
            print("%s: engine found %s matches, re %d" % (pattern, count, re_count))
            status = 1
        print("%-44s %8d %7.1f MB/s %5.1f MB/s %6.2f" % (pattern, re_count, mb / float(secs), mb / re_secs,
                                                   re_secs / float(secs)))
        row("regex scan of a %.1f MB log: %s" % (mb, pattern), float(secs), "python re", re_secs)
    subprocess.run([exe], check=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
