# The measurements of compare.sh; see there.
import os
import shutil
import subprocess
import sys
import hashlib
import json
import tempfile
import time

import libtorrent as lt

from game_compare import game_sections
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchrow import row  # noqa: E402

tool, quick = sys.argv[1], sys.argv[2] == "1"
files = 2000 if quick else 100000
patterns = 50 if quick else 1000
tree_mb = 64 if quick else int(os.environ.get("OVD_BENCH_TREE_MB", "2048"))
purify_files = 5000 if quick else 200000
rounds = 2 if quick else 5


def description(path):
    entries = []
    for i in range(files):
        folder = "data%02d/sub%03d" % (i % 37, i % 211)
        entries.append({b"length": 1000 + i, b"mtime": 1600000000 + i,
                        b"path": [p.encode() for p in folder.split("/")] + [b"file%06d.%s" % (i, [b"bin", b"dds", b"txt", b"exe"][i % 4])],
                        b"sha1": bytes([i % 256]) * 20})
    total = sum(e[b"length"] for e in entries)
    piece = 1 << 20
    tags = {}
    for p in range(patterns):
        name = b"pack_p%d" % (p % 40) if p % 3 == 0 else b"tag%d" % (p % 97)
        pattern = b"data%02d/sub%03d/*.dds" % (p % 37, p % 211) if p % 5 == 0 else \
            b"file%06d.%s" % (p * 97 % files, [b"bin", b"dds", b"txt", b"exe"][p * 97 % files % 4])
        tags.setdefault(name, {b"": []})[b""].append(pattern)
    doc = {b"info": {b"name": b"game", b"piece length": piece, b"files": entries,
                     b"pieces": b"P" * (20 * ((total + piece - 1) // piece))},
           b"ovp": {b"ovp_version": 2, b"project": b"game", b"version": b"1", b"tags": tags}}
    with open(path, "wb") as f:
        f.write(lt.bencode(doc))


def best_python_parse(path):
    best = 1e9
    for _ in range(rounds):
        start = time.perf_counter()
        # The default limits refuse a description of this size.
        lt.torrent_info(path, {"max_buffer_size": 1 << 28, "max_decode_tokens": 1 << 27, "max_pieces": 1 << 22})
        best = min(best, time.perf_counter() - start)
    return best


def make_tree(root):
    names = []
    size = 8 << 20
    block = os.urandom(1 << 20)
    for i in range(max(1, tree_mb // 8)):
        path = os.path.join(root, "pak%02d" % (i % 16), "entry%04d.dat" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for k in range(size >> 20):
                f.write(block[k:] + block[:k])
        names.append(path)
    return names


def drop_pages(names):
    for n in names:
        fd = os.open(n, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def figure(args):
    # The first word the tool prints; None when it printed none.
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    try:
        return float(out[0])
    except (IndexError, ValueError):
        return None


def parse_section(work):
    ovp = os.path.join(work, "big.ovp")
    description(ovp)
    ours = figure([tool, "parse", ovp, str(rounds)])
    if ours is None:
        print("   ovd_bench_tool printed no figures")
        sys.exit(0)
    peer = best_python_parse(ovp)
    print("   parse of %d files, %d patterns: ovd_load_ovp_file %.3f s, python3-libtorrent torrent_info %.3f s, "
          "ratio %.2f" % (files, patterns, ours, peer, peer / ours))
    row("download engine: read of a %d-file description" % files, ours, "python3-libtorrent torrent_info", peer)


def tree_section(work):
    names = make_tree(os.path.join(work, "tree"))
    listing = os.path.join(work, "list")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    for label, cold in (("cold", True), ("warm", False)):
        if cold:
            drop_pages(names)
        ours = figure([tool, "crc", listing])
        if cold:
            drop_pages(names)
        peer = timed(["sha1sum"] + names)
        print("   %s CRC-32 check of %d MiB in %d files: engine %.3f s, sha1sum %.3f s, ratio %.2f" % (
            label, tree_mb, len(names), ours, peer, peer / ours))
        row("download engine: %s CRC-32 check of %d MiB in %d files" % (label, tree_mb, len(names)), ours, "sha1sum",
            peer, 1.0)

    # The download's full verify of the same tree, piece by piece as its
    # torrent lays it out, against sha1sum over the files.
    fs = lt.file_storage()
    lt.add_files(fs, os.path.join(work, "tree"))
    made = lt.create_torrent(fs, 1 << 20, flags=lt.create_torrent.v1_only)
    lt.set_piece_hashes(made, work)
    torrent = os.path.join(work, "tree.torrent")
    with open(torrent, "wb") as f:
        f.write(lt.bencode(made.generate()))
    for label, cold in (("cold", True), ("warm", False)):
        if cold:
            drop_pages(names)
        ours = figure([tool, "verify", torrent, os.path.join(work, "tree")])
        if cold:
            drop_pages(names)
        peer = timed(["sha1sum"] + names)
        print("   %s full verify of %d MiB in %d files: engine %.3f s, sha1sum %.3f s, ratio %.2f" % (
            label, tree_mb, len(names), ours, peer, peer / ours))
        row("download engine: %s full verify of %d MiB in %d files" % (label, tree_mb, len(names)), ours, "sha1sum",
            peer, 1.0)

    # A download of that tree from an nginx web seed against curl fetching
    # the same files over one connection; both write every file. The two
    # alternate, each round into empty folders, and the best of each counts.
    info = lt.bdecode(open(torrent, "rb").read())
    for entry in info[b"info"][b"files"]:
        path = os.path.join(work, "tree", *[p.decode() for p in entry[b"path"]])
        with open(path, "rb") as f:
            entry[b"sha1"] = hashlib.sha1(f.read()).digest()
        entry[b"mtime"] = int(os.stat(path).st_mtime)
    info[b"ovp"] = {b"ovp_version": 2, b"project": b"proj", b"version": b"1", b"tags": {}}
    game = os.path.join(work, "game")
    web = os.path.join(work, "web")
    os.makedirs(os.path.join(web, "proj"))
    os.symlink(work, os.path.join(web, "proj", "1"))
    state = os.path.join(work, "nginx.json")
    server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "tools", "testnet", "nginx.py"), "--root", web, "--state", state, "--timeout", "900"],
                              stdout=subprocess.DEVNULL)
    try:
        for _ in range(300):
            if os.path.exists(state) and os.path.getsize(state):
                break
            time.sleep(0.1)
        base = "http://127.0.0.1:%d/" % json.load(open(state))["http_port"]
        store = os.path.join(work, "store")
        args = ["curl", "-s", "--create-dirs"]
        for n in names:
            relative = os.path.relpath(n, work)
            args += ["-o", os.path.join(work, "curl", relative), base + "proj/1/" + relative]
        ours = peer = 1e9
        for _ in range(rounds):
            for folder in (game, store, os.path.join(work, "curl")):
                shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(game)
            with open(os.path.join(game, "game.ovp"), "wb") as f:
                f.write(lt.bencode(info))
            ours = min(ours, figure([tool, "download", game, base, store]))
            peer = min(peer, timed(args))
        print("   download of %d MiB in %d files from an nginx web seed, best of %d: engine %.3f s, curl %.3f s, "
              "ratio %.2f (load %.1f)" % (tree_mb, len(names), rounds, ours, peer, peer / ours, os.getloadavg()[0]))
        row("download engine: %d MiB in %d files from a web seed" % (tree_mb, len(names)), ours, "curl", peer)
    finally:
        server.terminate()
        server.wait()

def purify_tree(root):
    # Listed files in nested folders, one stray in a hundred beside them; the
    # description lists them folder by folder, as the packager walks them.
    listed, strays = [], []
    for i in range(purify_files):
        rel = "data%02d/sub%03d/file%06d.bin" % (i % 37, i % 211, i)
        listed.append(rel)
        if i % 100 == 0:
            strays.append("data%02d/sub%03d/stray%06d.tmp" % (i % 37, i % 211, i))
    listed.sort(key=lambda rel: rel.split("/"))
    for rel in listed + strays:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x")
    doc = {b"info": {b"name": b"game", b"piece length": 1 << 20, b"pieces": b"P" * 20,
                     b"files": [{b"length": 1, b"mtime": 1600000000, b"path": [p.encode() for p in rel.split("/")],
                                 b"sha1": b"\x11" * 20} for rel in listed]},
           b"ovp": {b"ovp_version": 2, b"project": b"game", b"version": b"1", b"tags": {}}}
    with open(os.path.join(root, "game.ovp"), "wb") as f:
        f.write(lt.bencode(doc))
    return listed, strays


def plant(root, rels):
    for rel in rels:
        with open(os.path.join(root, rel), "wb") as f:
            f.write(b"x")


def purify_section(work):
    root = os.path.join(work, "game")
    listed, strays = purify_tree(root)
    keep = os.path.join(work, "keep")
    with open(keep, "w") as f:
        f.write("\n".join(sorted([os.path.join(root, r) for r in listed] + [os.path.join(root, "game.ovp")])) + "\n")
    script = ("find %s -type f | LC_ALL=C sort | LC_ALL=C comm -23 - %s | xargs -r -d '\\n' rm -f" % (root, keep))
    ours, peer = 1e9, 1e9
    for _ in range(rounds):
        out = subprocess.run([tool, "purify", root, "game"], capture_output=True, text=True, check=True).stdout.split()
        ours, removed = min(ours, float(out[0])), int(out[1])
        plant(root, strays)
        start = time.perf_counter()
        subprocess.run(["bash", "-c", "export LC_ALL=C; " + script], check=True)
        peer = min(peer, time.perf_counter() - start)
        left = sum(os.path.exists(os.path.join(root, r)) for r in strays)
        plant(root, strays)
    print("   purify of %d files with %d strays: engine %.3f s (%d removed), find|sort|comm|rm %.3f s (%d left), "
          "ratio %.2f" % (len(listed), len(strays), ours, removed, peer, left, peer / ours))
    row("download engine: purify of %d files with %d strays" % (len(listed), len(strays)), ours,
        "find|sort|comm|rm", peer)


def unzip_archive(path):
    # Entries of 64 KiB to 8 MiB, half of each random and half text, so that
    # the inflation does real work, as with the packs of a game.
    import zipfile
    text = b"".join(b"record %08d: position, rotation, material\n" % i for i in range(1 << 15))
    size, i = 0, 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        while size < tree_mb << 20:
            length = 64 << 10 << (i % 8)
            half = length // 2
            body = os.urandom(half) + (text * (half // len(text) + 1))[:length - half]
            z.writestr("pack%02d/entry%05d.bin" % (i % 13, i), body)
            size += length
            i += 1
    return size, i


def unzip_section(work):
    # An unpack over a target that already holds every entry, as after a
    # repeated install: the engine compares before it writes; unzip -o
    # rewrites each file.
    # The engine unpacks an archive beside itself.
    target = os.path.join(work, "unpacked")
    os.makedirs(target)
    archive = os.path.join(target, "pack.zip")
    size, count = unzip_archive(archive)
    subprocess.run(["unzip", "-q", "-o", archive, "-d", target], check=True)
    ours, peer, written = 1e9, 1e9, None
    for _ in range(rounds):
        out = subprocess.run([tool, "unpack", archive], capture_output=True, text=True, check=True).stdout.split()
        ours, written = min(ours, float(out[0])), int(out[1])
        peer = min(peer, timed(["unzip", "-q", "-o", archive, "-d", target]))
    print("   unpack of %d MiB in %d entries onto an unchanged target: engine %.3f s (%d bytes written), unzip -o %.3f s, "
          "ratio %.2f" % (size >> 20, count, ours, written, peer, peer / ours))
    row("download engine: unpack of %d MiB onto an unchanged target" % (size >> 20), ours, "unzip -o", peer)


# OVD_BENCH_ONLY: a comma-separated choice of the sections (default: all).
SECTIONS = {"parse": parse_section, "tree": tree_section, "purify": purify_section, "unzip": unzip_section,
            "game": lambda work: game_sections(tool, quick, work, rounds)}
for name in os.environ.get("OVD_BENCH_ONLY", ",".join(SECTIONS)).split(","):
    with tempfile.TemporaryDirectory(dir=os.environ.get("OVD_BENCH_DIR")) as work:
        SECTIONS[name](work)
