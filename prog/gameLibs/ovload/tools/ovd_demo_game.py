# What the engine demos share to publish a game: its files and archive on
# disk, a signing key pair, and the signed description of the folder.
import hashlib
import os
import subprocess

import libtorrent as lt

# The time of every archive entry, in the archive and where it is unpacked.
ENTRY_TIME = 1500000000


def bencoded_string(b):
    return str(len(b)).encode() + b":" + b


def make_keys(work):
    """A new RSA key pair in the work folder: (private key.pem, public pub.pem)."""
    key = os.path.join(work, "key.pem")
    pub = os.path.join(work, "pub.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                   capture_output=True, check=True)
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], capture_output=True, check=True)
    return key, pub


def write_entries(folder, entries):
    """The archive's entries as files under the folder, as unpacked."""
    for name, data in entries.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (ENTRY_TIME, ENTRY_TIME))


def write_game(root, files, entries, stage):
    """The game's files (name -> bytes) under root, each with its own time,
    and res.zip made with zip from the entries written under stage."""
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1600000000 + i * 100, 1600000000 + i * 100))
    write_entries(stage, entries)
    archive = os.path.abspath(os.path.join(root, "res.zip"))
    subprocess.run(["zip", "-q", "-X", "-r", archive] + sorted(entries), cwd=stage, check=True)
    os.utime(archive, (1600009000, 1600009000))


def describe(root, piece, ovp, key, entries=None, archive="res.zip"):
    """The signed description of the folder: a v1 torrent with every file's
    SHA-1 and the `ovp` dictionary; with `entries`, `archive` lists them."""
    fs = lt.file_storage()
    lt.add_files(fs, root)
    ct = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only |
                           lt.create_torrent.canonical_files_no_tail_padding | lt.create_torrent.modification_time)
    lt.set_piece_hashes(ct, os.path.dirname(root))
    for i in range(fs.num_files()):
        if not fs.file_flags(i) & lt.file_storage.flag_pad_file:
            with open(os.path.join(os.path.dirname(root), fs.file_path(i)), "rb") as f:
                ct.set_file_hash(i, hashlib.sha1(f.read()).digest())
    t = ct.generate()
    if entries is not None:
        for entry in t[b"info"][b"files"]:
            if entry.get(b"path") == [archive.encode()]:
                entry[b"zip"] = sum(len(d) for d in entries.values())
                entry[b"zipp"] = [n.encode() for n in sorted(entries)]
    t[b"ovp"] = ovp
    data = lt.bencode(t)
    sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=data, capture_output=True,
                         check=True).stdout
    return data[:-1] + bencoded_string(b"sign") + bencoded_string(sig) + b"e"
