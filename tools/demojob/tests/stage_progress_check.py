#!/usr/bin/env python3
"""Checks tools/demojob/stage_progress.py: a running stage prints a line
every period with the launcher's latest figures, or its named step, never
an earlier stage's figures, and a stage shorter than a period prints none."""
import io
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from stage_progress import StageProgress  # noqa: E402

PERIOD = 0.2
# Each stage goes on once its progress showed, so a loaded machine only makes it longer.
SHOWN_SECONDS = 20
OLD = "demo: progress 100% - 16.0 MiB of 16.0 MiB\n"


def shown(out, text, lines=1):
    """Waits until `lines` lines of the output end with `text`."""
    deadline = time.monotonic() + SHOWN_SECONDS
    while sum(line.endswith(text) for line in out.getvalue().splitlines()) < lines and time.monotonic() < deadline:
        time.sleep(PERIOD / 4)


def download(progress, log, out):
    # A line before the launcher showed figures: the stage's time alone.
    shown(out, " s")
    for percent in (10, 40, 70):
        figures = f"{percent}% - {percent}.0 MiB of 100.0 MiB - 1.0 MiB/s"
        log.append(f"demo: rate 1.0 MiB/s\ndemo: progress {figures}\n")
        shown(out, figures)


def named_steps(progress, log, out):
    for run in (1, 2):
        progress.step(f"kill {run} of 2")
        shown(out, f"kill {run} of 2")


CASES = [
    # name, what the launcher's log holds at the start, the stage, a line the output ends with, lines at least,
    # the period
    ("a download", "", download, "70% - 70.0 MiB of 100.0 MiB - 1.0 MiB/s", 4, PERIOD),
    ("a download after an earlier stage's", OLD, download, "70% - 70.0 MiB of 100.0 MiB - 1.0 MiB/s", 4, PERIOD),
    ("a stage of named steps", "", named_steps, "kill 2 of 2", 2, PERIOD),
    ("a stage shorter than a period", "", lambda progress, log, out: time.sleep(PERIOD), None, 0, 60),
]


def main():
    failures = 0
    for name, before, stage, last, at_least, period in CASES:
        log = [before]
        out = io.StringIO()
        with StageProgress("demo stage", lambda: "".join(log), period=period, out=out) as progress:
            stage(progress, log, out)
        lines = out.getvalue().splitlines()
        problems = []
        if len(lines) < at_least or (at_least == 0 and lines):
            problems.append(f"{len(lines)} lines")
        if last is not None and not (lines and lines[-1].endswith(last)):
            problems.append(f"the last line does not end with {last!r}")
        if any("16.0 MiB" in line for line in lines):
            problems.append("an earlier stage's figures shown")
        if any(not line.startswith("   demo stage: ") for line in lines):
            problems.append("a line that does not name the stage")
        print(("FAIL " if problems else "ok   ") + name +
              (": " + "; ".join(problems) + f"\n{lines}" if problems else ""))
        failures += bool(problems)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
