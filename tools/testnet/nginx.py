#!/usr/bin/env python3
"""Runs a private nginx on 127.0.0.1 for tests: plain HTTP and, with a
certificate set from testca.py, HTTPS with HTTP/2, each on a free port.

As a module:

    with Nginx(root, certs=certs_dir, gzip=True) as server:
        url = server.https_url("/big.bin")

From a shell or a native test (prints one JSON line with the ports, then runs
until killed, until its parent exits or until --timeout seconds pass):

    nginx.py --root DIR [--certs DIR] [--gzip] [--limit-rate 64k]
             [--extra DIRECTIVES] [--state FILE] [--timeout 300]

Every nginx runs in its own temporary prefix; nothing outside it is written.
An nginx dies with the process that started it (its parent-death signal is
SIGTERM, nginx's fast shutdown), and stop() ends its workers too.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from service_life import ServiceLife, dies_with_us, stop_tree

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def _wait_listening(port, deadline):
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Nginx:
    """One nginx serving `root`. `extra` is inserted into the server blocks
    (extra locations, e.g. a slow one with limit_rate)."""

    def __init__(self, root, certs=None, gzip=False, limit_rate=None, extra="",
                 start_timeout=10.0):
        self.root = os.path.abspath(root)
        self.certs = os.path.abspath(certs) if certs else None
        self.gzip = gzip
        self.limit_rate = limit_rate
        self.extra = extra
        self.start_timeout = start_timeout
        self.prefix = None
        self.process = None
        self.http_port = None
        self.https_port = None

    def http_url(self, path="/"):
        return f"http://127.0.0.1:{self.http_port}{path}"

    def https_url(self, path="/", host="localhost"):
        return f"https://{host}:{self.https_port}{path}"

    def _config(self):
        user = "" if os.geteuid() != 0 else "user root root;"
        common = [f"root {self.root};", "autoindex off;", "keepalive_requests 100000;",
                  "sendfile on;", "tcp_nopush on;"]
        if self.gzip:
            common += ["gzip on;", "gzip_types *;", "gzip_min_length 0;", "gzip_proxied any;"]
        if self.limit_rate:
            common.append(f"limit_rate {self.limit_rate};")
        body = "\n        ".join(common)
        servers = [f"""
    server {{
        listen 127.0.0.1:{self.http_port};
        {body}
        {self.extra}
    }}"""]
        if self.certs:
            servers.append(f"""
    server {{
        listen 127.0.0.1:{self.https_port} ssl http2;
        ssl_certificate {self.certs}/server.pem;
        ssl_certificate_key {self.certs}/server.key;
        {body}
        {self.extra}
    }}""")
        return f"""{user}
worker_processes 1;
pid {self.prefix}/nginx.pid;
error_log {self.prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    default_type application/octet-stream;
    access_log {self.prefix}/access.log;
    client_body_temp_path {self.prefix}/body;
    proxy_temp_path {self.prefix}/proxy;
    fastcgi_temp_path {self.prefix}/fastcgi;
    uwsgi_temp_path {self.prefix}/uwsgi;
    scgi_temp_path {self.prefix}/scgi;
{''.join(servers)}
}}
"""

    def start(self):
        self.prefix = tempfile.mkdtemp(prefix="kv-nginx-")
        self.http_port = free_port()
        self.https_port = free_port() if self.certs else None
        config = os.path.join(self.prefix, "nginx.conf")
        with open(config, "w") as f:
            f.write(self._config())
        with open(os.path.join(self.prefix, "stderr.log"), "w") as stderr:
            self.process = subprocess.Popen(
                [NGINX, "-p", self.prefix, "-c", config, "-g", "daemon off;"],
                stdout=subprocess.DEVNULL, stderr=stderr, preexec_fn=dies_with_us())
        deadline = time.monotonic() + self.start_timeout
        ports = [p for p in (self.http_port, self.https_port) if p]
        if not all(_wait_listening(p, deadline) for p in ports):
            log = self.error_log()
            self.stop()
            raise RuntimeError("nginx did not start: " + log)
        return self

    def error_log(self):
        text = ""
        for name in ("stderr.log", "error.log"):
            try:
                with open(os.path.join(self.prefix, name)) as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def stop(self):
        # A graceful stop (SIGQUIT), then SIGKILL to the master and to its
        # workers, which would outlive a master killed alone.
        if self.process:
            stop_tree(self.process, signal.SIGQUIT, 5.0)
        self.process = None
        if self.prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)
            self.prefix = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description="private nginx for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs")
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("--limit-rate")
    parser.add_argument("--extra", default="", help="directives added to every server block")
    parser.add_argument("--state", help="also write the JSON line into this file")
    parser.add_argument("--timeout", type=float, default=300.0)
    args = parser.parse_args()

    life = ServiceLife(args.timeout)
    with Nginx(args.root, certs=args.certs, gzip=args.gzip, limit_rate=args.limit_rate,
               extra=args.extra) as server:
        life.announce({"http_port": server.http_port, "https_port": server.https_port, "pid": os.getpid()},
                      args.state)
        life.wait(lambda: server.process.poll() is None)


if __name__ == "__main__":
    sys.exit(main())
