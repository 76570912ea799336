#!/usr/bin/env python3
"""A plain-HTTP server on 127.0.0.1 for the HTTP client's tests: the answers
nginx cannot give (stalls, bodies cut short, a server that dies mid-body, huge or
duplicated headers, brotli and zstd bodies, redirects anywhere, a gzip body
that unpacks to far more than its length, echoes of what the client sent).

    http_test_server.py DATA_DIR

prints its port on one line, then serves until its standard input closes
(the test that started it ended) or 300 seconds pass.
"""
import gzip
import io
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

DATA_DIR = sys.argv[1] if len(sys.argv) > 1 else "."
LIFETIME_SEC = 300
STALL_SEC = 30

stats_lock = threading.Lock()
stats = {"concurrent": 0, "max_concurrent": 0}
bombs = {}  # MiB -> packed bytes


def gzip_bomb(mib):
    with stats_lock:
        if mib not in bombs:
            out = io.BytesIO()
            with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as packer:
                for _ in range(mib):
                    packer.write(bytes(1 << 20))
            bombs[mib] = out.getvalue()
        return bombs[mib]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, text):
        self.wfile.write(text)
        self.wfile.flush()
        self.close_connection = True

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def route(self):
        path = self.path.split("?")[0]
        parts = path.strip("/").split("/")
        head = parts[0]
        if head == "text":
            return self.send_body(200, b"hello", [("Content-Type", "text/plain")])
        if head == "json":
            return self.send_body(200, b'{"ok":true,"n":42}', [("Content-Type", "application/json")])
        if head == "status":
            code = int(parts[1])
            return self.send_body(code, f"status {code}".encode())
        if head == "redirect":
            return self.send_body(302, b"moved", [("Location", "/final"), ("X-Hop", "redirect")])
        if head == "loop":
            return self.send_body(302, b"again", [("Location", "/loop")])
        if head == "redirect-to":
            # /redirect-to?status=307&to=URL
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            self.read_body()
            return self.send_body(int(query.get("status", ["302"])[0]), b"moved", [("Location", query["to"][0])])
        if head == "gzip-bomb":
            return self.send_body(200, gzip_bomb(int(parts[1])), [("Content-Encoding", "gzip")])
        if head == "huge-length":
            # A length no disk holds, three bytes, then silence.
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nabc")
            time.sleep(STALL_SEC)
            return None
        if head == "final":
            return self.send_body(200, b"final", [("X-Final", "yes")])
        if head == "headers":
            body = b"ok"
            return self.raw(b"HTTP/1.1 200 OK\r\nX-Dup: one\r\nContent-Length: 2\r\nx-dup: two\r\n"
                            b"X-Empty:\r\nX-Spaces:    padded\r\n\r\n" + body)
        if head == "chunked":
            out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            for piece in (b"one,", b"two,", b"three"):
                out += b"%x\r\n%s\r\n" % (len(piece), piece)
            return self.raw(out + b"0\r\n\r\n")
        if head == "encoded":
            encoding = parts[1]
            if encoding == "gzip":
                body = gzip.compress(b"hello encoded body")
            else:
                with open(os.path.join(DATA_DIR, "encoded." + encoding), "rb") as f:
                    body = f.read()
            return self.send_body(200, body, [("Content-Encoding", encoding)])
        if head == "bytes":
            n = int(parts[1])
            return self.send_body(200, bytes(i % 251 for i in range(n)))
        if head == "stall":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
            time.sleep(STALL_SEC)
            return None
        if head == "cut":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100)
        if head == "huge-headers":
            return self.raw(b"HTTP/1.1 200 OK\r\nX-Huge: " + b"h" * (300 * 1024) +
                            b"\r\nContent-Length: 2\r\n\r\nok")
        if head == "echo":
            body = self.read_body()
            answer = {"method": self.command, "path": self.path,
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": body.decode("latin-1")}
            return self.send_body(200, json.dumps(answer).encode(), [("Content-Type", "application/json")])
        if head == "cookie":
            if parts[1] == "set":
                return self.send_body(200, b"set", [("Set-Cookie", "session=s3cr3t; Path=/")])
            return self.send_body(200, (self.headers.get("Cookie") or "").encode())
        if head == "delay":
            with stats_lock:
                stats["concurrent"] += 1
                stats["max_concurrent"] = max(stats["max_concurrent"], stats["concurrent"])
            time.sleep(int(parts[1]) / 1000.0)
            with stats_lock:
                stats["concurrent"] -= 1
            return self.send_body(200, b"late")
        if head == "stats":
            with stats_lock:
                body = json.dumps(stats).encode()
                stats["max_concurrent"] = 0
            return self.send_body(200, body)
        if head == "die":
            # The server goes down in the middle of the body.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"d" * 1000)
            self.wfile.flush()
            os._exit(0)
        if head == "slow":
            # 1 KiB a tenth of a second, 10 s at most: long enough to abort.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 102400\r\n\r\n")
            for _ in range(100):
                try:
                    self.wfile.write(b"s" * 1024)
                    self.wfile.flush()
                except OSError:
                    break
                time.sleep(0.1)
            self.close_connection = True
            return None
        return self.send_body(404, b"no such route")

    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # Clients that give up mid-answer (a cap, an abort) are what the tests provoke.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    deadline = time.monotonic() + LIFETIME_SEC
    watcher = threading.Thread(target=lambda: sys.stdin.read(), daemon=True)
    watcher.start()
    while watcher.is_alive() and time.monotonic() < deadline:
        watcher.join(0.2)
    server.shutdown()


if __name__ == "__main__":
    main()
