#!/usr/bin/env python3
"""Reads a generated demo game back with readers of its own: libtorrent for
the descriptions (every piece hash against the files, laid out with their
pads), transmission-show (the job's seeder reads them too), openssl for
the maker's signature, sha1sum for the lists, and the game program itself
for the version it prints.

    check_demogame.py --out DIR --key PEM [--project NAME]

Prints one line per finding and exits 1 when any check failed.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile

import libtorrent as lt

# What each version changes against the one before it (the generator's
# contract, which the job's "only changed files fetched" check relies on).
CHANGES = {
    "2": {"changed": {"bin.zip", "data/chunk01.dat", "hd/tex01.dds"}, "added": {"data/added.dat"},
          "removed": {"data/chunk02.dat"}},
    "3": {"changed": {"bin.zip", "data/chunk00.dat"}, "added": set(), "removed": set()},
}

failures = []


def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


def unsigned(document):
    """The document with its "4:sign" entry cut out, and the signature."""
    at = document.rfind(b"4:sign")
    if at < 0:
        return document, b""
    colon = document.index(b":", at + 6)
    length = int(document[at + 6:colon])
    return document[:at] + document[colon + 1 + length:], document[colon + 1:colon + 1 + length]


def verify_signature(document, key):
    data, signature = unsigned(document)
    with tempfile.TemporaryDirectory() as tmp:
        public = os.path.join(tmp, "public.pem")
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", public], check=True)
        with open(os.path.join(tmp, "signature"), "wb") as f:
            f.write(signature)
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature",
                                 os.path.join(tmp, "signature")], input=data, capture_output=True)
    return bool(signature) and result.returncode == 0


def torrent_files(info):
    """{path under the root folder: (size, sha1 hex or None for pads)}"""
    files = {}
    for entry in info[b"files"]:
        path = "/".join(p.decode() for p in entry[b"path"])
        pad = b"p" in entry.get(b"attr", b"")
        files[path] = (entry[b"length"], None if pad else entry[b"sha1"].hex())
    return files


def pieces_match(ti, root):
    """Every piece hash of `ti` against the files under `root`."""
    storage = ti.files()
    blob = hashlib.sha1()
    piece, filled, bad = 0, 0, 0
    length = ti.piece_length()
    for i in range(storage.num_files()):
        size = storage.file_size(i)
        if storage.file_flags(i) & lt.file_storage.flag_pad_file:
            chunks = [bytes(size)]
        else:
            with open(os.path.join(root, storage.file_path(i)), "rb") as f:
                chunks = [f.read()]
        data = chunks[0]
        at = 0
        while at < len(data):
            take = min(length - filled, len(data) - at)
            blob.update(data[at:at + take])
            filled += take
            at += take
            if filled == length:
                bad += blob.digest() != ti.hash_for_piece(piece)
                piece, filled, blob = piece + 1, 0, hashlib.sha1()
    if filled:
        bad += blob.digest() != ti.hash_for_piece(piece)
        piece += 1
    return bad == 0 and piece == ti.num_pieces()


def check_version(out, project, version, key):
    folder = os.path.join(out, f"v{version}")
    with open(os.path.join(folder, f"{project}.ovp"), "rb") as f:
        document = f.read()
    check(verify_signature(document, key), f"v{version}: the description's signature verifies")
    middle = len(document) // 2
    tampered = document[:middle] + bytes([document[middle] ^ 1]) + document[middle + 1:]
    check(not verify_signature(tampered, key), f"v{version}: a description changed in one bit does not verify")
    # The seeder of the job reads it too (it refuses, say, an empty key).
    shown = subprocess.run(["transmission-show", os.path.join(folder, f"{project}.ovp")], capture_output=True, text=True)
    check(shown.returncode == 0 and f"Name: {project}" in shown.stdout, f"v{version}: transmission-show reads it")
    ti = lt.torrent_info(lt.bdecode(document))
    check(ti.name() == project, f"v{version}: libtorrent reads the torrent of {ti.name()}")
    check(pieces_match(ti, folder), f"v{version}: every one of {ti.num_pieces()} piece hashes matches the files")
    root = lt.bdecode(document)
    ovp = root[b"ovp"]
    check(ovp[b"project"] == project.encode() and ovp[b"version"] == version.encode()
          and ovp[b"ovp_version"] == 2, f"v{version}: the description names {project} version {version}")
    described = {p: v for p, v in torrent_files(root[b"info"]).items() if v[1]}
    listed = {}
    with open(os.path.join(folder, "sha1sums.txt")) as f:
        for line in f:
            digest, path = line.rstrip("\n").split("  ", 1)
            listed[path] = digest
    check(all(listed.get(p) == v[1] for p, v in described.items()),
          f"v{version}: the description's SHA-1s equal the list's")
    with tempfile.TemporaryDirectory() as game:
        subprocess.run(["cp", "-a", os.path.join(folder, project, "."), game], check=True)
        with zipfile.ZipFile(os.path.join(game, "bin.zip")) as z:
            z.extractall(game)
        os.chmod(os.path.join(game, "bin/demogame"), 0o755)
        check(set(listed) == set(described) | {"bin/demogame"},
              f"v{version}: the list holds the described files and the unpacked program")
        result = subprocess.run(["sha1sum", "--quiet", "-c", os.path.join(folder, "sha1sums.txt")], cwd=game,
                                capture_output=True, text=True)
        check(result.returncode == 0, f"v{version}: sha1sum -c of the list passes {result.stdout}")
        printed = subprocess.run([os.path.join(game, "bin/demogame")], capture_output=True, text=True)
        check(printed.stdout.strip() == f"demogame version {version}",
              f"v{version}: the program prints {printed.stdout.strip()!r}")
    return described


def main():
    parser = argparse.ArgumentParser(description="reads a generated demo game back")
    parser.add_argument("--out", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--project", default="demogame")
    args = parser.parse_args()
    previous = None
    for version in ("1", "2", "3"):
        described = check_version(args.out, args.project, version, args.key)
        if previous is not None:
            want = CHANGES[version]
            changed = {p for p in set(described) & set(previous) if described[p] != previous[p]}
            check(changed == want["changed"] and set(described) - set(previous) == want["added"]
                  and set(previous) - set(described) == want["removed"],
                  f"v{version}: changes {sorted(changed)}, adds {sorted(set(described) - set(previous))}, "
                  f"removes {sorted(set(previous) - set(described))}")
        previous = described
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
