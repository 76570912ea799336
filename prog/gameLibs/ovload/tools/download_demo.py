# The steps of download_demo.sh; see there.
import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

import libtorrent as lt

tool, tools_dir = sys.argv[1], sys.argv[2]
file_count, mib = int(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, os.path.join(tools_dir, "testnet"))
# The shared module lies in the source tree, which the run leaves as it was.
sys.dont_write_bytecode = True
from nginx import Nginx, free_port  # noqa: E402
from service_life import dies_with_us, stop_on_sigterm, stop_tree  # noqa: E402
from ovd_demo_game import describe, make_keys  # noqa: E402

PIECE = 16384
PROJECT, VERSION = "demo", "1.0.0"
# The seeder sends about a quarter of the game a second, so the first run,
# from the seeder alone, is killed well before its end. (nginx's rate limit
# holds per request, which a web seed's many range requests pass by.)
SEEDER_RATE = max(mib * 1024 * 1024 // 4, 64 * 1024)
OVP = {b"ovp_version": 2, b"project": PROJECT.encode(), b"version": VERSION.encode(),
       b"tags": {b"bin": {b"": [b"res.zip"]}, b"pack_hd": {b"": [b"hd/*"]}}}
failures = []


def make_game(root):
    """Files of varied sizes, a quarter in the pack "hd", and an archive
    whose entries the engine unpacks beside it."""
    rng = random.Random(1)
    average = mib * 1024 * 1024 // file_count
    for i in range(file_count - 1):
        folder = "hd" if i % 4 == 3 else "data/sub%d" % (i % 3)
        path = os.path.join(root, folder, "f%03d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randint(1, 2 * average)))
        os.utime(path, (1600000000 + i, 1600000000 + i))
    entries = {"res/ui.txt": b"user interface " * 2000, "res/font.bin": rng.randbytes(50000)}
    with zipfile.ZipFile(os.path.join(root, "res.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in sorted(entries.items()):
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data)
    return entries


def write_pads(info, parent):
    """aria2c knows no pad files: it reads them, zero-filled, from disk."""
    fs = info.files()
    for i in range(fs.num_files()):
        if fs.file_flags(i) & lt.file_storage.flag_pad_file:
            path = os.path.join(parent, fs.file_path(i))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"\0" * fs.file_size(i))


def game_files(info):
    """(torrent index, path inside the game folder) of every real file."""
    fs = info.files()
    return [(i, fs.file_path(i).split("/", 1)[1]) for i in range(fs.num_files())
            if not fs.file_flags(i) & lt.file_storage.flag_pad_file]


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def saved_state(info, resume_path):
    """The resume data read back with python3-libtorrent: the files whose
    pieces it holds all, and the pieces it holds of the others."""
    with open(resume_path, "rb") as f:
        data = f.read()
    params = lt.read_resume_data(data)
    engine_keys = lt.bdecode(data)
    if str(params.info_hashes.v1) != str(info.info_hashes().v1):
        failures.append("the resume data names another torrent")
    if len(engine_keys.get(b"mapped_files", [])) != info.files().num_files():
        failures.append("the resume data's mapped_files do not list the torrent's files")
    have = params.have_pieces
    fs = info.files()
    complete, partial_pieces = [], 0
    for index, name in game_files(info):
        size = fs.file_size(index)
        if size == 0:
            continue
        first = fs.file_offset(index) // PIECE
        last = (fs.file_offset(index) + size - 1) // PIECE
        held = sum(1 for p in range(first, last + 1) if p < len(have) and have[p])
        if held == last - first + 1:
            complete.append(name)
        else:
            partial_pieces += held
    return complete, partial_pieces


def served(server):
    total = 0
    with open(os.path.join(server.prefix, "access.log")) as f:
        for line in f:
            m = re.search(r'" (200|206) (\d+) ', line)
            if m:
                total += int(m.group(2))
    return total


def saved_pieces(resume):
    try:
        with open(resume, "rb") as f:
            return sum(1 for bit in lt.read_resume_data(f.read()).have_pieces if bit)
    except (OSError, RuntimeError):
        return 0


def run_until_killed(args, env, game, pieces):
    """Kills the downloader once its saved resume data holds a third of the
    game; false when it ended or held everything first."""
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                         preexec_fn=dies_with_us())
    resume = os.path.join(game, PROJECT + ".ovp.resume")
    until = time.monotonic() + 120
    while time.monotonic() < until and p.poll() is None and saved_pieces(resume) < pieces // 3:
        time.sleep(0.01)
    finished = p.poll() is not None
    p.send_signal(signal.SIGKILL)
    p.wait()
    return not finished and saved_pieces(resume) < pieces


def main(work):
    key, pub = make_keys(work)
    parent = os.path.join(work, "src")
    root = os.path.join(parent, PROJECT)
    os.makedirs(root)
    entries = make_game(root)
    description = describe(root, PIECE, OVP, key)
    info = lt.torrent_info(lt.bdecode(description))
    write_pads(info, parent)
    game = os.path.join(work, "game")
    os.makedirs(game)
    ovp = os.path.join(game, PROJECT + ".ovp")
    with open(ovp, "wb") as f:
        f.write(description)
    with open(os.path.join(work, "seed.torrent"), "wb") as f:
        f.write(description)
    # Both HTTP hosts serve <root>/<project>/<version>/<torrent name>/...
    web_root = os.path.join(work, "web", PROJECT)
    os.makedirs(web_root)
    os.symlink(parent, os.path.join(web_root, VERSION))
    port = free_port()
    aria2 = subprocess.Popen(
        ["aria2c", "--interface=127.0.0.1", "--dir=" + parent, "--bt-seed-unverified=true", "--seed-ratio=0.0",
         "--enable-dht=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--listen-port=%d" % port,
         "--check-integrity=false", "--max-upload-limit=%d" % SEEDER_RATE, "--summary-interval=0",
         "--dht-file-path=" + os.path.join(work, "dht.dat"), "--quiet=true", os.path.join(work, "seed.torrent")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=dies_with_us())
    try:
        with Nginx(os.path.join(work, "web")) as web_seed, Nginx(os.path.join(work, "web")) as cdn:
            time.sleep(0.5)
            args = [tool, game, PROJECT, pub, "--pack", "hd", "--peer", "127.0.0.1:%d" % port]
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "store"), OVD_TOOL_LOG="1")
            killed = run_until_killed(args, env, game, info.num_pieces())
            args += ["--seed", web_seed.http_url(), "--cdn", cdn.http_url()]
            print("Downloader killed with SIGKILL mid-transfer: %s" % ("yes" if killed else "NO"))
            if not killed:
                failures.append("the first run ended before the kill")
                return
            complete, partial_pieces = saved_state(info, ovp + ".resume")
            print("Resume data read back with python3-libtorrent: %d files complete, %d pieces of partial files"
                  % (len(complete), partial_pieces))
            stamps = {name: os.stat(os.path.join(game, name)).st_ino for name in complete}
            second = subprocess.run(args, capture_output=True, text=True, env=env, timeout=600)
            log = second.stderr
            print("Restart: %s" % ("done" if second.returncode == 0 else "FAILED"))
            if second.returncode != 0:
                failures.append("the restart did not finish: " + log[-2000:])
            if log.count("Resume data used") != 1:
                failures.append("the restart did not use the resume data")
            rehashed = re.search(r"Rehashed (\d+) pieces of unfinished files", log)
            print("Pieces hashed again on restart: %s (expected %d, the partial files' only)"
                  % (rehashed.group(1) if rehashed else 0, partial_pieces))
            if (int(rehashed.group(1)) if rehashed else 0) != partial_pieces:
                failures.append("the restart hashed other pieces than the partial files'")
            for name, inode in stamps.items():
                if os.stat(os.path.join(game, name)).st_ino != inode or "File %s complete" % name in log:
                    failures.append("the complete file %s was written again" % name)
            print("Bytes served: seeder via aria2c (not counted), web seed %d, CDN %d"
                  % (served(web_seed), served(cdn)))
            if served(web_seed) == 0:
                failures.append("the web seed served nothing")
    finally:
        stop_tree(aria2)
    different = [name for _, name in game_files(info)
                 if not os.path.exists(os.path.join(game, name)) or
                 sha1(os.path.join(game, name)) != sha1(os.path.join(root, name))]
    print("Files checked by SHA-1: %d, different: %d" % (len(game_files(info)), len(different)))
    failures.extend("different: " + name for name in different)
    for name, data in entries.items():
        path = os.path.join(game, name)
        if not os.path.exists(path) or open(path, "rb").read() != data:
            failures.append("archive entry %s not unpacked" % name)


stop_on_sigterm()
with tempfile.TemporaryDirectory() as work:
    main(work)
for f in failures:
    print("DIFFERENT: " + f)
print("%s" % ("identical" if not failures else "%d failures" % len(failures)))
sys.exit(1 if failures else 0)
