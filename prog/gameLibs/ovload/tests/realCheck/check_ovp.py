# The comparisons of check_ovp.sh; see there.
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

import libtorrent as lt

tool = sys.argv[1]
faults = []
checks = 0


def expect(ok, text):
    global checks
    checks += 1
    if not ok:
        faults.append(text)
        print("DIFFERENT: " + text)


def run(args):
    return subprocess.run(args, capture_output=True, check=False)


def s(b):
    return str(len(b)).encode() + b":" + b


def make_tree(root):
    files = {"game.exe": 70000, "data/a.bin": 1, "data/b.bin": 40000,
             "data/deep/c.txt": 16385, "hd/tex.dds": 33000, "caf\u00e9/n.txt": 7}
    for i, (name, size) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bytes((i * 31 + k) % 251 for k in range(size)))
        os.utime(path, (1600000000 + i * 1000, 1600000000 + i * 1000))
    return files


def ours(path):
    out = run([tool, "parse", path])
    if out.returncode != 0:
        return None
    return json.loads(out.stdout)


def lt_view(path):
    ti = lt.torrent_info(path)
    fs = ti.files()
    with open(path, "rb") as f:
        listed = lt.bdecode(f.read())[b"info"].get(b"files", [])
    files = []
    for i in range(fs.num_files()):
        if fs.file_flags(i) & lt.file_storage.flag_pad_file:
            continue
        p = fs.file_path(i).replace("\\", "/")
        mtime = listed[i].get(b"mtime", 0) if i < len(listed) else 0
        files.append({"path": p.split("/", 1)[1], "length": fs.file_size(i), "mtime": mtime,
                      "hash": str(fs.hash(i))})
    return str(ti.info_hashes().v1), files


def transmission_view(path):
    out = run(["transmission-show", path]).stdout.decode(errors="replace")
    h = re.search(r"^\s*Hash(?: v1)?:\s*([0-9a-f]{40})", out, re.M)
    names = [m.group(1) for m in re.finditer(r"^\s+(\S.*?) \([0-9.]+ [kMG]?B\)$", out, re.M)]
    return h.group(1) if h else "(none)", sorted(n.split("/", 1)[1] for n in names if "/.pad/" not in "/" + n)


def aria2_view(path):
    out = run(["aria2c", "-S", path]).stdout.decode(errors="replace")
    h = re.search(r"^Info Hash:\s*([0-9a-f]{40})", out, re.M)
    names = [m.group(1) for m in re.finditer(r"^\s*\d+\|\./(.+)$", out, re.M)]
    return h.group(1) if h else "(none)", sorted(n.split("/", 1)[1] for n in names if "/.pad/" not in "/" + n)


def compare_readers(label, path, mine, with_digests):
    lt_hash, lt_files = lt_view(path)
    expect(mine is not None, label + ": our reader refused it")
    if mine is None:
        return
    expect(mine["infohash"] == lt_hash, "%s: info-hash %s, libtorrent %s" % (label, mine["infohash"], lt_hash))
    keys = ("path", "length", "mtime", "hash") if with_digests else ("path", "length")
    got = [{k: f[k] for k in keys} for f in mine["files"]]
    want = [{k: f[k] for k in keys} for f in lt_files]
    expect(got == want, "%s: files %s, libtorrent %s" % (label, got, want))
    paths = sorted(f["path"] for f in mine["files"])
    for name, view in (("transmission-show", transmission_view), ("aria2c", aria2_view)):
        h, names = view(path)
        expect(h == mine["infohash"], "%s: info-hash %s, %s %s" % (label, mine["infohash"], name, h))
        expect(names == paths, "%s: files %s, %s %s" % (label, paths, name, names))


def raw_info(data):
    # The exact bytes of the top-level "info" value, whatever its key order.
    at = data.index(b"4:info") + 6
    depth, i = 0, at
    while True:
        c = data[i:i + 1]
        if c in (b"d", b"l"):
            depth += 1
            i += 1
        elif c == b"i":
            i = data.index(b"e", i) + 1
        elif c == b"e":
            depth -= 1
            i += 1
        else:
            colon = data.index(b":", i)
            i = colon + 1 + int(data[i:colon])
        if depth == 0:
            return data[at:i]


def sign_file(path, key):
    with open(path, "rb") as f:
        data = f.read()
    sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=data, capture_output=True,
                         check=True).stdout
    with open(path, "wb") as f:
        f.write(data[:-1] + s(b"sign") + s(sig) + b"e")


def format2(work, key, pub):
    root = os.path.join(work, "src", "game")
    make_tree(root)
    fs = lt.file_storage()
    lt.add_files(fs, root)
    flags = lt.create_torrent.v1_only | lt.create_torrent.canonical_files_no_tail_padding | \
        lt.create_torrent.modification_time
    ct = lt.create_torrent(fs, 16384, flags=flags)
    lt.set_piece_hashes(ct, os.path.dirname(root))
    for i in range(fs.num_files()):
        if fs.file_flags(i) & lt.file_storage.flag_pad_file:
            continue
        with open(os.path.join(os.path.dirname(root), fs.file_path(i)), "rb") as f:
            ct.set_file_hash(i, hashlib.sha1(f.read()).digest())
    torrent = ct.generate()
    torrent[b"ovp"] = {b"ovp_version": 2, b"project": b"game", b"version": b"1.0.7",
                       # transmission refuses a dictionary with an empty key, so the
                       # fallback lists of the tags are left to the unit tests.
                       b"tags": {b"exe": {b"pc": [b"*.exe"], b"win64": [b"*.exe"]},
                                 b"pack_Hd": {b"pc": [b"hd/*"], b"win64": [b"hd/*"]},
                                 b"txt": {b"pc": [b"*.txt"], b"win64": [b"data/deep/*"]}}}
    path = os.path.join(work, "lt.ovp")
    with open(path, "wb") as f:
        f.write(lt.bencode(torrent))
    sign_file(path, key)
    mine = ours(path)
    compare_readers("python3-libtorrent format 2", path, mine, True)
    if mine:
        expect(mine["hasPadFiles"], "format 2: pad files not seen")
        tags = {f["path"]: f["tags"] for f in mine["files"]}
        expect(tags.get("game.exe") == ["exe"] and tags.get("hd/tex.dds") == ["pack_Hd"],
               "format 2: tags %s" % tags)
    expect(run([tool, "verify", path, pub]).returncode == 0, "format 2: signed by openssl, not verified")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[data.index(b"1.0.7")] = ord("2")
    bad = os.path.join(work, "lt_changed.ovp")
    with open(bad, "wb") as f:
        f.write(data)
    expect(run([tool, "verify", bad, pub]).returncode == 1, "format 2: changed file verified")


def format1(work, maker, args):
    root = os.path.join(work, "src1", "game")
    files = make_tree(root)
    torrent = os.path.join(work, maker + ".torrent")
    subprocess.run(args(root, torrent), capture_output=True, check=True)
    with open(torrent, "rb") as f:
        data = f.read()
    entries = b"".join(b"d" + s(b"hash") + s(hashlib.md5(n.encode()).hexdigest().encode()) + s(b"path") +
                       s(n.encode()) + s(b"size") + b"i%de" % size + b"e" for n, size in sorted(files.items()))
    ovp = b"d" + s(b"files") + b"l" + entries + b"e" + s(b"project") + s(b"game") + b"e"
    # Kept as the maker wrote it, "ovp" spliced in at the end.
    path = os.path.join(work, maker + ".ovp")
    with open(path, "wb") as f:
        f.write(data[:-1] + s(b"ovp") + ovp + b"e")
    mine = ours(path)
    compare_readers(maker + " format 1", path, mine, False)


def unsorted_info(work):
    content = bytes(range(256)) * 300
    pieces = b"".join(hashlib.sha1(content[i:i + 16384]).digest() for i in range(0, len(content), 16384))
    info = (b"d" + s(b"pieces") + s(pieces) + s(b"name") + s(b"one.bin") + s(b"length") +
            b"i%de" % len(content) + s(b"piece length") + b"i16384e" + b"e")
    ovp = b"d" + s(b"files") + b"ld" + s(b"hash") + s(b"h") + s(b"path") + s(b"one.bin") + s(b"size") + \
        b"i%dee" % len(content) + b"ee"
    path = os.path.join(work, "unsorted.ovp")
    data = b"d" + s(b"info") + info + s(b"ovp") + ovp + b"e"
    with open(path, "wb") as f:
        f.write(data)
    mine = ours(path)
    expect(mine is not None and mine["infohash"] == hashlib.sha1(raw_info(data)).hexdigest(),
           "unsorted info: digest not over the exact bytes")
    expect(mine is not None and mine["infohash"] == str(lt.torrent_info(path).info_hashes().v1),
           "unsorted info: libtorrent disagrees")


def engine_files(work):
    """The store's records and the unfinished-update lists are plain
    bencode that python3-libtorrent reads back as the engine meant them."""
    store = os.path.join(work, "store")
    folder = os.path.join(work, "games", "Ünïcode game")
    os.makedirs(folder)
    expect(run([tool, "record", store, folder, "demo"]).returncode == 0, "record: not written")
    path = os.path.join(store, "demo", hashlib.sha1(folder.encode()).hexdigest())
    decoded = lt.bdecode(open(path, "rb").read()) if os.path.exists(path) else None
    expect(decoded == {b"folder": folder.encode()}, "record: libtorrent reads %r" % (decoded,))
    ovp = os.path.join(folder, "demo.ovp")
    names = ["a.bin", "dir/b.dat", "ünï/c d.pak"]
    expect(run([tool, "update", ovp] + names).returncode == 0, "update list: not written")
    data = open(ovp + ".update", "rb").read() if os.path.exists(ovp + ".update") else b""
    expect(lt.bdecode(data) == [n.encode() for n in names], "update list: libtorrent reads %r" % (data,))


with tempfile.TemporaryDirectory() as work:
    key = os.path.join(work, "key.pem")
    pub = os.path.join(work, "pub.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                   capture_output=True, check=True)
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], capture_output=True, check=True)
    format2(work, key, pub)
    format1(work, "mktorrent", lambda src, out: ["mktorrent", "-l", "15", "-o", out, src])
    format1(work, "transmission", lambda src, out: ["transmission-create", "-s", "16", "-o", out, src])
    unsorted_info(work)
    engine_files(work)

print("%d passed, %d failed" % (checks - len(faults), len(faults)))
sys.exit(1 if faults else 0)
