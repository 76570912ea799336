#!/usr/bin/env python3
"""Runs one account session against the stand-in and checks its log:

    session_demo.py --tool PATH/ov_session_demo

starts the online-service stand-in with a shop item, a package description
and its version, then runs the session tool through a password login with
two-step, token renewal, an expired token, jwt renewal, stoken and SSO URLs,
a web login that polls through RETRY, item info and purchase counts, a
purchase, a tag, a version check and a description fetch while the primary
package host is down. Prints every status; exit 0 when every step answered
as expected and the session's log (verbose transfer dumps on) holds none of
the secrets the run used or received.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testnet"))
from service_life import dies_with_us, stop_on_sigterm, stop_tree  # noqa: E402

DESCRIPTION = b"d3:ovpd7:project8:vantorra7:version5:1.2.4ee"


def control(state, what, command):
    url = f"http://127.0.0.1:{state['http_port']}/control/{what}"
    with urllib.request.urlopen(urllib.request.Request(url, data=json.dumps(command).encode()), timeout=10) as r:
        return r.read()


def read_machine_id():
    """The raw machine id the client hashes, from where the client takes it:
    systemd's file, D-Bus's copy, else the one it made in the user's data
    folder."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local/share")
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id", os.path.join(data, "Brannoc/machine-id")):
        try:
            with open(path) as f:
                text = f.read().strip()
        except OSError:
            continue
        if text:
            return text
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    stop_on_sigterm()
    workdir = tempfile.mkdtemp(prefix="kv-session-demo-")
    service = None
    try:
        files = os.path.join(workdir, "files")
        game = os.path.join(workdir, "game")
        os.makedirs(files)
        os.makedirs(game)
        with open(os.path.join(files, "vantorra.ovp"), "wb") as f:
            f.write(DESCRIPTION)
        with open(os.path.join(game, "vantorra.ovp"), "wb") as f:
            f.write(b"d3:ovpd7:project8:vantorra7:version5:1.2.3ee")
        state_file = os.path.join(workdir, "ovservice.json")
        service = subprocess.Popen([sys.executable, os.path.join(HERE, "ovservice.py"), "--state", state_file,
                                    "--certs", os.path.join(workdir, "certs"), "--files", files,
                                    "--idle", "120", "--timeout", "300"], preexec_fn=dies_with_us())
        deadline = time.monotonic() + 30
        while not os.path.exists(state_file):
            if time.monotonic() > deadline or service.poll() is not None:
                print("the stand-in did not start")
                return 1
            time.sleep(0.1)
        with open(state_file) as f:
            state = json.load(f)
        url = f"https://127.0.0.2:{state['https_port']}/files/vantorra.ovp"
        control(state, "item", {"proj": "vantorra", "tag": "", "file": "vantorra.ovp", "urls": [url],
                                "version": "1.2.4"})
        log = os.path.join(workdir, "session.log")
        secrets_file = os.path.join(workdir, "secrets.txt")
        result = subprocess.run([args.tool, "--port", str(state["https_port"]), "--control", str(state["http_port"]),
                                 "--ca", state["ca"], "--folder", game, "--log", log, "--secrets", secrets_file],
                                timeout=240)
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        with open(secrets_file) as f:
            secrets = [line.strip() for line in f if len(line.strip()) >= 6]
        machine_id = read_machine_id()
        if machine_id:
            secrets.append(machine_id)
        leaked = [s for s in secrets if s in text]
        print(f"log: {len(text.splitlines())} lines, {len(secrets)} secrets looked for, "
              f"{len(leaked)} found")
        for s in leaked:
            print(f"  secret {s[:3]}... is in the log")
        return 0 if result.returncode == 0 and not leaked and secrets else 1
    finally:
        if service:
            stop_tree(service)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
