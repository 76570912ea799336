#!/usr/bin/env python3
"""Fetches one package file the hard way and shows what was asked:

    fetch_demo.py --tool PATH/ov_fetch_tool [--size BYTES]

starts the online-service stand-in, a private nginx and a dnsmasq on
127.0.0.1, then runs the fetch tool (OvpmasterGetFile) against a package
server whose primary host is down, whose fallback answers with CRLF lines,
whose first file URL serves a file that does not match its digest, and whose
host name only dnsmasq knows. Prints the tool's verdict and every request
the stand-in recorded; exit 0 when the verified file arrived.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import ssl

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testnet"))
import nginx as nginx_runner  # noqa: E402
from service_life import dies_with_us, stop_on_sigterm, stop_tree  # noqa: E402

PACKAGE_HOST = "ovpm.lan.ovtest"
FILES_HOST = "files.lan.ovtest"


def start_service(workdir, timeout=600):
    """The stand-in with its certificates in `workdir`/certs and the files it
    serves from `workdir`/files; its process and its state line."""
    state = os.path.join(workdir, "ovservice.json")
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "ovservice.py"), "--state", state,
                                "--certs", os.path.join(workdir, "certs"), "--files", os.path.join(workdir, "files"),
                                "--idle", "120", "--timeout", str(timeout)], preexec_fn=dies_with_us())
    deadline = time.monotonic() + 30
    while not os.path.exists(state):
        if time.monotonic() > deadline or process.poll() is not None:
            raise RuntimeError("the stand-in did not start")
        time.sleep(0.1)
    with open(state) as f:
        return process, json.load(f)


def start_dnsmasq(workdir):
    hosts = os.path.join(workdir, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 {PACKAGE_HOST}\n127.0.0.1 {FILES_HOST}\n")
    for _ in range(10):
        port = nginx_runner.free_port()
        args = ["timeout", "600", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                "--no-hosts", f"--addn-hosts={hosts}", "--local=/ovtest/", "--listen-address=127.0.0.1",
                "--bind-interfaces", f"--port={port}", "--pid-file=", f"--log-facility={workdir}/dnsmasq.log"]
        if os.geteuid() == 0:
            args.append("--user=root")
        process = subprocess.Popen(args, preexec_fn=dies_with_us())
        time.sleep(0.3)
        if process.poll() is None:
            return process, port
    raise RuntimeError("dnsmasq did not start")


def control(service, what, command):
    context = ssl.create_default_context(cafile=service["ca"])
    request = urllib.request.Request(f"https://127.0.0.1:{service['https_port']}/control/{what}",
                                     data=json.dumps(command).encode(), method="POST")
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        return answer.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--size", type=int, default=3 << 20)
    args = parser.parse_args()

    stop_on_sigterm()
    workdir = tempfile.mkdtemp(prefix="kv-fetch-demo-")
    children = []
    try:
        os.makedirs(os.path.join(workdir, "files"))
        service_process, service = start_service(workdir)
        children.append(service_process)
        dns_process, dns_port = start_dnsmasq(workdir)
        children.append(dns_process)

        package = bytes((i * 2654435761 >> 13) & 0xFF for i in range(args.size))
        root = os.path.join(workdir, "www")
        os.makedirs(root)
        with open(os.path.join(root, "game.ovp"), "wb") as f:
            f.write(package)
        # The first file URL hands out a copy with one byte changed.
        with open(os.path.join(workdir, "files", "game.ovp"), "wb") as f:
            f.write(package[:-1] + bytes([package[-1] ^ 1]))
        expected = os.path.join(root, "game.ovp")

        with nginx_runner.Nginx(root, certs=service["certs"]) as web:
            port = service["https_port"]
            control(service, "item", {"proj": "game", "md5": hashlib.md5(package).hexdigest(), "urls": [
                f"https://{FILES_HOST}:{port}/files/game.ovp",
                f"https://{FILES_HOST}:{web.https_port}/game.ovp"]})
            control(service, "fault", {"endpoint": "/ovitem/get_ovp.php", "host": "127.0.0.1", "mode": "down",
                                       "count": -1})
            control(service, "fault", {"endpoint": "/ovitem/get_ovp.php", "host": "127.0.0.2", "mode": "crlf",
                                       "count": -1})
            run = subprocess.run([args.tool, "-url", f"https://{PACKAGE_HOST}:{port}/ovitem/get_ovp.php",
                                  "-proj", "game", "-ca", service["ca"], "-fallback", "127.0.0.2",
                                  "-dns", f"127.0.0.1:{dns_port}", "-expect", expected],
                                 capture_output=True, text=True, errors="replace", timeout=300)
            sys.stderr.write(run.stderr)
            print(run.stdout, end="")
            context = ssl.create_default_context(cafile=service["ca"])
            with urllib.request.urlopen(f"https://127.0.0.1:{port}/control/requests?format=text",
                                        context=context, timeout=10) as answer:
                print("Requests the stand-in recorded:")
                print(answer.read().decode(), end="")
        return run.returncode
    finally:
        for child in children:
            stop_tree(child)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
