"""The progress lines of a running stage of the job: every few seconds one
line with the stage's name, its time so far and where it is, as a user of
aria2c or curl expects from a long download: the figures the launcher's
page showed last (its "demo: progress" lines: percent, bytes, rate) or,
where the launcher downloads nothing, the step the stage named. The stage's
own summary line follows at its end."""
import re
import sys
import threading
import time

PERIOD_SECONDS = 5.0
PROGRESS = re.compile(r"demo: progress (.*)")


class StageProgress:
    """While inside, a line every `period` seconds on `out`. `read_log`
    returns what the launcher's logs of the runs not yet collected hold;
    figures already there when the stage starts are an earlier stage's."""

    def __init__(self, name, read_log, period=PERIOD_SECONDS, out=sys.stdout):
        self.name = name
        self.read_log = read_log
        self.period = period
        self.out = out
        self.at = ""
        self.started = time.monotonic()
        self.before = ""
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.tick, daemon=True)

    def step(self, text):
        """Where the stage is, for a stage whose launcher shows no figures."""
        self.at = text

    def figures(self):
        """The last figures the launcher showed in this stage, or ""."""
        try:
            text = self.read_log()
        except OSError:  # a log collected while it was read
            return ""
        if text.startswith(self.before):
            text = text[len(self.before):]
        found = PROGRESS.findall(text)
        return found[-1].strip() if found else ""

    def line(self):
        where = self.figures() or self.at
        return f"   {self.name}: {time.monotonic() - self.started:.0f} s{', ' + where if where else ''}"

    def tick(self):
        while not self.stopped.wait(self.period):
            print(self.line(), file=self.out, flush=True)

    def __enter__(self):
        try:
            self.before = self.read_log()
        except OSError:
            self.before = ""
        self.started = time.monotonic()
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()
