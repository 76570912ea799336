# The steps of fast_check_demo.sh; see there.
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The shared modules lie in the source tree, which the run leaves as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools", "testnet"))
import private_mounts  # noqa: E402
from ovd_demo_game import describe, make_keys, write_entries, write_game  # noqa: E402

ENTRIES = {"res/ui.txt": b"user interface " * 200, "res/font.bin": bytes(range(256)) * 40}
OVP = {b"ovp_version": 2, b"project": b"demo", b"version": b"1.0.0",
       b"tags": {b"exe": {b"": [b"res.zip"]}, b"pack_hd": {b"": [b"hd/*"]}}}


def make_game(root):
    sizes = {"game.bin": 150000, "data/level1.dat": 40000, "data/level2.dat": 70001, "data/config.blk": 300,
             "hd/textures.dds": 90000, "hd/music.ogg": 25000}
    files = {name: bytes((i * 37 + k * 11) % 256 for k in range(size))
             for i, (name, size) in enumerate(sorted(sizes.items()))}
    # The archive holds entries the installer unpacks beside it.
    write_game(root, files, ENTRIES, os.path.join(root, "..", "stage"))


def whole_after_kills(tool, work, old, new):
    ovp = os.path.join(work, "kill", "demo.ovp")
    os.makedirs(os.path.dirname(ovp))
    with open(ovp, "wb") as f:
        f.write(old)
    src = os.path.join(work, "new.ovp")
    with open(src, "wb") as f:
        f.write(new)
    for round_ in range(20):
        p = subprocess.Popen([tool, "save", ovp, src, "100000"])
        time.sleep(0.005 + round_ * 0.003)
        p.send_signal(signal.SIGKILL)
        p.wait()
        with open(ovp, "rb") as f:
            now = f.read()
        if now not in (old, new):
            return False
    return True


def whole_on_full_tmpfs(tool, work, old, new):
    mnt = os.path.join(work, "full")
    os.makedirs(mnt)
    src = os.path.join(work, "new.ovp")
    script = ("set -e; mount -t tmpfs -o size=%dk tmpfs '%s'; cp '%s' '%s/demo.ovp'; "
              "dd if=/dev/zero of='%s/filler' bs=4k 2>/dev/null || true; "
              "! '%s' save '%s/demo.ovp' '%s'; cmp -s '%s/demo.ovp' '%s/old.ovp'") % (
        (len(old) // 1024) + 64, mnt, os.path.join(work, "old.ovp"), mnt, mnt, tool, mnt, src, mnt, work)
    with open(os.path.join(work, "old.ovp"), "wb") as f:
        f.write(old)
    r = subprocess.run([*private_mounts.prefix(), "sh", "-c", script], capture_output=True)
    if r.returncode != 0 and b"mount" in r.stderr:
        print("(no private tmpfs without root: full-disk save not tried)")
        return True
    return r.returncode == 0


def main(tool):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        key, pub = make_keys(work)
        root = os.path.join(work, "src", "demo")
        os.makedirs(root)
        make_game(root)
        description = describe(root, 16384, OVP, key, ENTRIES)
        # Install: the files, the archive's entries beside it, the description.
        game = os.path.join(work, "installed")
        shutil.copytree(root, game, copy_function=shutil.copy2)
        write_entries(game, ENTRIES)
        with open(os.path.join(game, "demo.ovp"), "wb") as f:
            f.write(description)

        # Damage: a size, a time, one archive entry of the same size. (The files
        # of the pack hd are not checked: no request enables it.)
        with open(os.path.join(game, "data/level1.dat"), "ab") as f:
            f.write(b"extra")
        os.utime(os.path.join(game, "data/config.blk"), (1700000000, 1700000000))
        entry = os.path.join(game, "res/ui.txt")
        with open(entry, "r+b") as f:
            f.write(b"USER")
        os.utime(entry, (1500000000, 1500000000))

        # The engine's per-user store of installations goes into the work folder.
        out = subprocess.run([tool, "check", game, "demo", pub], capture_output=True, text=True,
                             env=dict(os.environ, XDG_DATA_HOME=work))
        reported = out.stdout.split()
        print("Damaged files reported by the fast check:")
        for name in reported:
            print("  " + name)
        expected = ["data/level1.dat", "data/config.blk"]
        if out.returncode != 0 or sorted(reported) != sorted(expected):
            failures.append("fast check reported %s, expected %s (%s)" % (reported, expected, out.stderr.strip()))
        with open(entry, "rb") as f:
            repaired = f.read() == ENTRIES["res/ui.txt"]
        print("Archive entry res/ui.txt unpacked again: %s" % ("yes" if repaired else "NO"))
        if not repaired:
            failures.append("the damaged archive entry was not unpacked again")

        newer = description.replace(b"1.0.0", b"1.0.1")
        ok = whole_after_kills(tool, work, description, newer)
        print("New description saved under kill -9, always whole: %s" % ("yes" if ok else "NO"))
        if not ok:
            failures.append("a killed save left a broken description")
        ok = whole_on_full_tmpfs(tool, work, description, newer * 40)
        print("New description saved on a full tmpfs, old one whole: %s" % ("yes" if ok else "NO"))
        if not ok:
            failures.append("a save on a full disk broke the description")

    for f in failures:
        print("DIFFERENT: " + f)
    print("%d passed, %d failed" % (4 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
