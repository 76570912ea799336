#!/usr/bin/env python3
"""Makes the certificates the network tests use: a test CA, a server
certificate for every loopback "host" the tests run on, and a second CA with a
server certificate of its own (a client that trusts only the first CA must
refuse it).

    testca.py OUTDIR

writes ca.pem, server.pem, server.key, other-ca.pem, other-server.pem and
other-server.key into OUTDIR. Keys are made fresh on each call; nothing is
kept in the repository.
"""
import os
import subprocess
import sys

from service_life import dies_with_us

# libcurl takes a wildcard only with two labels after it, so names the
# client must verify live under "*.lan.ovtest".
SERVER_NAMES = ["localhost", "ovtest", "*.ovtest", "*.lan.ovtest"]
SERVER_ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"]


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=dies_with_us())


def _make_ca(outdir, name, subject):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-days", "2", "-subj", subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-keyout", f"{name}.key", "-out", f"{name}.pem", cwd=outdir)


def _make_server(outdir, ca, name):
    alt = ",".join([f"DNS:{n}" for n in SERVER_NAMES] +
                   [f"IP:{a}" for a in SERVER_ADDRESSES])
    ext = os.path.join(outdir, f"{name}.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName={alt}\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-subj", "/CN=localhost", "-keyout", f"{name}.key",
             "-out", f"{name}.csr", cwd=outdir)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem",
             "-CAkey", f"{ca}.key", "-CAcreateserial", "-days", "2",
             "-sha256", "-extfile", ext, "-out", f"{name}.pem", cwd=outdir)
    for leftover in (f"{name}.csr", f"{name}.ext"):
        os.remove(os.path.join(outdir, leftover))


def make_test_ca(outdir):
    """Writes the certificate set into outdir and returns its paths."""
    os.makedirs(outdir, exist_ok=True)
    _make_ca(outdir, "ca", "/CN=Launcher Test CA")
    _make_server(outdir, "ca", "server")
    _make_ca(outdir, "other-ca", "/CN=Launcher Other Test CA")
    _make_server(outdir, "other-ca", "other-server")
    def path(file_name):
        return os.path.join(outdir, file_name)
    return {"ca": path("ca.pem"), "server": path("server.pem"), "server-key": path("server.key"),
            "other-ca": path("other-ca.pem"), "other-server": path("other-server.pem"),
            "other-server-key": path("other-server.key")}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: testca.py OUTDIR")
    for name, path in make_test_ca(sys.argv[1]).items():
        print(f"{name} {path}")
