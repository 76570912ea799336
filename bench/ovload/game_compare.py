# The web-seed game sections of compare.py: a game of 300 files with UTF-8
# names and pad files (128 MiB; --quick 32 MiB) on a private nginx, fetched
# by the engine and by aria2c from the same torrent in the same run, and the
# update of the installed first version to a second one (three 256 KiB
# patches of the largest pack, a tail appended to a file, five small files
# rewritten, one added) against aria2c --check-integrity over the same
# folder. aria2c knows no pad files: the web seed serves them as zero-filled
# files, and aria2c fetches and writes them beside the game. Figures: times
# as ours/aria2c (below 1: the engine is faster) and the bytes nginx sent to
# each, ours/aria2c. OVD_BENCH_PIECE sets the piece length (default 16 KiB).
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

import libtorrent as lt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testnet"))
from nginx import Nginx  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchrow import row  # noqa: E402

FOLDERS = ["данные", "音声", "Ölmalerei", "textures", "ψυχή"]
FILES = 300
PIECE = int(os.environ.get("OVD_BENCH_PIECE", "16384"))
BIG = "паки/основной.pak"
PATCH = 256 << 10


def version_files(total):
    """name -> bytes of the first version: one pack of a third of the game,
    the rest in files of random sizes, from a seeded generator."""
    rng = random.Random(47)
    sizes = [rng.randint(1, 4096) for _ in range(FILES - 1)]
    rest = total - total // 3
    sizes = [max(1, s * rest // sum(sizes)) for s in sizes]
    files = {BIG: rng.randbytes(total // 3)}
    for i, size in enumerate(sizes):
        files["%s/файл_%03d.bin" % (FOLDERS[i % len(FOLDERS)], i)] = rng.randbytes(size)
    return files


def second_version(files):
    rng = random.Random(48)
    changed = dict(files)
    big = bytearray(files[BIG])
    for k in range(3):
        at = (k + 1) * len(big) // 4
        big[at:at + PATCH] = rng.randbytes(PATCH)
    changed[BIG] = bytes(big)
    names = sorted(n for n in files if n != BIG)
    changed[names[7]] = files[names[7]] + rng.randbytes(1 << 20)
    for name in names[20:25]:
        changed[name] = rng.randbytes(len(files[name]))
    changed["%s/новый.bin" % FOLDERS[0]] = rng.randbytes(2 << 20)
    return changed


def publish(root, files, previous=None, previous_root=None, piece=PIECE):
    """The version under root/game (unchanged files copied from the previous
    one with their times), its zero-filled pad files, and root/game.ovp, in
    pieces of `piece` bytes."""
    game = os.path.join(root, "game")
    for name, data in files.items():
        path = os.path.join(game, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if previous and previous.get(name) == data:
            shutil.copy2(os.path.join(previous_root, "game", name), path)
        else:
            with open(path, "wb") as f:
                f.write(data)
    fs = lt.file_storage()
    lt.add_files(fs, game)
    made = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only | lt.create_torrent.canonical_files_no_tail_padding)
    lt.set_piece_hashes(made, root)
    torrent = made.generate()
    for entry in torrent[b"info"][b"files"]:
        path = os.path.join(game, *[p.decode() for p in entry[b"path"]])
        if entry.get(b"attr") == b"p":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"\0" * entry[b"length"])
            continue
        with open(path, "rb") as f:
            entry[b"sha1"] = hashlib.sha1(f.read()).digest()
        entry[b"mtime"] = int(os.stat(path).st_mtime)
    torrent[b"ovp"] = {b"ovp_version": 2, b"project": b"proj", b"version": os.path.basename(root).encode(), b"tags": {}}
    with open(os.path.join(root, "game.ovp"), "wb") as f:
        f.write(lt.bencode(torrent))


class Server:
    """nginx serving <web>/proj/<version> and the bytes it has sent."""

    def __init__(self, web):
        self.nginx = Nginx(web).start()
        self.log = os.path.join(self.nginx.prefix, "access.log")
        self.mark = 0

    def url(self):
        return self.nginx.http_url("/")

    def sent_since_mark(self):
        total = 0
        with open(self.log, "rb") as f:
            f.seek(self.mark)
            for line in f:
                m = re.search(rb'" (\d{3}) (\d+) "', line)
                total += int(m.group(2)) if m else 0
            self.mark = f.tell()
        return total


def engine(tool, command, folder, url, store):
    start = time.perf_counter()
    out = subprocess.run([tool, command, folder, url, store], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError("ovd_bench_tool %s failed: %s" % (command, out.stderr[-2000:]))
    return time.perf_counter() - start


def aria2(ovp, folder, url, check):
    ports = [str(random.randint(20000, 60000)) for _ in range(2)]
    args = ["aria2c", "-d", folder, "--interface=127.0.0.1", "--enable-dht=false", "--enable-dht6=false",
            "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--listen-port=" + ports[0],
            "--dht-listen-port=" + ports[1], "--seed-time=0", "--summary-interval=0", "--console-log-level=error",
            "--download-result=hide", "--file-allocation=none", "--check-integrity=" + ("true" if check else "false"),
            "-T", ovp, url]
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, timeout=600)
    return time.perf_counter() - start


def install(source_root, target):
    """A copy of the published version as an installed game: its files with
    their times, no pad files."""
    shutil.copytree(os.path.join(source_root, "game"), target, copy_function=shutil.copy2,
                    ignore=shutil.ignore_patterns(".pad"))


def game_sections(tool, quick, work, rounds):
    total = (32 if quick else 128) << 20
    web = os.path.join(work, "web")
    v1_root, v2_root = os.path.join(web, "proj", "1"), os.path.join(web, "proj", "2")
    v1 = version_files(total)
    publish(v1_root, v1)
    v2 = second_version(v1)
    publish(v2_root, v2, v1, v1_root)
    server = Server(web)
    try:
        url = server.url()
        seeds = {"1": url + "proj/1/", "2": url + "proj/2/"}
        ours = peer = 1e9
        ours_bytes = peer_bytes = 0
        for _ in range(rounds):
            for name in ("game", "store", "aria2"):
                shutil.rmtree(os.path.join(work, name), ignore_errors=True)
            os.makedirs(os.path.join(work, "game"))
            shutil.copy(os.path.join(v1_root, "game.ovp"), os.path.join(work, "game"))
            server.sent_since_mark()
            ours = min(ours, engine(tool, "download", os.path.join(work, "game"), url, os.path.join(work, "store")))
            ours_bytes = server.sent_since_mark()
            peer = min(peer, aria2(os.path.join(v1_root, "game.ovp"), os.path.join(work, "aria2"), seeds["1"], False))
            peer_bytes = server.sent_since_mark()
        print("   download of %d MiB in %d files (pieces of %d KiB) from an nginx web seed, best of %d: engine %.3f s, "
              "aria2c %.3f s, ratio ours/aria2c %.2f; bytes sent %d vs %d (aria2c fetches the pad files too)" % (
                  total >> 20, FILES, PIECE >> 10, rounds, ours, peer, ours / peer, ours_bytes, peer_bytes))
        row("download engine: %d-file game from a web seed" % FILES, ours, "aria2c", peer)

        # The update, each from the installed first version.
        ours_game, peer_game = os.path.join(work, "upd_game"), os.path.join(work, "upd_aria2")
        for folder in (ours_game, peer_game):
            shutil.rmtree(folder, ignore_errors=True)
        install(v1_root, ours_game)
        shutil.copy(os.path.join(v1_root, "game.ovp"), os.path.join(ours_game, "game_old.ovp"))
        shutil.copy(os.path.join(v2_root, "game.ovp"), os.path.join(ours_game, "game.ovp"))
        shutil.copytree(os.path.join(v1_root, "game"), os.path.join(peer_game, "game"), copy_function=shutil.copy2)
        changed = sum(len(v2[n]) for n in v2 if v1.get(n) != v2[n])
        server.sent_since_mark()
        ours = engine(tool, "update", ours_game, url, os.path.join(work, "store"))
        ours_bytes = server.sent_since_mark()
        peer = aria2(os.path.join(v2_root, "game.ovp"), peer_game, seeds["2"], True)
        peer_bytes = server.sent_since_mark()
        print("   update 1 -> 2 (%d bytes in the changed files): engine fetched %d bytes in %.3f s, aria2c --check-integrity "
              "%d bytes in %.3f s; bytes ours/aria2c %.2f" % (changed, ours_bytes, ours, peer_bytes, peer,
                                                               ours_bytes / max(peer_bytes, 1)))
        row("download engine: game update 1 -> 2", ours, "aria2c --check-integrity", peer)
        row("download engine: bytes fetched by the game update", ours_bytes, "aria2c --check-integrity",
            max(peer_bytes, 1), unit="B")
    finally:
        server.nginx.stop()
