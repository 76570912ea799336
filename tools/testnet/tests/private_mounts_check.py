#!/usr/bin/env python3
"""Checks tools/testnet/private_mounts.py: a tmpfs mounted in its namespace
is there for the command and nowhere else, with "/" a mount point and in a
chroot whose "/" is none. Each case runs in a mount namespace of the
check's own whose mounts are shared among themselves, as a machine's are,
so that a mount let out of the helper's namespace shows in the check's.
Needs root (exit 77 otherwise)."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.path.join(HERE, "..", "private_mounts.py")
# What a chroot made of the machine's own folders holds (the rest stays empty).
CHROOT_BINDS = ("usr", "etc", "dev", "proc")
# Inside the helper's namespace: the tmpfs, a file in it, the line that says so.
MOUNT = ('mount -t tmpfs -o size=1m probe "$0" && touch "$0/inside" && grep -q " $0 " /proc/self/mountinfo '
         '&& echo mounted')

CASES = [
    # name, chrooted
    ("a namespace whose / is a mount point", False),
    ("a chroot whose / is no mount point", True),
]


def mounts_under(folder):
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(folder)]


def make_chroot(root):
    """The machine's programs and libraries under `root`, bound, not copied;
    "/" there is a plain folder."""
    for name in sorted(os.listdir("/")):
        path = os.path.join("/", name)
        if os.path.islink(path):
            os.symlink(os.readlink(path), os.path.join(root, name))
        elif name in CHROOT_BINDS:
            os.mkdir(os.path.join(root, name))
            subprocess.run(["mount", "--rbind", path, os.path.join(root, name)], check=True)
    os.mkdir(os.path.join(root, "helper"))
    shutil.copy(HELPER, os.path.join(root, "helper"))


def run_case(work, chrooted):
    """In the check's own namespace: what went wrong, or ""."""
    subprocess.run(["mount", "--make-rshared", "/"], check=True)
    root = os.path.join(work, "root") if chrooted else "/"
    os.makedirs(os.path.join(work, "root"))
    probe = os.path.join(work, "root", "probe")
    os.mkdir(probe)
    inside = "/probe" if chrooted else probe
    if chrooted:
        make_chroot(root)
        helper = "/helper/private_mounts.py"
    else:
        helper = HELPER
    command = ["python3", "-c", f"import sys; sys.path.insert(0, {os.path.dirname(helper)!r}); "
               f"import private_mounts, subprocess; "
               f"sys.exit(subprocess.run(private_mounts.prefix() + ['sh', '-c', {MOUNT!r}, {inside!r}]).returncode)"]
    if chrooted:
        command = ["chroot", root, *command]
    run = subprocess.run(command, capture_output=True, text=True, timeout=30,
                         env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}, cwd=root)
    if run.stdout.strip() != "mounted":
        return f"the tmpfs was not mounted: {run.stderr.strip() or run.stdout.strip()}"
    if mounts_under(probe) or os.path.exists(os.path.join(probe, "inside")):
        return "the tmpfs shows outside the helper's namespace"
    return ""


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--case":
        problem = run_case(sys.argv[2], sys.argv[3] == "chroot")
        print(problem)
        return 1 if problem else 0
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: mount namespaces need root and unshare")
        return 77
    failures = 0
    for name, chrooted in CASES:
        work = tempfile.mkdtemp(prefix="private_mounts_")
        try:
            # The check's namespace ends with its program, and every mount of it.
            run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, __file__, "--case",
                                  work, "chroot" if chrooted else "plain"], capture_output=True, text=True, timeout=60)
        finally:
            # Nothing is removed through a mount left behind.
            if not mounts_under(work):
                shutil.rmtree(work)
        problem = (run.stdout.strip() or run.stderr.strip()) if run.returncode else ""
        print(("FAIL " if problem else "ok   ") + name + (": " + problem if problem else ""))
        failures += bool(problem)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
