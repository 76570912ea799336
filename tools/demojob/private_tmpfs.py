"""A small tmpfs over a folder, seen only inside a mount namespace of its
own (tools/testnet/private_mounts.py, as root, also in a chroot), so nothing
of it reaches the machine's mounts. A process holds the namespace until the
end (it dies with the job too); commands run inside it through nsenter."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testnet"))
import private_mounts  # noqa: E402
from service_life import dies_with_us, stop_tree  # noqa: E402


class MountFailed(Exception):
    pass


class PrivateTmpfs:
    def __init__(self, folder, size, limit):
        self.folder = folder
        self.size = size
        self.limit = limit
        self.holder = None

    def __enter__(self):
        if os.geteuid() != 0:
            raise MountFailed("a mount namespace needs root here")
        script = 'mount -t tmpfs -o size="$1" demo_full "$0" && echo mounted && exec sleep "$2"'
        try:
            self.holder = subprocess.Popen(
                [*private_mounts.prefix(), "sh", "-c", script, self.folder, str(self.size), str(self.limit)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                preexec_fn=dies_with_us())
        except OSError as e:
            raise MountFailed(f"unshare could not be started: {e}")
        # The shell's end closes its output: the line is there or never comes.
        if self.holder.stdout.readline().strip() != "mounted":
            self.holder.wait(timeout=10)
            raise MountFailed(f"the tmpfs could not be mounted: {self.holder.stderr.read().strip()}")
        return self

    def enter(self, folder):
        """The command prefix that runs a program in the namespace, in `folder`
        (entered there: nsenter's own --wd would keep the folder beneath),
        under the holder's root: entering a mount namespace would otherwise
        put a chrooted job at the namespace's own root. No shell: in a chroot
        the working folder it is started in cannot be named from inside the
        namespace, and a shell says so on every start."""
        return ["nsenter", "-t", str(self.holder.pid), "-m", "-r", "--", "env", f"--chdir={folder}", "--"]

    def resize(self, size):
        subprocess.run([*self.enter("/"), "mount", "-o", f"remount,size={size}", self.folder], check=True,
                       timeout=10)

    def __exit__(self, *exc):
        if self.holder:
            stop_tree(self.holder)
