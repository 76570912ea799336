#!/usr/bin/env python3
"""A static-file HTTP/1.1 server on 127.0.0.1 for tests whose every
connection sends at most RATE bytes a second, across all the requests it
carries (keep-alive, pipelined), headers included; byte ranges as torrent
web seeds ask for them.

nginx's limit_rate paces each response on its own and sends its first
second's share at once, so a client that asks for many small ranges (a web
seed's 16 KiB blocks) is barely slowed; this server paces the connection.

    paced_http.py --root DIR --rate BYTES_PER_SECOND [--state FILE] [--timeout 300]

Prints one JSON line with its port (and writes it into --state), then serves
until killed, until its parent exits or until --timeout seconds pass.
"""
import argparse
import http.server
import os
import re
import sys
import threading
import time

from service_life import ServiceLife

# The pacing quantum: at most a tenth of a second's bytes per write.
SLICES_PER_SECOND = 10


class PacedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    rate = 1

    def setup(self):
        super().setup()
        self.due = 0.0

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away in the middle of a response

    # Each slice is followed by its share of time; an idle connection
    # saves up no credit.
    def paced_write(self, data):
        step = max(1, self.rate // SLICES_PER_SECOND)
        for start in range(0, len(data), step):
            chunk = data[start:start + step]
            self.wfile.write(chunk)
            self.wfile.flush()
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


def main():
    parser = argparse.ArgumentParser(description="paced static HTTP server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--rate", type=int, required=True, help="bytes per second of each connection")
    parser.add_argument("--state", help="also write the JSON line into this file")
    parser.add_argument("--timeout", type=float, default=300.0)
    args = parser.parse_args()

    life = ServiceLife(args.timeout)
    handler = type("Handler", (PacedHandler,), {"root": os.path.abspath(args.root), "rate": max(1, args.rate)})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    life.announce({"http_port": server.server_address[1], "pid": os.getpid()}, args.state)
    life.wait()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
