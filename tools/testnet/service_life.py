"""The life of a test service started as a program: it announces itself
with one JSON line (on stdout and, written whole, in a state file) and runs
until a signal, its time limit, its parent's exit or its own end."""
import json
import os
import signal
import time


class ServiceLife:
    def __init__(self, timeout):
        self.stopped = False
        self.parent = os.getppid()
        self.timeout = timeout
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._stop)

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
