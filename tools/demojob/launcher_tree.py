"""The launcher folder's installed tree (the programs, the UI archive and
whatever an update deployed), told apart from what runs leave beside it,
copied and compared file by file, bytes (cmp) and modes."""
import os
import shutil
import subprocess

# Beside the installed tree: the programs' logs, the job's file for the
# script, and the self-updater's work folder and markers.
NOT_INSTALLED = {".launcher_log", ".bootrel_logs", "demojob.json", "update", ".obsolete", "bootrel.failed",
                 "launcher_restart.rq", "ignoreLauncherUpdate"}


def installed_files(folder):
    """{path relative to `folder`: mode} of every file of the installed tree."""
    found = {}
    for base, dirs, names in os.walk(folder):
        if base == folder:
            dirs[:] = [d for d in dirs if d not in NOT_INSTALLED]
            names = [n for n in names if n not in NOT_INSTALLED]
        for name in names:
            path = os.path.join(base, name)
            found[os.path.relpath(path, folder)] = os.lstat(path).st_mode
    return found


def tree_differences(folder, reference):
    """How the installed tree of `folder` differs from that of `reference`:
    files missing or extra, other modes, other bytes."""
    here, there = installed_files(folder), installed_files(reference)
    found = [f"missing {p}" for p in sorted(there.keys() - here.keys())]
    found += [f"extra {p}" for p in sorted(here.keys() - there.keys())]
    for path in sorted(here.keys() & there.keys()):
        if here[path] != there[path]:
            found.append(f"mode {here[path]:o} of {path}, not {there[path]:o}")
        elif subprocess.run(["cmp", "-s", os.path.join(folder, path), os.path.join(reference, path)]).returncode:
            found.append(f"other bytes in {path}")
    return found


def copy_installed_tree(source, target):
    """`target`'s installed tree replaced by `source`'s; what runs left
    beside it stays."""
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(target):
        if name not in NOT_INSTALLED:
            path = os.path.join(target, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    for path in installed_files(source):
        os.makedirs(os.path.dirname(os.path.join(target, path)), exist_ok=True)
        shutil.copy2(os.path.join(source, path), os.path.join(target, path), follow_symlinks=False)
