"""A mount namespace of its own whose mounts reach no other namespace, for
tests that mount a small tmpfs as root, also where "/" is not a mount point
(a chroot, some containers).

`unshare -m` makes the namespace's mounts private by changing the
propagation of "/", which fails there ("cannot change root filesystem
propagation: Invalid argument"); made with the propagation unchanged, the
namespace would share every mount with the machine's, and a tmpfs mounted
in it would show, and stay, outside. So the namespace is made with the
propagation unchanged and this program, its first command, makes every
mount in it private before it runs the test's command:

    unshare -m --propagation unchanged python3 private_mounts.py COMMAND...

(`prefix()` gives the part before COMMAND). In a chroot the namespace's
mounts lie above the process's root, where no path names them: the program
climbs out of the chroot to the namespace's root (as root may), makes the
mounts private there, and returns to the chroot before the command starts,
so the command sees the folders it would have seen without the namespace.
"""
import ctypes
import errno
import os
import sys

MS_REC = 0x4000
MS_PRIVATE = 0x40000
_libc = ctypes.CDLL(None, use_errno=True)


def prefix():
    """The command prefix that runs a program in a private mount namespace."""
    return ["unshare", "-m", "--propagation", "unchanged", sys.executable, os.path.abspath(__file__)]


def _make_private(path):
    """Every mount from `path` down private; False when `path` is no mount's root."""
    if _libc.mount(None, path.encode(), None, MS_REC | MS_PRIVATE, None) == 0:
        return True
    code = ctypes.get_errno()
    if code != errno.EINVAL:
        raise OSError(code, f"cannot make the mounts under {path} private: {os.strerror(code)}")
    return False


def _at_top(folder="."):
    here, parent = os.stat(folder), os.stat(os.path.join(folder, ".."))
    return (here.st_dev, here.st_ino) == (parent.st_dev, parent.st_ino)


def make_mounts_private():
    if _make_private("/"):
        return
    # "/" is a folder inside a mount: this process is chrooted. A chroot to
    # a folder below leaves the working folder outside the root, from where
    # ".." leads up to the namespace's root.
    chroot = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    working = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    os.chdir("/")
    below = next((entry.path for entry in os.scandir("/") if entry.is_dir(follow_symlinks=False)), None)
    if below is None:
        raise OSError(errno.ENOENT, "the chroot holds no folder to climb out of")
    os.chroot(below)
    while not _at_top():
        os.chdir("..")
    os.chroot(".")
    try:
        if not _make_private("/"):
            raise OSError(errno.EINVAL, "the mount namespace's root is no mount point")
    finally:
        os.fchdir(chroot)
        os.chroot(".")
        os.fchdir(working)
        os.close(chroot)
        os.close(working)


def main(command):
    if not command:
        print("usage: private_mounts.py COMMAND... (run by unshare -m --propagation unchanged)", file=sys.stderr)
        return 2
    try:
        make_mounts_private()
    except OSError as e:
        print(f"private_mounts: {e}", file=sys.stderr)
        return 1
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
