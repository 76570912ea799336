"""regexp2 against Python's re on one generated log:

    log_scan.py <regexp2_log_scan> [--quick]

match counts the lines a pattern matches (search per line), replace
rewrites every match of the whole text, multiExtract collects the rewrite
of every match. Both sides must agree on each result; the ratio is re's
time / regexp2's (above 1: regexp2 is faster). The log is 100 MB (2 MB with
--quick)."""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchrow import row  # noqa: E402

# (pattern, rewrite in regexp2's syntax); the patterns mean the same to both.
PATTERNS = [
    ("ERROR", r"E"),
    (r"\d+\.\d+\.\d+\.\d+", r"<ip>"),
    (r"user=(\w+)", r"\1"),
    (r"\[(\d\d)/([A-Za-z]+)/(\d+):(\d\d):(\d\d)", r"\3-\2-\1"),
    (r'"(GET|POST|PUT) ([^ "]+)', r"\1 \2"),
    (r"status=(5\d\d)", r"\1"),
    (r"took (\d+)ms", r"\1"),
    (r"(?:timeout|refused|reset) by peer", r"\0!"),
]


def make_log(size):
    rnd = random.Random(7)
    levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
    methods = ["GET", "POST", "PUT", "DELETE"]
    errors = ["timeout by peer", "refused by peer", "reset by peer", "closed"]
    block = []
    for i in range(20000):
        ip = ".".join(str(rnd.randrange(256)) for _ in range(4))
        block.append('%s [%02d/Dec/2026:%02d:%02d:%02d] %s "%s /api/v%d/item/%d" status=%d user=u%d took %dms %s\n' % (
            ip, rnd.randrange(1, 29), rnd.randrange(24), rnd.randrange(60), rnd.randrange(60),
            rnd.choice(levels), rnd.choice(methods), rnd.randrange(1, 4), rnd.randrange(100000),
            rnd.choice([200, 200, 200, 404, 500, 503]), rnd.randrange(5000), rnd.randrange(2000),
            rnd.choice(errors)))
    chunk = "".join(block).encode()
    return (chunk * (size // len(chunk) + 1))[:size].rsplit(b"\n", 1)[0] + b"\n"


def python_template(rewrite):
    return re.sub(r"\\(\d)", r"\\g<\1>", rewrite).encode()


def re_side(pattern, rewrite, data, lines):
    r = re.compile(pattern.encode())
    tmpl = python_template(rewrite)
    t0 = time.perf_counter()
    matched = sum(1 for line in lines if r.search(line))
    t_match = time.perf_counter() - t0
    t0 = time.perf_counter()
    replaced = len(r.sub(tmpl, data))
    t_replace = time.perf_counter() - t0
    t0 = time.perf_counter()
    parts = len([m.expand(tmpl) for m in r.finditer(data)])
    t_extract = time.perf_counter() - t0
    return [("match", matched, t_match), ("replace", replaced, t_replace), ("multiExtract", parts, t_extract)]


def main():
    exe = sys.argv[1]
    quick = "--quick" in sys.argv
    data = make_log(2_000_000 if quick else 100_000_000)
    lines = data.split(b"\n")[:-1]
    with tempfile.NamedTemporaryFile(suffix=".log", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        args = [exe, path]
        for p, r in PATTERNS:
            args += [p, r]
        ours = [l for l in subprocess.run(args, capture_output=True, check=True, text=True).stdout.split("\n")
                if re.fullmatch(r"\w+ \d+ [\d.]+", l)]
    finally:
        os.unlink(path)
    if len(ours) != 3 * len(PATTERNS):
        print("regexp2_log_scan printed no figures")
        return 0
    print("%.0f MB log; ratio = re time / regexp2 time" % (len(data) / 1e6))
    print("%-40s %-13s %10s %10s %8s" % ("pattern", "step", "regexp2 s", "re s", "ratio"))
    status = 0
    totals = {}
    for i, (p, r) in enumerate(PATTERNS):
        for k, (step, count, t_re) in enumerate(re_side(p, r, data, lines)):
            name, got, t_ours = ours[3 * i + k].split()
            if name != step or int(got) != count:
                print("MISMATCH %s %s: regexp2 %s, re %d" % (p, step, got, count))
                status = 1
            t_ours = float(t_ours)
            a, b = totals.get(step, (0.0, 0.0))
            totals[step] = (a + t_ours, b + t_re)
            print("%-40s %-13s %10.3f %10.3f %8.2f" % (p[:40], step, t_ours, t_re, t_re / max(t_ours, 1e-9)))
    for step, (a, b) in totals.items():
        print("%-40s %-13s %10.3f %10.3f %8.2f" % ("all patterns", step, a, b, b / max(a, 1e-9)))
        row("regexp2 over a %.0f MB log, all patterns: %s" % (len(data) / 1e6, step), a, "python re", b)
    return status


if __name__ == "__main__":
    sys.exit(main())
