#!/usr/bin/env python3
"""A stand-in for the online services, for tests: HTTP and HTTPS on the four
loopback "hosts" 127.0.0.1 to 127.0.0.4 (the same OS-chosen port pair on
each, so a fallback to another address keeps the URL's port), with a control
endpoint that makes chosen requests fail in chosen ways and records every
request. Python 3 standard library and the `openssl` command only.

    ovservice.py --state FILE [--certs DIR] [--files DIR] [--idle 60] [--timeout 600]

writes one JSON line into FILE once it listens (ports, hosts, CA paths) and
stops when idle, when its parent exits, at the time-out or on SIGTERM. The
control protocol is described in README.md beside this file.

Endpoints live in one table, ENDPOINTS: path -> handler(request) where the
request offers .query (dict of lists), .body (bytes) and .headers; a handler
returns a Reply. Later endpoints are added there.
"""
import argparse
import base64
import email.parser
import email.policy
import gzip
import hashlib
import io
import json
import os
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testnet"))
import testca  # noqa: E402
from service_life import ServiceLife  # noqa: E402

import account  # noqa: E402
import shop  # noqa: E402

HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"]
# Below libcurl's low-speed limit of 64 bytes per second.
TRICKLE_BYTES_PER_SECOND = 16
SLOW_DEFAULT_SECONDS = 5.0
# Endless bodies and header floods stop after this long even when the client
# never gives up, so a faulty client cannot keep the stand-in busy for ever.
ENDLESS_SECONDS = 30.0
# "drip": an endless body at this many bytes per second unless `arg` says.
DRIP_BYTES_PER_SECOND = 200
# "gzip_bomb": this many MiB of zeros unless `arg` says, packed about a
# thousand to one.
GZIP_BOMB_MIB = 64

MODES = {"down", "slow", "trickle", "status", "204", "redirect", "truncated", "malformed", "gzip", "crlf",
         "wrong_digest", "upper_digest", "noitem", "endless", "header_flood", "version_lf", "version33",
         "version_nul", "version_huge", "version_repeated", "version_nul_digits", "odd_chunks", "drip",
         "gzip_bomb"} | account.MODES
# The size of a "version_huge" answer.
HUGE_VERSION_BYTES = 1 << 20
# The size of a "version_repeated" answer: beyond any version and any small
# buffer a client keeps for one.
REPEATED_VERSION_BYTES = 4 << 20
# Piece sizes of "odd_chunks", in turn: none a power of two, some smaller
# than a TLS record, some larger than a client's receive buffer.
ODD_CHUNK_SIZES = [1, 7, 4093, 65537, 13, 300007, 16411]


class Reply:
    def __init__(self, status=200, body=b"", content_type="text/plain", headers=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])


class State:
    """Faults, items and the request record, shared by every server thread."""

    def __init__(self, files_root):
        self.lock = threading.Lock()
        self.files_root = files_root
        self.faults = []   # dicts: endpoint, host, mode, count, arg
        self.items = {}    # (proj, tag) -> {"urls": [...], "md5": hex, "version": text}
        self.records = []
        self.last_activity = time.monotonic()

    def take_fault(self, endpoint, host):
        with self.lock:
            for fault in self.faults:
                if fault["count"] != 0 and fault["host"] in ("*", host) and \
                        (fault["endpoint"] == "*" or endpoint == fault["endpoint"] or
                         (fault["endpoint"].endswith("/") and endpoint.startswith(fault["endpoint"]))):
                    if fault["count"] > 0:
                        fault["count"] -= 1
                    return dict(fault)
        return None


STATE = None
GZIP_BOMBS = {}  # MiB -> packed bytes, made once
GZIP_BOMBS_LOCK = threading.Lock()


def gzip_bomb(mib):
    with GZIP_BOMBS_LOCK:
        if mib not in GZIP_BOMBS:
            out = io.BytesIO()
            with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as packer:
                zeros = bytes(1 << 20)
                for _ in range(mib):
                    packer.write(zeros)
            GZIP_BOMBS[mib] = out.getvalue()
        return GZIP_BOMBS[mib]


def redirect_reply(arg, path):
    """A redirect to `arg` (default: the same target), with the status
    before it when `arg` starts with one ("307 URL"), else 302."""
    status, _, location = (arg or "").partition(" ")
    if not (len(status) == 3 and status.isdigit() and location):
        status, location = "302", arg or path
    return Reply(status=int(status), headers=[("Location", location)])


def digest_lines(item, fault):
    md5 = item["md5"]
    if fault == "wrong_digest":
        md5 = hashlib.md5(b"not the file" + md5.encode()).hexdigest()
    if fault == "upper_digest":
        md5 = md5.upper()
    return md5


def game_item_key(request):
    return request.first("proj"), request.first("tag")


def launcher_item_key(request):
    """The launcher's own files and its plugins are items named by their
    application id, with an empty tag."""
    return request.first("app_id"), ""


def hand_out(request, version_check, item_key=game_item_key):
    """The package server's answer: "md5hex\\nURL" for the first URL of the
    item that no ignore[n] field names, or NOITEM."""
    with STATE.lock:
        item = STATE.items.get(item_key(request))
    fault = request.fault_mode
    if fault == "noitem" or not item:
        return Reply(body=b"NOITEM")
    if version_check and item.get("version") and request.first("ver") == item["version"]:
        return Reply(body=b"NOITEM")
    ignored = {v[0] for k, v in request.query.items() if k.startswith("ignore[")}
    urls = [u for u in item["urls"] if u not in ignored]
    if not urls:
        return Reply(body=b"NOITEM")
    if fault == "malformed":
        return Reply(body=b"<html>oops</html>\n")
    newline = "\r\n" if fault == "crlf" else "\n"
    return Reply(body=(digest_lines(item, fault) + newline + urls[0] + newline).encode())


def version(request, item_key=game_item_key):
    """The package server's version text of the item named by `proj` and
    `tag` (or by `item_key`), or NOITEM."""
    with STATE.lock:
        item = STATE.items.get(item_key(request))
    fault = request.fault_mode
    if fault == "noitem" or not item or not item.get("version"):
        return Reply(body=b"NOITEM")
    if fault == "version_lf":
        return Reply(body=item["version"].encode() + b"\n")
    if fault == "version33":
        return Reply(body=b"v" * 33)
    if fault == "version_nul":
        return Reply(body=item["version"].encode() + b"\0\0x")
    if fault == "version_huge":
        return Reply(body=b"9" * HUGE_VERSION_BYTES)
    if fault == "version_repeated":
        return Reply(body=item["version"].encode() * (REPEATED_VERSION_BYTES // max(1, len(item["version"]))))
    if fault == "version_nul_digits":
        return Reply(body=item["version"].encode() + b"\0\0" + b"9" * 40 + b"\0")
    return Reply(body=item["version"].encode())


def cdn_conf(request):
    """The CDN configuration of the item named by `proj` and `tag`: its
    "cdn" object with "status" "OK", or an error status when it has none."""
    with STATE.lock:
        item = STATE.items.get(game_item_key(request))
    if request.fault_mode == "malformed":
        return Reply(body=b"<html>oops</html>\n")
    if not item or item.get("cdn") is None:
        answer = {"status": "NOCONFIG", "error": "no CDN configuration for this project"}
    else:
        answer = dict(item["cdn"], status="OK")
    return Reply(body=json.dumps(answer).encode(), content_type="application/json")


def read_report(body):
    """An event-log report: the JSON text's length (4 bytes, little-endian),
    the JSON object, then the payload; None when the body is not one."""
    if len(body) < 4:
        return None
    length = int.from_bytes(body[:4], "little")
    if 4 + length > len(body):
        return None
    try:
        meta = json.loads(body[4:4 + length].decode("utf-8"))
    except ValueError:
        return None
    if not isinstance(meta, dict):
        return None
    return {"json": body[4:4 + length].decode("utf-8"), "meta": meta,
            "payload": body[4 + length:].decode("utf-8", "replace")}


def event_log(request):
    """The event-log service: takes a report, answers 400 to anything else."""
    if request.command != "POST" or read_report(request.body) is None:
        return Reply(status=400, body=b"not a report\n")
    return Reply(body=b"OK\n")


def echo(request):
    lines = [f"method {request.command}", f"path {request.path_only}", f"query {request.raw_query}"]
    lines += [f"header {k}: {v}" for k, v in request.headers.items()]
    lines.append(f"body-length {len(request.body)}")
    content_type = request.headers.get("Content-Type", "")
    if content_type.startswith("multipart/"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + request.body)
        for part in message.iter_parts():
            data = part.get_payload(decode=True) or b""
            lines.append(f"part name={part.get_param('name', header='content-disposition')} "
                         f"filename={part.get_filename()} length={len(data)} "
                         f"md5={hashlib.md5(data).hexdigest()}")
        lines.append(f"multipart-defects {len(message.defects)}")
    elif request.body:
        lines.append("body " + request.body.decode("utf-8", "replace"))
    return Reply(body=("\n".join(lines) + "\n").encode())


def status(request):
    code = int(request.path_only.rsplit("/", 1)[-1] or 200)
    return Reply(status=code, body=f"status {code}\n".encode())


def files(request):
    name = urllib.parse.unquote(request.path_only[len("/files/"):])
    path = os.path.realpath(os.path.join(STATE.files_root or "/nonexistent", name))
    if not STATE.files_root or not path.startswith(os.path.realpath(STATE.files_root) + os.sep) \
            or not os.path.isfile(path):
        return Reply(status=404, body=b"no such file\n")
    content_type = "application/zip" if name.lower().endswith(".zip") else "application/octet-stream"
    with open(path, "rb") as f:
        return Reply(body=f.read(), content_type=content_type)


# path (or prefix ending in "/") -> handler
ENDPOINTS = {
    "/echo": echo,
    "/status/": status,
    "/files/": files,
    "/ovitem/get_ovp.php": lambda r: hand_out(r, False),
    "/ovitem/get_version_ovp.php": lambda r: hand_out(r, True),
    "/ovitem/get_version.php": version,
    "/launcher/version.php": lambda r: version(r, launcher_item_key),
    "/launcher/update.php": lambda r: hand_out(r, False, launcher_item_key),
    "/launcher/cdn_conf.php": cdn_conf,
    "/obj": event_log,
    "/obj/": event_log,
}
ENDPOINTS.update(account.make_endpoints(Reply))
ENDPOINTS.update(shop.make_endpoints(Reply))


def find_endpoint(path):
    if path in ENDPOINTS:
        return path
    for key in ENDPOINTS:
        if key.endswith("/") and path.startswith(key):
            return key
    return None


def control(request):
    what = request.path_only[len("/control/"):]
    if what == "requests":
        with STATE.lock:
            records = list(STATE.records)
        if request.first("format") == "text":
            text = "".join(f"{r['host']} {r['scheme']} {r['method']} {r['target']}\n" for r in records)
            return Reply(body=text.encode())
        if request.first("format") == "fields":
            return Reply(body=json.dumps([{"host": r["host"], "path": r["path"], "fields": r["fields"],
                                           "headers": dict(r["headers"])} for r in records]).encode(),
                         content_type="application/json")
        return Reply(body=json.dumps(records).encode(), content_type="application/json")
    if what == "events":
        with STATE.lock:
            records = list(STATE.records)
        events = []
        for r in records:
            if r["path"] == "/obj" or r["path"].startswith("/obj/"):
                report = read_report(base64.b64decode(r["body"]))
                if report:
                    report.update({"host": r["host"], "scheme": r["scheme"], "path": r["path"],
                                   "user_agent": dict(r["headers"]).get("User-Agent", "")})
                    events.append(report)
        return Reply(body=json.dumps(events).encode(), content_type="application/json")
    if what == "secrets":
        # Every token the account service issued, for a run that checks its
        # logs hold none of them.
        with account.ACCOUNTS.lock:
            issued = list(account.ACCOUNTS.tokens) + list(account.ACCOUNTS.jwts) + list(account.ACCOUNTS.stokens)
        return Reply(body=json.dumps(issued).encode(), content_type="application/json")
    try:
        command = json.loads(request.body or b"{}")
    except ValueError:
        return Reply(status=400, body=b"control body is not JSON\n")
    with STATE.lock:
        if what == "reset":
            STATE.faults.clear()
            STATE.items.clear()
            STATE.records.clear()
            account.ACCOUNTS.reset()
            shop.SHOP.reset()
        elif what == "fault":
            if command.get("mode") not in MODES:
                return Reply(status=400, body=b"unknown mode\n")
            STATE.faults.append({"endpoint": command.get("endpoint", "*"), "host": command.get("host", "*"),
                                 "mode": command["mode"], "count": int(command.get("count", 1)),
                                 "arg": command.get("arg")})
        elif what == "item":
            md5 = command.get("md5")
            if not md5 and command.get("file"):
                with open(os.path.join(STATE.files_root, command["file"]), "rb") as f:
                    md5 = hashlib.md5(f.read()).hexdigest()
            STATE.items[(command.get("proj", ""), command.get("tag", ""))] = {
                "urls": list(command.get("urls", [])), "md5": md5 or "", "version": command.get("version", ""),
                "cdn": command.get("cdn")}
        elif not account.control(what, command):
            return Reply(status=404, body=b"unknown control command\n")
    return Reply(body=b"OK\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"

    def log_message(self, *args):
        pass

    def first(self, name):
        return self.query.get(name, [""])[0]

    def _read(self):
        url = urllib.parse.urlsplit(self.path)
        self.path_only = url.path
        self.raw_query = url.query
        self.query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length > 0 else b""
        if self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            for k, v in urllib.parse.parse_qs(self.body.decode("latin-1"), keep_blank_values=True).items():
                self.query.setdefault(k, []).extend(v)

    def _handle(self):
        self._read()
        STATE.last_activity = time.monotonic()
        host = self.connection.getsockname()[0]
        if self.path_only.startswith("/control/"):
            self._send(control(self))
            return
        with STATE.lock:
            STATE.records.append({"host": host, "scheme": self.scheme, "method": self.command,
                                  "target": self.path, "headers": list(self.headers.items()),
                                  "body": base64.b64encode(self.body).decode(), "path": self.path_only,
                                  "fields": {k: v[0] for k, v in self.query.items()}})
        endpoint = find_endpoint(self.path_only)
        fault = STATE.take_fault(endpoint or self.path_only, host)
        self.fault_mode = fault["mode"] if fault else None
        if self.fault_mode == "down":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.fault_mode == "slow":
            time.sleep(float(fault.get("arg") or SLOW_DEFAULT_SECONDS))
        if self.fault_mode == "status":
            self._send(Reply(status=int(fault.get("arg") or 500), body=b"server error\n"))
            return
        if self.fault_mode == "204":
            self._send(Reply(status=204))
            return
        if self.fault_mode == "redirect":
            self._send(redirect_reply(fault.get("arg"), self.path))
            return
        if self.fault_mode == "header_flood":
            self._flood_headers()
            return
        reply = ENDPOINTS[endpoint](self) if endpoint else Reply(status=404, body=b"no such endpoint\n")
        self._send(reply, fault)

    def _send(self, reply, fault=None):
        mode = fault["mode"] if fault else None
        body = reply.body
        headers = list(reply.headers)
        if mode == "gzip":
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        if mode == "gzip_bomb":
            body = gzip_bomb(int(fault.get("arg") or GZIP_BOMB_MIB))
            headers.append(("Content-Encoding", "gzip"))
        if mode == "malformed" and reply.content_type != "text/plain":
            body = b"\x00garbage\xff" * 8
        self.send_response(reply.status)
        if reply.status != 204:
            self.send_header("Content-Type", reply.content_type)
        for name, value in headers:
            self.send_header(name, value)
        if mode in ("endless", "drip"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if mode == "drip":
                self._drip(int(fault.get("arg") or DRIP_BYTES_PER_SECOND))
            else:
                self._stream_endless()
            return
        if mode == "odd_chunks":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self._send_odd_chunks(body)
            return
        if reply.status != 204:
            self.send_header("Content-Length", str(len(body) * 2 if mode == "truncated" else len(body)))
        self.end_headers()
        if mode == "truncated":
            self.wfile.write(body[:len(body) // 2 + 1])
            self.close_connection = True
            return
        if mode == "trickle":
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(1.0 / TRICKLE_BYTES_PER_SECOND)
            return
        self.wfile.write(body)

    def _send_odd_chunks(self, body):
        offset, turn = 0, 0
        while offset < len(body):
            piece = body[offset:offset + ODD_CHUNK_SIZES[turn % len(ODD_CHUNK_SIZES)]]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            offset, turn = offset + len(piece), turn + 1
        self.wfile.write(b"0\r\n\r\n")

    def _stream_endless(self):
        chunk = b"x" * 65536
        deadline = time.monotonic() + ENDLESS_SECONDS
        try:
            while time.monotonic() < deadline:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        except OSError:
            pass
        self.close_connection = True

    def _drip(self, rate):
        """A chunked body of `rate` bytes a second, in ten pieces a second,
        without end."""
        piece = b"d" * max(1, rate // 10)
        deadline = time.monotonic() + ENDLESS_SECONDS
        try:
            while time.monotonic() < deadline:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass
        self.close_connection = True

    def _flood_headers(self):
        self.send_response(200)
        self.flush_headers()
        deadline = time.monotonic() + ENDLESS_SECONDS
        try:
            n = 0
            while time.monotonic() < deadline:
                self.wfile.write(b"X-Flood-%d: %s\r\n" % (n, b"y" * 1000))
                n += 1
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()


class TlsHandler(Handler):
    scheme = "https"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        # Clients that give up mid-answer are what the fault modes provoke.
        if not isinstance(sys.exc_info()[1], (OSError, ValueError)):
            super().handle_error(request, client_address)


def bind_all(context):
    """One port pair that every host can bind; the OS picks the first port."""
    for _ in range(50):
        servers = []
        try:
            probe = Server((HOSTS[0], 0), Handler)
            http_port = probe.server_address[1]
            servers.append(probe)
            for host in HOSTS[1:]:
                servers.append(Server((host, http_port), Handler))
            tls_probe = Server((HOSTS[0], 0), TlsHandler)
            https_port = tls_probe.server_address[1]
            tls = [tls_probe] + [Server((h, https_port), TlsHandler) for h in HOSTS[1:]]
            for s in tls:
                s.socket = context.wrap_socket(s.socket, server_side=True, do_handshake_on_connect=False)
            return servers + tls, http_port, https_port
        except OSError:
            for s in servers:
                s.server_close()
    raise RuntimeError("no port is free on every loopback host")


def main():
    parser = argparse.ArgumentParser(description="online-service stand-in for tests")
    parser.add_argument("--state", required=True, help="JSON line with ports and CA paths goes here")
    parser.add_argument("--certs", help="certificate folder from testca.py (made when missing)")
    parser.add_argument("--files", help="folder served under /files/")
    parser.add_argument("--idle", type=float, default=60.0, help="stop after this many idle seconds")
    parser.add_argument("--timeout", type=float, default=600.0)
    args = parser.parse_args()

    # Signals, the parent's end (its parent-death signal included) and the
    # time limit end the stand-in.
    life = ServiceLife(args.timeout)
    global STATE
    STATE = State(os.path.abspath(args.files) if args.files else None)
    made_certs = None
    certs = args.certs
    if not certs or not os.path.exists(os.path.join(certs, "ca.pem")):
        certs = certs or tempfile.mkdtemp(prefix="kv-ovservice-")
        made_certs = None if args.certs else certs
        testca.make_test_ca(certs)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    servers, http_port, https_port = bind_all(context)
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()

    state = json.dumps({"pid": os.getpid(), "hosts": HOSTS, "http_port": http_port, "https_port": https_port,
                        "ca": os.path.join(certs, "ca.pem"), "other_ca": os.path.join(certs, "other-ca.pem"),
                        "certs": certs})
    tmp = args.state + ".tmp"
    with open(tmp, "w") as f:
        f.write(state + "\n")
    os.rename(tmp, args.state)

    life.wait(lambda: time.monotonic() - STATE.last_activity < args.idle)
    for s in servers:
        s.shutdown()
        s.server_close()
    if made_certs:
        shutil.rmtree(made_certs, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
