#!/usr/bin/env python3
"""Installs the demo game by the launcher (the main job's install stage:
log-in, CDN configuration, description, download, fast check, the game's
start) and downloads the same torrent with aria2c from the same two web
seeds, then prints the comparison row. Both land in folders of their own;
each download's files are checked against the generator's SHA-1 list. Each
side's time is its program's run alone: the description published before
the launcher starts and the SHA-1 checks after either ends are the job's."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demojob"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "testnet"))
from benchrow import row  # noqa: E402
from job import Job, PROJECT  # noqa: E402
import nginx as nginx_runner  # noqa: E402


def aria2c_install(job, folder):
    """Seconds aria2c takes for the torrent of version 1 from the web seeds."""
    description = os.path.join(job.data, "v1", f"{PROJECT}.ovp")
    seeds = [f"{seed.url}/{PROJECT}/1/" for seed in (job.services.seed, job.services.cdn)]
    started = time.monotonic()
    subprocess.run(["aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                    "--enable-peer-exchange=false", "--disable-ipv6=true", "--interface=127.0.0.1",
                    f"--listen-port={nginx_runner.free_port()}", "--seed-time=0", "--file-allocation=none",
                    "--console-log-level=warn", "--summary-interval=0", "--quiet=true", f"--dir={folder}",
                    f"--torrent-file={description}", *seeds], check=True, timeout=600)
    seconds = time.monotonic() - started
    # aria2c writes the torrent's root folder; the pad files are no game files.
    subprocess.run(["sha1sum", "--quiet", "-c", os.path.join(job.data, "v1", "sha1sums.txt"), "--ignore-missing"],
                   cwd=os.path.join(folder, PROJECT), check=True)
    return seconds


class TimedJob(Job):
    """The demo job that keeps the seconds of its last launcher run."""
    launcher_seconds = None

    def launcher_run(self, *args, **kwargs):
        started = time.monotonic()
        try:
            return super().launcher_run(*args, **kwargs)
        finally:
            self.launcher_seconds = time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--size", type=int, default=64)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench-demoinstall-")
    job = TimedJob(argparse.Namespace(build=args.build, work=os.path.join(work, "demo"), size=args.size, limit=300))
    try:
        os.makedirs(job.logs)
        job.run_stage("generate", job.generate)
        job.run_stage("services", job.start_services)
        job.run_stage("launcher folder", job.make_launcher_folder)
        job.run_stage("install v1", job.game_stage("install", "1"))
        ours = job.launcher_seconds
        print(f"   the launcher ran {ours:.3f} s of the stage's {job.rows[-1]['seconds']:.3f} s")
        peer = aria2c_install(job, os.path.join(work, "aria2c"))
    finally:
        if job.services:
            job.services.stop()
        shutil.rmtree(work, ignore_errors=True)
    row(f"install the {args.size} MiB demo game (torrent, 2 web seeds)", ours, "aria2c", peer, goal=1.0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
