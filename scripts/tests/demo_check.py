#!/usr/bin/env python3
"""Checks scripts/demo.sh against a build tree's launcher, without a
display (-headless): the demo page shows the game as not installed and
says why (the archive's signature matched and its page loaded, with no
error logged), and the launcher's folder is removed once the launcher ended,
but kept with --keep or when the launcher failed (its log is there).

    demo_check.py BUILD"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo.sh")
NOT_INSTALLED = "demo: status Not installed: no game in {folder}/game, and no package server is set up"

CASES = [
    # name, demo.sh's switches before the build, launcher switches, ended by SIGTERM, exit status, folder kept
    ("a run ended by a signal", [], ["-headless"], True, 0, False),
    ("a run asked to keep its folder", ["--keep"], ["-headless"], True, 0, True),
    ("a launcher that cannot start", [], [], False, 1, True),
]


def page_status(folder):
    """What the page's script logged as the game's status."""
    text = ""
    for log in glob.glob(os.path.join(folder, ".launcher_log", "*")):
        with open(log, errors="replace") as f:
            text += f.read()
    return text


def run_case(build, temp, before, switches, signalled):
    """demo.sh's exit status, its launcher's folder and what was wrong on the way."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": temp, "TMPDIR": temp}
    demo = subprocess.Popen(["bash", DEMO, *before, build, *switches], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, env=env, start_new_session=True)
    problems = []
    first = demo.stdout.readline()
    folder = first.split("Launcher folder: ", 1)[1].strip() if "Launcher folder: " in first else ""
    if signalled:
        wanted = NOT_INSTALLED.format(folder=folder)
        deadline = time.monotonic() + 60
        while folder and wanted not in page_status(folder) and time.monotonic() < deadline:
            time.sleep(0.2)
        log = page_status(folder)
        if wanted not in log:
            problems.append("the page did not show the game as not installed and why")
        for needed in ("launcherr.dat sign match", "Loaded skin main.html"):
            if needed not in log:
                problems.append(f"the log lacks {needed!r}")
        if "AN ERROR HAS OCCURRED" in log:
            problems.append("the log reports an error")
        demo.send_signal(signal.SIGTERM)
    try:
        demo.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(demo.pid, signal.SIGKILL)
        demo.communicate()
        problems.append("demo.sh did not end within 60 s")
    return demo.returncode, folder, problems


def main():
    build = os.path.abspath(sys.argv[1])
    failures = 0
    for name, before, switches, signalled, status, kept in CASES:
        temp = tempfile.mkdtemp(prefix="demo_check_")
        try:
            code, folder, problems = run_case(build, temp, before, switches, signalled)
            left = bool(folder) and os.path.isdir(folder)
            if left and os.path.basename(folder).startswith("launcher_demo_"):
                shutil.rmtree(folder)
        finally:
            shutil.rmtree(temp)
        if not folder:
            problems.append("demo.sh named no launcher folder")
        if code != status:
            problems.append(f"exit status {code}, expected {status}")
        if left != kept:
            problems.append(f"the launcher's folder {'stayed' if left else 'is gone'}, "
                            f"expected it {'kept' if kept else 'removed'}")
        print(("FAIL " if problems else "ok   ") + name + (": " + "; ".join(problems) if problems else ""))
        failures += bool(problems)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
