# The steps of update_demo.sh; see there.
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import libtorrent as lt

# The shared module lies in the source tree, which the run leaves as it was.
sys.dont_write_bytecode = True
from ovd_demo_game import describe, make_keys, write_entries, write_game  # noqa: E402

tool = sys.argv[1]
PIECE = 16384
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    print("%s: %s" % (what, "yes" if ok else "NO"))
    if not ok:
        failures.append(what)


def content(seed, size):
    return bytes((seed * 37 + k * 11 + k // 4096) % 256 for k in range(size))


V1 = {"game.bin": content(1, 150000), "data/level1.dat": content(2, 40000), "data/level2.dat": content(3, 70001),
      "data/config.blk": content(4, 300), "data/old.dat": content(5, 20000), "maps/arena.map": content(6, 30000)}
V1_ENTRIES = {"res/ui.txt": b"user interface " * 200, "res/font.bin": bytes(range(256)) * 40}
# Two changed (one of another size), one removed, one added, one moved, the
# archive with one entry changed.
V2 = dict(V1)
V2.update({"data/level1.dat": content(12, 40000), "data/config.blk": content(14, 500),
           "data/level3.dat": content(7, 50000), "levels/arena.map": V1["maps/arena.map"]})
del V2["data/old.dat"], V2["maps/arena.map"]
V2_ENTRIES = dict(V1_ENTRIES, **{"res/ui.txt": b"USER INTERFACE " * 200})
# The engine's own files beside the game's; a kill during the atomic write of
# "demo.ovp.update" can leave its temporary file ".demo.ovp.update.*".
ENGINE_FILES = ["demo.ovp", "demo_old.ovp*", "demo.ovp.*", ".demo.ovp.*", ".obsolete"]


def ovp(version):
    return {b"ovp_version": 2, b"project": b"demo", b"version": version.encode(),
            b"tags": {b"exe": {b"": [b"res.zip"]}}}


class Seeder:
    def __init__(self, description, root):
        self.session = lt.session({"listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
                                   "enable_upnp": False, "enable_natpmp": False,
                                   "allow_multiple_connections_per_ip": True})
        atp = lt.add_torrent_params()
        atp.ti = lt.torrent_info(lt.bdecode(description))
        atp.save_path = os.path.dirname(root)
        self.torrent = self.session.add_torrent(atp)
        for _ in range(500):
            if self.torrent.status().is_seeding:
                break
            time.sleep(0.02)
        self.peer = "127.0.0.1:%d" % self.session.listen_port()

    def uploaded(self):
        return self.torrent.status().total_payload_upload


def action(env, name, folder, *args, user=None):
    command = [tool, name, folder, "demo", PUB] + list(args)
    if user is not None:
        command = ["setpriv", "--reuid", str(user), "--regid", str(user), "--clear-groups"] + command
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)


def listing(folder):
    """Relative path -> (inode, time) of every file but the engine's own."""
    out = subprocess.run(["find", folder, "-type", "f", "-printf", "%P %i %T@\n"], capture_output=True, text=True,
                         check=True).stdout
    found = {}
    for line in out.splitlines():
        path, inode, mtime = line.rsplit(" ", 2)
        if not path.startswith(("demo.ovp", "demo_old.ovp", ".demo.ovp.", ".obsolete/")):
            found[path] = (inode, mtime)
    return found


def tree_matches(folder, reference):
    excludes = sum((["--exclude", "/" + e] for e in ENGINE_FILES), [])
    out = subprocess.run(["rsync", "-n", "-r", "-c", "--delete", "--itemize-changes"] + excludes +
                         [reference + "/", folder + "/"], capture_output=True, text=True)
    return out.returncode == 0 and out.stdout.strip() == "", out.stdout.strip()


def sha1_match(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            return False
        with open(path, "rb") as f:
            if hashlib.sha1(f.read()).digest() != hashlib.sha1(data).digest():
                return False
    return True


def pieces(size):
    return (size + PIECE - 1) // PIECE * PIECE


def killed_then_restarted(env, base, work, seeder, trigger, reference):
    """Starts the update on a copy of `base`, kills it when its log shows
    `trigger`, runs it again; True when the tree is then v2."""
    folder = os.path.join(work, "killed")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(base, folder, copy_function=shutil.copy2)
    p = subprocess.Popen([tool, "update", folder, "demo", PUB, seeder.peer], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, env=dict(env, OVD_TOOL_LOG="1"))
    seen = False
    deadline = time.time() + 60
    for line in p.stderr:
        if trigger in line:
            seen = True
            break
        if time.time() > deadline:
            break
    p.send_signal(signal.SIGKILL)
    p.wait()
    p.stderr.close()
    again = action(env, "update", folder, seeder.peer)
    same, diff = tree_matches(folder, reference)
    if not same:
        print(diff)
    return seen and again.returncode == 0 and same


with tempfile.TemporaryDirectory() as work:
    os.chmod(work, 0o755)
    key, PUB = make_keys(work)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "xdg"))
    v1_root, v2_root = os.path.join(work, "v1", "demo"), os.path.join(work, "v2", "demo")
    os.makedirs(v1_root)
    os.makedirs(v2_root)
    write_game(v1_root, V1, V1_ENTRIES, tempfile.mkdtemp(dir=work))
    write_game(v2_root, V2, V2_ENTRIES, tempfile.mkdtemp(dir=work))
    v1 = describe(v1_root, PIECE, ovp("1.0"), key, V1_ENTRIES)
    v2 = describe(v2_root, PIECE, ovp("2.0"), key, V2_ENTRIES)
    # What an installed v2 holds: its files and the archive's entries.
    v2_tree = os.path.join(work, "v2_installed")
    shutil.copytree(v2_root, v2_tree, copy_function=shutil.copy2)
    write_entries(v2_tree, V2_ENTRIES)

    game = os.path.join(work, "game")
    os.makedirs(game)
    with open(os.path.join(game, "demo.ovp"), "wb") as f:
        f.write(v1)
    seeder1 = Seeder(v1, v1_root)
    r = action(env, "download", game, seeder1.peer)
    check(r.returncode == 0 and sha1_match(game, V1) and sha1_match(game, V1_ENTRIES), "v1 installed from the seeder")
    del seeder1

    # Publish v2 as the launcher does: the old description becomes the backup.
    os.rename(os.path.join(game, "demo.ovp"), os.path.join(game, "demo_old.ovp"))
    with open(os.path.join(game, "demo.ovp"), "wb") as f:
        f.write(v2)
    r = action(env, "compare", game)
    listed = sorted(r.stdout.split())
    expected = sorted(["data/level1.dat", "data/config.blk", "data/level3.dat", "data/old.dat", "res.zip"])
    print("Comparison lists: %s" % " ".join(listed))
    check(r.returncode == 0 and listed == expected, "the comparison lists exactly the changed, added and removed files")
    check(os.path.exists(os.path.join(game, "levels/arena.map")) and
          not os.path.exists(os.path.join(game, "maps/arena.map")), "the moved file was moved, not fetched")

    before = listing(game)
    base = os.path.join(work, "before_update")
    shutil.copytree(game, base, copy_function=shutil.copy2)
    seeder2 = Seeder(v2, v2_root)
    r = action(dict(env, OVD_TOOL_LOG="1"), "update", game, seeder2.peer)
    check(r.returncode == 0, "the update ended with its done notification")
    for line in r.stderr.splitlines():
        if line.startswith(("File to update", "Update file", "Will download", "Copied", "Checking")):
            print("  " + line)
    after = listing(game)
    untouched = [p for p in before if p in after and p not in ("data/level1.dat", "data/config.blk", "res.zip",
                                                              "res/ui.txt")]
    moved = [p for p in untouched if before[p] != after[p]]
    check(not moved and "game.bin" in untouched and "levels/arena.map" in untouched,
          "unchanged files not written (inode and time), %d of them" % len(untouched))
    limit = sum(pieces(len(V2[n])) for n in ("data/level1.dat", "data/config.blk", "data/level3.dat")) + \
        pieces(os.path.getsize(os.path.join(v2_root, "res.zip")))
    print("Fetched %d bytes, the changed and new files' pieces are %d" % (seeder2.uploaded(), limit))
    check(0 < seeder2.uploaded() <= limit, "at most the changed and new files' pieces fetched")
    check(not os.path.exists(os.path.join(game, "data/old.dat")), "the removed file is gone")
    check(sha1_match(game, V2) and sha1_match(game, V2_ENTRIES), "every SHA-1 matches v2")
    same, diff = tree_matches(game, v2_tree)
    check(same, "rsync -n -c --itemize-changes against the v2 tree is clean" + ("" if same else ": " + diff))

    check(killed_then_restarted(env, base, work, seeder2, "state changed to: downloading", v2_tree),
          "kill -9 during the transfer, then a restart, gives the v2 tree")
    check(killed_then_restarted(env, base, work, seeder2, "res.zip...", v2_tree),
          "kill -9 during the unpack, then a restart, gives the v2 tree")
    del seeder2

    strays = ["stray.tmp", "data/stray.bin", "newdir/deep/x.txt"]
    for name in strays:
        os.makedirs(os.path.dirname(os.path.join(game, name)) or game, exist_ok=True)
        with open(os.path.join(game, name), "w") as f:
            f.write("stray")
    kept = listing(game)
    r = action(env, "purify", game)
    left = listing(game)
    check(r.returncode == 0 and not any(n in left for n in strays) and
          {k: v for k, v in kept.items() if k not in strays} == left, "purify removes the planted strays and nothing else")

    # A read-only folder: its files stay and are reported.
    ro = os.path.join(work, "readonly")
    shutil.copytree(game, ro, copy_function=shutil.copy2)
    user = None
    if os.geteuid() == 0:
        user = 65534
        for top in (ro, env["XDG_DATA_HOME"]):
            os.makedirs(top, exist_ok=True)
            subprocess.run(["chown", "-R", "65534:65534", top], check=True)
    os.chmod(os.path.join(ro, "data"), 0o555)
    r = action(env, "uninstall", ro, user=user)
    failed = sorted(line[len("failed "):] for line in r.stdout.splitlines() if line.startswith("failed "))
    in_data = sorted(n for n in V2 if n.startswith("data/"))
    print("Uninstall failed list: %s" % " ".join(failed))
    check(all(n in failed for n in in_data) and all(os.path.exists(os.path.join(ro, n)) for n in in_data),
          "a read-only folder puts its files into the uninstall's failed list")
    os.chmod(os.path.join(ro, "data"), 0o755)

    unlisted = ["user/settings.txt", "notes.txt"]
    for name in unlisted:
        os.makedirs(os.path.dirname(os.path.join(game, name)) or game, exist_ok=True)
        with open(os.path.join(game, name), "w") as f:
            f.write("mine")
    r = action(env, "uninstall", game)
    left = listing(game)
    installed = list(V2) + list(V2_ENTRIES) + ["res.zip"]
    check(r.returncode == 0 and not any(n in left for n in installed) and all(n in left for n in unlisted),
          "uninstall removes what was installed and leaves unlisted files")

for f in failures:
    print("DIFFERENT: " + f)
print("%d passed, %d failed" % (checks - len(failures), len(failures)))
sys.exit(1 if failures else 0)
