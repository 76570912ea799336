#!/usr/bin/env python3
"""A static-file HTTP/1.1 server on 127.0.0.1 for tests whose every
connection sends at most RATE bytes a second, across all the requests it
carries (keep-alive, pipelined), headers included; byte ranges as torrent
web seeds ask for them.

nginx's limit_rate paces each response on its own and sends its first
second's share at once, so a client that asks for many small ranges (a web
seed's 16 KiB blocks) is barely slowed; this server paces the connection.

With --hold-after the whole server sends at most that many bytes: a
connection that reaches the mark stalls, sending nothing more until the
server ends, so a download through it cannot finish however fast the
machine is (a test that kills it mid-transfer); --held-file is created
once the mark is reached, so a test knows no more bytes come. SIGUSR1 lets
the server go: the stalled connections go on, and from then on no
connection is paced or held (a test that shows a download held mid-way and
then lets it finish). --access-log appends one line per file or range sent
whole, in nginx's combined form (request, status, body bytes), so a reader
of nginx's logs counts this server's bytes too.

    paced_http.py --root DIR --rate BYTES_PER_SECOND [--hold-after BYTES [--held-file FILE]]
                  [--access-log FILE] [--state FILE] [--timeout 300]

Prints one JSON line with its port (and writes it into --state), then serves
until killed, until its parent exits or until --timeout seconds pass.
"""
import argparse
import http.server
import os
import re
import signal
import sys
import threading
import time

from service_life import ServiceLife

# The pacing quantum: at most a tenth of a second's bytes per write.
SLICES_PER_SECOND = 10


class Allowance:
    """The bytes the whole server may still send (None: no end), shared by
    its connections. `held_file` is created when none is left; `release()`
    ends the limit and the pacing, `end()` stops the server."""

    def __init__(self, total, held_file=None):
        self.left = total
        self.held_file = held_file
        self.released = False
        self.ended = False
        self.changed = threading.Condition()

    def take(self, wanted):
        """How many of `wanted` bytes may go out now (all, or what is left)."""
        with self.changed:
            if self.left is None or self.released:
                return wanted
            granted = min(wanted, self.left)
            self.left -= granted
            if granted < wanted and self.held_file:
                open(self.held_file, "a").close()
            return granted

    def wait_for_release(self):
        """True once released; False when the server ended first."""
        with self.changed:
            self.changed.wait_for(lambda: self.released or self.ended)
            return self.released

    def release(self):
        with self.changed:
            self.released = True
            self.changed.notify_all()

    def end(self):
        with self.changed:
            self.ended = True
            self.changed.notify_all()


class HeldBack(Exception):
    """The allowance ran out and the server ended while a connection waited."""


class PacedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    rate = 1
    allowance = Allowance(None)
    access_log = None

    def setup(self):
        super().setup()
        self.due = 0.0

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError, HeldBack):
            pass  # the client went away in the middle of a response, or the server ended

    # Each slice is followed by its share of time; an idle connection
    # saves up no credit.
    def paced_write(self, data):
        step = max(1, self.rate // SLICES_PER_SECOND)
        for start in range(0, len(data), step):
            chunk = data[start:start + step]
            granted = self.allowance.take(len(chunk))
            if granted < len(chunk):
                self.wfile.write(chunk[:granted])
                self.wfile.flush()
                if not self.allowance.wait_for_release():
                    raise HeldBack()
                self.wfile.write(data[start + granted:])
                self.wfile.flush()
                return
            self.wfile.write(chunk)
            self.wfile.flush()
            if self.allowance.released:
                self.wfile.write(data[start + step:])
                self.wfile.flush()
                return
            self.due = max(self.due, time.monotonic()) + len(chunk) / self.rate
            wait = self.due - time.monotonic()
            if wait > 0:
                time.sleep(wait)

    def do_GET(self):
        # Links under the root are followed; ".." cannot leave it.
        path = os.path.normpath(os.path.join(self.root, self.path.split("?")[0].lstrip("/")))
        if not path.startswith(self.root + os.sep) or not os.path.isfile(path):
            self.paced_write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        size = os.path.getsize(path)
        first, last, status = 0, size - 1, "200 OK"
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if match:
            first = int(match.group(1))
            last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
            status = "206 Partial Content"
        if first > last:
            self.paced_write(f"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{size}\r\n"
                             "Content-Length: 0\r\n\r\n".encode())
            return
        with open(path, "rb") as f:
            f.seek(first)
            body = f.read(last - first + 1)
        head = f"HTTP/1.1 {status}\r\nContent-Type: application/octet-stream\r\nContent-Length: {len(body)}\r\n"
        if match:
            head += f"Content-Range: bytes {first}-{last}/{size}\r\n"
        self.paced_write((head + "\r\n").encode() + body)
        self.log_answer(status, len(body))

    def log_answer(self, status, body_bytes):
        if not self.access_log:
            return
        stamp = time.strftime("%d/%b/%Y:%H:%M:%S +0000", time.gmtime())
        line = (f'{self.client_address[0]} - - [{stamp}] "{self.requestline}" {status.split()[0]} {body_bytes} '
                f'"-" "{self.headers.get("User-Agent", "-")}"\n')
        # One write of a line opened for appending: lines of several
        # servers sharing a log do not mix.
        with open(self.access_log, "a") as f:
            f.write(line)


def main():
    parser = argparse.ArgumentParser(description="paced static HTTP server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--rate", type=int, required=True, help="bytes per second of each connection")
    parser.add_argument("--hold-after", type=int, help="bytes the whole server sends before it stalls")
    parser.add_argument("--held-file", help="created once the --hold-after bytes are sent")
    parser.add_argument("--access-log", help="append a line per answer sent whole (nginx's combined form)")
    parser.add_argument("--state", help="also write the JSON line into this file")
    parser.add_argument("--timeout", type=float, default=300.0)
    args = parser.parse_args()

    life = ServiceLife(args.timeout)
    allowance = Allowance(args.hold_after, args.held_file)
    handler = type("Handler", (PacedHandler,), {"root": os.path.abspath(args.root), "rate": max(1, args.rate),
                                                "allowance": allowance, "access_log": args.access_log})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGUSR1, lambda *_: allowance.release())
    life.announce({"http_port": server.server_address[1], "pid": os.getpid()}, args.state)
    life.wait()
    allowance.end()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
