#!/usr/bin/env python3
"""Runs the host's scripts that need its switches and servers of their own
(a second VM with a native sender; HTTPS, a large download, a dying server)
and compares each whole output with the expected one beside the script.

usage: run_host_modes.py HOST
"""
import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "testnet"))
import nginx  # noqa: E402
from service_life import dies_with_us, stop_on_sigterm, stop_tree  # noqa: E402

HTTP_TEST_SERVER = os.path.join(ROOT, "prog", "gameLibs", "asyncHTTPClient", "tests", "http_test_server.py")
BIG_FILE_SIZE = 64 << 20


def run(host, args, script):
    run = subprocess.run([host, *args[0], os.path.join(HERE, script), *args[1]], capture_output=True, timeout=120)
    actual = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        actual += f"<exit status {run.returncode}>\n"
    # The HTTP client logs every request to the engine log (stderr here);
    # only sanitizer reports and fatal errors fail the run.
    for line in run.stderr.decode("utf-8", "replace").splitlines():
        if any(mark in line for mark in ("Sanitizer", "runtime error:", "[F]", "FATAL")):
            actual += f"<stderr: {line}>\n"
            break
    with open(os.path.join(HERE, os.path.splitext(script)[0] + ".out"), encoding="utf-8") as f:
        expected = f.read()
    if actual != expected:
        print(f"FAIL {script}:\n--- expected\n{expected}--- got\n{actual}")
        return False
    return True


def two_vms(host):
    return run(host, (["--peer", "two_vms_peer.nut", "--native-sender", "50"], []), "two_vms_and_a_thread.nut")


def http_requests(host):
    with tempfile.TemporaryDirectory(prefix="kv-host-http-") as tmp:
        certs, root, out = (os.path.join(tmp, d) for d in ("certs", "root", "out"))
        for d in (certs, root, out):
            os.mkdir(d)
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "testnet", "testca.py"), certs], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(root, "data.json"), "w") as f:
            f.write('{"ok":true,"n":42}')
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.write(os.urandom(BIG_FILE_SIZE))
        server = subprocess.Popen([sys.executable, HTTP_TEST_SERVER, HERE], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, preexec_fn=dies_with_us())
        try:
            port = server.stdout.readline().decode().strip()
            with nginx.Nginx(root, certs=certs) as web:
                target = os.path.join(out, "big.bin")
                ok = run(host, (["--async", "--ca-bundle", os.path.join(certs, "ca.pem")],
                                [web.https_url("/data.json"), web.https_url("/big.bin"), str(BIG_FILE_SIZE), target,
                                 f"http://127.0.0.1:{port}/slow", f"http://127.0.0.1:{port}/die"]),
                         "http_requests.nut")
                if ok and not filecmp.cmp(target, os.path.join(root, "big.bin"), shallow=False):
                    print("FAIL http_requests.nut: the downloaded file differs from the served one")
                    ok = False
                if os.listdir(out) != ["big.bin"]:
                    print(f"FAIL http_requests.nut: download folder holds {os.listdir(out)}")
                    ok = False
                return ok
        finally:
            # Closing its input ends the server; a SIGTERM follows when it does not.
            server.stdin.close()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop_tree(server)


def main():
    stop_on_sigterm()
    host = sys.argv[1]
    results = [case(host) for case in (two_vms, http_requests)]
    print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
