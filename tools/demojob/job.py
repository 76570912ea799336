#!/usr/bin/env python3
"""The main job: the demo game installed, checked, updated and started
through the launcher, against services nobody here wrote (transmission,
nginx) and the online-service stand-in, all on 127.0.0.1.

    job.py --build BUILD --work WORK [--size MiB] [--limit SECONDS]

WORK is made fresh. While a stage runs it prints a progress line every few
seconds (stage_progress.py) and one line when it ends; a failed stage
names itself and its log and the job exits 1. The services stop on every
exit. The summary table is printed and kept in WORK/summary.txt.

    job.py --programs

prints the build targets of the programs the job runs, for a build of
those alone.
"""
import argparse
import ctypes
import json
import os
import random
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "testnet"))
import libtorrent as lt  # noqa: E402
import launcher_page  # noqa: E402
from launcher_tree import copy_installed_tree, tree_differences  # noqa: E402
from private_tmpfs import MountFailed, PrivateTmpfs  # noqa: E402
from service_life import dies_with_us, stop_on_sigterm, stop_tree  # noqa: E402
from services import DemoServices  # noqa: E402
from stage_progress import StageProgress  # noqa: E402

PROJECT = "demogame"
DEV_KEY = os.path.join(ROOT, "launcher", "common", "tests", "data", "archive_sign_dev_key.pem")
LOGIN = "demo@lan.ovtest"
# The demo UI archive's version.txt, which the launcher reports as its own,
# and the version its update brings.
LAUNCHER_VERSION = "1.0"
LAUNCHER_UPDATE = "2.0"
# How often the self-updater is killed in the self-update's deployment.
KILLED_UPDATE_RUNS = 4
KILL_SEED = 20261217
# Each slowed-down seed's rate a connection (bytes a second), and what each
# sends before it stalls: a part of the game, the two half of it at most, so
# that a kill lands mid-download however fast the machine and its caches,
# and no more than a few seconds' worth, which the kill waits for.
SLOW_SEED_RATE = 1 << 20
SLOW_SEED_SHARE = 4
SLOW_SEED_MOST = 4 << 20
# The small disk holds the description and a part of the game.
FULL_DISK_BYTES = 6 << 20
ROOMY_DISK_BYTES = 256 << 20
# The windowed run's held seeds: each sends a fifth of the game (the bar
# stops at most two fifths in), within about two seconds.
WINDOW_SEED_SHARE = 5
WINDOW_SEED_SECONDS = 2
# How long the drawn page may take to show a state the script reached.
PAGE_DRAWN_SECONDS = 20
# The programs the job runs, by their build targets: their place in the build tree.
PROGRAMS = {"launcher": "launcher/client/morvish2/src/launcher",
            "brannoc_downloader": "launcher/client/bootrel/brannoc_downloader",
            "jnagent": "launcher/agent/jnagent"}


class StageFailed(Exception):
    def __init__(self, stage, why, log):
        super().__init__(f"stage \"{stage}\" failed: {why} (log: {log})")


class StageSkipped(Exception):
    """What a stage needs cannot be had here (outside CI only)."""


def programs_running_from(folder):
    """The ids of the processes whose program lies in `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe").startswith(folder + "/"):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def program_name(pid):
    """The file name of the program `pid` runs ("" once it ended); one
    deleted since it started still has its own name."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")).removesuffix(" (deleted)")
    except OSError:
        return ""


def kill_programs(folder, name):
    """kill -9 of every process that runs the program `name` from `folder`;
    how many there were."""
    killed = 0
    for pid in programs_running_from(folder):
        if program_name(pid) == name:
            try:
                os.kill(pid, signal.SIGKILL)
                killed += 1
            except ProcessLookupError:
                pass
    return killed


def game_bytes(storage):
    """The bytes of the game's files in a torrent's file storage, its pad
    files left out."""
    return sum(storage.file_size(i) for i in range(storage.num_files())
               if not storage.file_flags(i) & lt.file_storage.flag_pad_file)


def resume_state(resume, description):
    """What the resume data at `resume` holds of the torrent in
    `description`: (files complete, {unfinished file: pieces held}), paths
    relative to the game folder; None while there is none."""
    try:
        with open(resume, "rb") as f:
            data = lt.bdecode(f.read())
    except OSError:
        return None
    if not isinstance(data, dict) or b"file sizes" not in data:
        return None
    storage = lt.torrent_info(description).files()
    pieces = data.get(b"pieces", b"")
    complete, unfinished = [], {}
    for index, entry in enumerate(data[b"file sizes"]):
        if storage.file_flags(index) & lt.file_storage.flag_pad_file or storage.file_size(index) == 0:
            continue
        path = storage.file_path(index).split("/", 1)[1]
        if len(entry) > 2 and entry[2]:
            complete.append(path)
            continue
        first = storage.file_offset(index) // storage.piece_length()
        last = (storage.file_offset(index) + storage.file_size(index) - 1) // storage.piece_length()
        unfinished[path] = sum(1 for p in range(first, min(last + 1, len(pieces))) if pieces[p] & 1)
    return complete, unfinished


def resume_agrees_with_folder(resume, storage, folder):
    """Whether every file of the torrent's `storage` lies in `folder` as the
    resume data at `resume` recorded it: the size of each file, and the time
    of each complete one. The launcher trusts resume data only then; a write
    after its last save (an unfinished file grown) sends it to check the
    files instead. An unfinished file lies in the game folder or in its .ovp
    cache."""
    try:
        with open(resume, "rb") as f:
            data = lt.bdecode(f.read())
    except OSError:
        return False
    cache = os.path.join(folder, f"{PROJECT}_ovpcache")
    for index, entry in enumerate(data.get(b"file sizes", [])):
        if storage.file_flags(index) & lt.file_storage.flag_pad_file:
            continue
        relative = storage.file_path(index).split("/", 1)[1]
        complete = len(entry) > 2 and entry[2]
        path = os.path.join(folder, relative)
        if not complete and not os.path.exists(path):
            path = os.path.join(cache, relative)
        try:
            info = os.stat(path)
            size, seconds = info.st_size, int(info.st_mtime)
        except FileNotFoundError:
            size, seconds = 0, 0
        if size != entry[0] or (complete and seconds != entry[1]):
            return False
    return True


PR_SET_CHILD_SUBREAPER = 36


class ChildSubreaper:
    """While inside, orphaned descendants (programs started detached) become
    the job's children; those left as zombies are reaped on the way out."""

    def __enter__(self):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        return self

    def __exit__(self, *exc):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
                    if zombie and parent_of(entry) == os.getpid():
                        os.waitpid(int(entry), os.WNOHANG)
                except (OSError, IndexError, ChildProcessError):
                    pass


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def exit_status(pid):
    """("exit", code) or ("signal", number) once the child `pid` ended; None
    while it runs."""
    try:
        done, status = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return ("lost", None)
    if not done:
        return None
    return ("exit", os.WEXITSTATUS(status)) if os.WIFEXITED(status) else ("signal", os.WTERMSIG(status))


class Display:
    """Where the windowed run shows: the session's display, or a private
    Xvfb where there is none; a private session bus either way."""

    def __init__(self):
        self.name = os.environ.get("DISPLAY", "")
        self.kind = f"display {self.name}"
        self.children = []
        self.bus = ""

    def __enter__(self):
        if not self.name:
            read, write = os.pipe()
            self.children.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=dies_with_us()))
            os.close(write)
            with os.fdopen(read) as f:
                number = f.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            self.name = f":{number}"
            self.kind = f"private Xvfb {self.name}"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               preexec_fn=dies_with_us())
        self.children.append(bus)
        self.bus = bus.stdout.readline().strip()
        return self

    def environment(self):
        """What a WebKit view needs on it in a container: no sandbox of its
        own (no user namespaces there), no compositing, no accessibility
        bus (whose launcher would outlive the run), the private session bus."""
        env = {"DISPLAY": self.name, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
               "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1"}
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    def __exit__(self, *exc):
        for child in reversed(self.children):
            stop_tree(child)


class Job:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.work = os.path.abspath(args.work)
        self.size = args.size
        self.limit = args.limit
        self.logs = os.path.join(self.work, "logs")
        self.data = os.path.join(self.work, "data")
        self.launcher_folder = os.path.join(self.work, "launcher")
        self.game_folder = os.path.join(self.work, "game")
        self.password = secrets.token_urlsafe(18)
        self.password_file = os.path.join(self.work, "secret", "demo_password")
        self.services = None
        # The launcher folder's installed tree before and after the
        # self-update, and when its deployment committed and ended.
        self.launcher_trees = tuple(os.path.join(self.work, f"launcher-tree-{name}") for name in ("old", "new"))
        self.deployment_times = None
        self.rows = []
        self.versions_printed = []
        self.progress = None

    # --- stage bookkeeping -------------------------------------------------

    def run_stage(self, name, body):
        """Runs one stage; its row of the table holds what `body` returns
        (bytes per source, a note)."""
        log = os.path.join(self.logs, f"{name.replace(' ', '_')}.log")
        started = time.monotonic()
        before = self.services.sent_bytes() if self.services and self.services.transmission else None
        try:
            with StageProgress(name, self.launcher_log_text) as self.progress:
                note = body(log) or ""
        except StageSkipped as e:
            self.rows.append({"stage": name, "result": "SKIP", "seconds": time.monotonic() - started, "sent": {},
                              "note": str(e)})
            print(f"== {name}: SKIPPED - {e}", flush=True)
            return
        except Exception as e:  # any fault of the stage is its failure
            self.rows.append({"stage": name, "result": "FAIL", "seconds": time.monotonic() - started, "sent": {},
                              "note": f"see {os.path.relpath(log, self.work)}"})
            if isinstance(e, StageFailed):
                raise
            raise StageFailed(name, str(e), log) from e
        seconds = time.monotonic() - started
        sent = {}
        if before is not None:
            after = self.services.sent_bytes()
            sent = {k: after[k] - before[k] for k in after}
        self.rows.append({"stage": name, "result": "OK", "seconds": seconds, "sent": sent, "note": note})
        total = sum(sent.values())
        rate = f", {total / seconds / (1 << 20):.1f} MiB/s" if total else ""
        print(f"== {name}: OK in {seconds:.1f} s{rate}{' - ' + note if note else ''}", flush=True)

    def log_run(self, log, args, **kwargs):
        with open(log, "a") as out:
            out.write("$ " + " ".join(args) + "\n")
            out.flush()
            subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, check=True, **kwargs)

    # --- stages ------------------------------------------------------------

    def generate(self, log):
        self.log_run(log, [sys.executable, os.path.join(ROOT, "tools", "demogame", "make_demogame.py"), "--out",
                           self.data, "--key", DEV_KEY, "--size", str(self.size), "--project", PROJECT])
        return f"{self.size} MiB, versions 1-3"

    def start_services(self, log):
        self.services = DemoServices(self.data, os.path.join(self.work, "services"), PROJECT, self.limit + 120).start()
        self.services.add_account(LOGIN, self.password)
        with open(log, "w") as f:
            f.write(f"stand-in {self.services.service_url}\nHTTP seed {self.services.seed.url}\n"
                    f"CDN {self.services.cdn.url}\ntransmission peer port {self.services.transmission.peer_port}\n")
        return "stand-in, transmission, HTTP seed, CDN"

    def make_launcher_folder(self, log):
        os.makedirs(self.launcher_folder)
        for name, relative in PROGRAMS.items():
            shutil.copy2(os.path.join(self.build, relative), os.path.join(self.launcher_folder, name))
        shutil.copyfile(self.services.stand_in["ca"], os.path.join(self.launcher_folder, "ca-bundle.crt"))
        # The self-updater and the agent find the package server here.
        with open(os.path.join(self.launcher_folder, "ovpmaster.blk"), "w") as f:
            f.write(f'host:t="127.0.0.1:{self.services.stand_in["https_port"]}"\n')
        self.services.publish_launcher(LAUNCHER_VERSION)
        self.log_run(log, ["bash", os.path.join(ROOT, "tools", "demoui", "build_archive.sh"),
                           os.path.join(self.launcher_folder, "launcherr.dat"), DEV_KEY])
        os.makedirs(os.path.dirname(self.password_file), mode=0o700)
        with open(os.open(self.password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(self.password + "\n")
        os.makedirs(self.game_folder)
        return "launcher, brannoc_downloader, jnagent, launcherr.dat, ovpmaster.blk, ca-bundle.crt"

    def launcher_run(self, log, stage, limit, config=None, environment=None, switches=("-headless",),
                     while_running=None, wait_for_result=True, refused=False, prefix=()):
        """One launcher run of the demo script's `stage`; its result record
        (none when not `wait_for_result`: another process writes it, or the
        run is killed). `config` adds to the script's job file, `environment`
        to the launcher's; `prefix` goes before the launcher's command (a
        mount namespace entered); `while_running` gets the stage's log and
        the launcher's process while it runs. A result that reports an
        error fails the stage, unless `refused`: then it is returned."""
        result_file = os.path.join(self.work, f"result-{stage}.json")
        with open(os.path.join(self.launcher_folder, "demojob.json"), "w") as f:
            json.dump(dict({"stage": stage, "project": PROJECT, "game_folder": self.game_folder,
                            "service": self.services.service_url, "account_service": self.services.account_url,
                            "login": LOGIN, "password_file": self.password_file, "result_file": result_file,
                            "peers": self.services.peers(), "fallback_hosts": self.services.fallback_hosts()},
                           **(config or {})), f, indent=1)
        env = self.launcher_environment()
        env.update(environment or {})
        with open(log, "a") as out:
            process = subprocess.Popen([*prefix, os.path.join(self.launcher_folder, "launcher"), *switches],
                                       cwd=self.launcher_folder, env=env, stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            try:
                if while_running:
                    while_running(log, process)
                code = process.wait(timeout=limit)
            except (subprocess.TimeoutExpired, StageFailed) as e:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                self.copy_launcher_logs(log)
                if isinstance(e, StageFailed):
                    raise
                raise StageFailed(stage, f"the launcher did not end within {limit} s", log)
        if not wait_for_result:
            return None
        self.copy_launcher_logs(log)
        try:
            with open(result_file) as f:
                result = json.load(f)
        except (OSError, ValueError):
            raise StageFailed(stage, f"the launcher ended with {code} and wrote no result", log)
        if refused and result.get("error"):
            return result
        if code != 0 or result.get("error"):
            raise StageFailed(stage, f"exit code {code}: {result.get('error')}", log)
        return result

    def launcher_environment(self):
        """A user's session without a display: its own home and runtime folder."""
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(self.work, "home"), "XDG_RUNTIME_DIR": runtime,
               "LANG": "C.UTF-8"}
        os.makedirs(env["HOME"], exist_ok=True)
        return env

    def launcher_log_text(self, logs=".launcher_log"):
        """What the launcher's logs (or the self-updater's, `logs` naming
        their folder) of the runs not yet collected hold."""
        folder = os.path.join(self.launcher_folder, logs)
        text = ""
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                text += f.read()
        return text

    def copy_launcher_logs(self, log):
        """The logs of the launcher and its self-updater follow the run's
        output in the stage's log."""
        with open(log, "a") as out:
            # The self-updater's first: a launcher that hangs ends the log.
            for logs in (".bootrel_logs", ".launcher_log"):
                folder = os.path.join(self.launcher_folder, logs)
                for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                    path = os.path.join(folder, name)
                    if os.path.isfile(path):
                        out.write(f"--- {path}\n")
                        with open(path, errors="replace") as f:
                            out.write(f.read())
                        os.remove(path)

    def game_stage(self, stage, version):
        def body(log):
            self.services.publish(version)
            result = self.launcher_run(log, stage, self.limit)
            printed = result.get("game_output", "")
            if printed != f"demogame version {version}":
                raise StageFailed(stage, f"the game printed {printed!r}, not version {version}", log)
            self.versions_printed.append(printed)
            self.check_files(version, log)
            return f"steps {', '.join(result['steps'])}; the game printed \"{printed}\""
        return body

    def check_files(self, version, log, folder=None, enter=None):
        """Every installed file's SHA-1 against the generator's list (sha1sum),
        and the installed description is the published one, byte for byte.
        `folder` is the game folder unless given; `enter` (a folder to work
        in -> a command prefix) the mount namespace the files are seen in."""
        folder = folder or self.game_folder
        prefix = enter(folder) if enter else []
        listed = os.path.join(self.data, f"v{version}", "sha1sums.txt")
        with open(log, "a") as out:
            done = subprocess.run([*prefix, "sha1sum", "--quiet", "-c", listed], cwd=folder, stdout=out,
                                  stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise StageFailed(f"v{version} files", "sha1sum -c found files that differ", log)
        installed = os.path.join(folder, f"{PROJECT}.ovp")
        if subprocess.run([*prefix, "cmp", installed,
                           os.path.join(self.data, f"v{version}", f"{PROJECT}.ovp")]).returncode:
            raise StageFailed(f"v{version} files", "the installed description is not the published one", log)

    def tampered_description(self, log):
        """Version 3 handed out with its description changed after signing:
        the launcher refuses it and the installed game stays version 2."""
        self.services.publish("3", tampered=True)
        refused = self.launcher_run(log, "update", self.limit, refused=True)
        if not refused.get("error"):
            raise StageFailed("tampered description", "the launcher took a description that fails its signature", log)
        if not refused["error"].startswith("updateOvp"):
            raise StageFailed("tampered description", f"it failed elsewhere: {refused.get('error')}", log)
        with open(log) as f:
            if "is not signed by the maker; not installed" not in f.read():
                raise StageFailed("tampered description", "the log names no signature refusal", log)
        self.check_files("2", log)
        return f"refused ({refused['error']}); the game is still version 2, every SHA-1 checked"

    def fallback_host(self, log):
        """The package server's first host down for descriptions: the
        launcher takes version 2's from the fallback host (verified with the
        same CA bundle) and the game stays whole."""
        self.services.publish("2")
        self.services.control("fault", {"endpoint": "/ovitem/get_ovp.php", "host": "127.0.0.1", "mode": "down",
                                        "count": -1})
        result = self.launcher_run(log, "update", self.limit)
        served = {r["host"] for r in self.services.recorded() if r["target"].startswith("/ovitem/get_ovp.php")}
        fallback = set(self.services.fallback_hosts())
        if not served & fallback:
            raise StageFailed("fallback host", f"no fallback host answered: {sorted(served)}", log)
        self.check_files("2", log)
        return f"get_ovp.php answered by {', '.join(sorted(served & fallback))}; steps {', '.join(result['steps'])}"

    def held_run(self, log, name, meanwhile, **launcher):
        """A launcher run of the script's "hold" stage: `meanwhile` runs once
        it is up, then the launcher is let go."""
        ready = os.path.join(self.work, f"{name.replace(' ', '_')}.ready")
        release = os.path.join(self.work, f"{name.replace(' ', '_')}.release")

        def once_up(log, process):
            deadline = time.monotonic() + 60
            while not os.path.exists(ready):
                if time.monotonic() > deadline:
                    raise StageFailed(name, "the launcher did not come up within 60 s", log)
                time.sleep(0.2)
            meanwhile(log)
            with open(release, "w"):
                pass

        return self.launcher_run(log, "hold", 90, config={"ready_file": ready, "release_file": release},
                                 while_running=once_up, **launcher)

    def second_instance(self, log):
        """A second launcher beside a running one ends with 0 at once, and
        the first logs that it was activated."""
        def start_second(log):
            second = subprocess.run([os.path.join(self.launcher_folder, "launcher"), "-headless"],
                                    cwd=self.launcher_folder, env=self.launcher_environment(), timeout=30,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if second.returncode != 0:
                raise StageFailed("second instance", f"the second launcher ended with {second.returncode}", log)
            self.wait_for("second instance",
                          lambda: "Activation message 1 from another instance" in self.launcher_log_text(), 10,
                          "the first launcher logged no activation", log)

        self.held_run(log, "second instance", start_second)
        return "the second launcher ended with 0; the first logged its activation"

    def windowed_run(self, log):
        """The launcher with its window (the page of tools/demoui) on the
        display, or on a private Xvfb where there is none, installs version
        2 into a folder of its own through seeds that stall part of the way.
        The drawn page then shows the bar part-filled and Play disabled; let
        go, the download ends, the files are checked and the page shows
        Play enabled; a click on it starts the game."""
        stage = "windowed run"
        folder = os.path.join(self.work, "game-windowed")
        os.makedirs(folder)
        config = {"game_folder": folder, "peers": [], "play": "button"}
        share = game_bytes(lt.torrent_info(os.path.join(self.data, "v2", f"{PROJECT}.ovp")).files()) \
            // WINDOW_SEED_SHARE
        shots = {name: os.path.join(self.work, f"window-{name}.png") for name in ("downloading", "installed")}
        notes = {}

        def downloading(shot):
            filled = shot.bar_filled()
            if filled and filled < 1 and shot.play_enabled() is False:
                return f"the bar {filled:.0%} filled, Play disabled"
            return None

        def installed(shot):
            return "Play enabled" if shot.play_enabled() else None

        with Display() as display, self.services.slow_seeds(max(SLOW_SEED_RATE, share // WINDOW_SEED_SECONDS),
                                                            share) as (slow, seeds_held, release):
            def drawn(window, name, state, log):
                """The note of the first screenshot of the window, within the
                time allowed, that `state` (a screenshot -> a note or None)
                finds right."""
                def looked():
                    try:
                        return state(launcher_page.Screenshot(display.name, window, shots[name]))
                    except subprocess.CalledProcessError:  # a window that went
                        return None
                notes[name] = self.wait_for(stage, looked, PAGE_DRAWN_SECONDS,
                                            f"the window did not show the game {name} within {PAGE_DRAWN_SECONDS} s "
                                            f"(last seen: {os.path.relpath(shots[name], self.work)})", log, period=0.5)

            def watch_the_page(log, process):
                window = launcher_page.find_window(display.name, process.pid)
                if not window:
                    raise StageFailed(stage, "the launcher showed no window within 30 s", log)
                self.wait_for(stage, lambda: seeds_held() and self.shown_percent() not in (None, 0, 100), 90,
                              "within 90 s the download did not stall part of the way", log)
                drawn(window, "downloading", downloading, log)
                release()
                self.wait_for(stage, lambda: "demo: status Ready to play" in self.launcher_log_text(), self.limit,
                              "the launcher did not get the game ready to play", log)
                drawn(window, "installed", installed, log)
                launcher_page.click_play(display.name, window)

            self.services.publish("2", cdn=slow)
            environment = dict(self.other_user("windowed"), **display.environment())
            result = self.launcher_run(log, "install", self.limit, config=config, environment=environment,
                                       switches=(), while_running=watch_the_page)
        self.services.publish("2")
        if result.get("game_output") != "demogame version 2":
            raise StageFailed(stage, f"the game started by Play printed {result.get('game_output')!r}", log)
        self.check_files("2", log, folder)
        return (f"{display.kind}; during the download {notes['downloading']} "
                f"({os.path.relpath(shots['downloading'], self.work)}); after it {notes['installed']} "
                f"({os.path.relpath(shots['installed'], self.work)}); a click on Play started the game, every SHA-1 "
                f"checked")

    def shown_percent(self):
        """The percent the launcher's page showed last, None before any."""
        found = re.findall(r"demo: progress (\d+)%", self.launcher_log_text())
        return int(found[-1]) if found else None

    def launcher_update(self, version, log):
        """The launcher's update to `version` (the same programs, the demo UI
        at that version and a post-install task) as a signed zip, made once:
        (the tree it holds, the archive)."""
        stage = os.path.join(self.work, f"launcher-{version}")
        archive = f"{stage}.zip"
        if os.path.exists(archive):
            return stage, archive
        os.makedirs(stage)
        for name in ("launcher", "brannoc_downloader", "jnagent"):
            shutil.copy2(os.path.join(self.launcher_folder, name), stage)
        self.log_run(log, ["bash", os.path.join(ROOT, "tools", "demoui", "build_archive.sh"),
                           os.path.join(stage, "launcherr.dat"), DEV_KEY, version])
        with open(os.path.join(stage, "post_install.sh"), "w") as f:
            f.write("#!/bin/sh\necho post-installed >> ../post_install_runs.txt\n")
        os.chmod(os.path.join(stage, "post_install.sh"), 0o755)
        with open(os.path.join(stage, "package.blk"), "w") as f:
            f.write('gui_app_path:t="launcher"\nexecutables{ e:t="post_install.sh" }\n'
                    'post_install_execute{ t{ name:t="demo"; exec_path:t="post_install.sh"; '
                    'run_key:t="HKEY_CURRENT_USER\\Software\\DemoJob" } }\n')
        self.log_run(log, ["zip", "-q", "-r", "-D", "-X", archive, "."], cwd=stage)
        self.log_run(log, ["bash", os.path.join(ROOT, "scripts", "sign_archive.sh"), archive, DEV_KEY])
        return stage, archive

    def updated_launcher(self, stage, version, display, log, kill_after=None):
        """A start whose self-updater has the launcher quit, deploys launcher
        `version` under its journal (prepared, then committed, kept until
        the post-install work is done) and restarts it (on `display`, with
        a window, as a user's launcher), which reports its version and ends.
        Returns the seconds from the journal's writing to its commit and to
        its removal. With `kill_after`, the launcher runs headless and the
        self-updater is killed (kill -9) that many seconds after the journal
        was written: returns whether there was one to kill."""
        result_file = os.path.join(self.work, "result-selfupdate.json")
        if os.path.exists(result_file):
            os.remove(result_file)
        journal = os.path.join(self.launcher_folder, "update", "deploy.journal")
        if os.path.exists(journal):
            raise StageFailed(stage, "a deploy journal is left from before", log)
        times = {}

        def when(happened):
            return lambda: time.monotonic() if happened() else None

        def committed():
            try:
                with open(journal) as f:
                    return "state committed" in f.read()
            except OSError:
                return not os.path.exists(journal)

        def watch_the_deployment(log, process):
            times["written"] = self.wait_for(stage, when(lambda: os.path.exists(journal)), 60,
                                             "the self-updater wrote no deploy journal within 60 s", log, period=0.001)
            if kill_after is not None:
                time.sleep(max(0.0, times["written"] + kill_after - time.monotonic()))
                times["killed"] = kill_programs(self.launcher_folder, "brannoc_downloader")
                return
            for event, happened in (("committed", committed), ("removed", lambda: not os.path.exists(journal))):
                times[event] = self.wait_for(stage, when(happened), 60,
                                             f"the deploy journal was not {event} within 60 s", log, period=0.001)

        if kill_after is None:
            switches, environment = (), display.environment()
        else:
            switches, environment = ("-headless",), None
        self.launcher_run(log, "selfupdate", self.limit, config={"launcher_version": version}, environment=environment,
                          switches=switches, while_running=watch_the_deployment, wait_for_result=False)
        if kill_after is not None:
            self.wait_for(stage, lambda: not programs_running_from(self.launcher_folder), 120,
                          "the launcher's programs did not end within 120 s", log)
            self.copy_launcher_logs(log)
            return times["killed"] > 0
        self.wait_for(stage, lambda: self.launcher_ended_with(result_file), 120,
                      "the restarted launcher did not end within 120 s", log)
        self.copy_launcher_logs(log)
        with open(result_file) as f:
            reported = json.load(f).get("launcher_version")
        if reported != version:
            raise StageFailed(stage, f"the restarted launcher is {reported}, not {version}", log)
        return times["committed"] - times["written"], times["removed"] - times["written"]

    def self_update(self, log):
        """Launcher v2 (the same programs, the demo UI at version 2.0 and a
        post-install task) as a signed update archive: a start runs the
        self-updater, which has the launcher quit, deploys, post-installs
        and restarts it with -dontrunbootrel; the next start finds nothing."""
        stage, archive = self.launcher_update(LAUNCHER_UPDATE, log)
        self.services.publish_launcher(LAUNCHER_UPDATE, archive)
        copy_installed_tree(self.launcher_folder, self.launcher_trees[0])
        with Display() as display:
            self.deployment_times = self.updated_launcher("self-update", LAUNCHER_UPDATE, display, log)
            copy_installed_tree(self.launcher_folder, self.launcher_trees[1])
            with open(log) as f:
                text = f.read()
            for wanted in ("-dontrunbootrel", "Post install operations will be held by the new instance"):
                if wanted not in text:
                    raise StageFailed("self-update", f"the logs do not show \"{wanted}\"", log)
            if not os.path.exists(os.path.join(self.launcher_folder, "post_install_runs.txt")) and \
                    not os.path.exists(os.path.join(self.work, "post_install_runs.txt")):
                raise StageFailed("self-update", "the post-install task did not run", log)
            if subprocess.run(["cmp", os.path.join(stage, "launcherr.dat"),
                               os.path.join(self.launcher_folder, "launcherr.dat")]).returncode:
                raise StageFailed("self-update", "the deployed launcherr.dat is not version 2's", log)
            again = self.launcher_run(log, "selfupdate", self.limit, config={"launcher_version": LAUNCHER_UPDATE},
                                      environment=display.environment(), switches=())
            # Its self-updater may still be ending; one left running holds the
            # single-instance lock that the next stage's self-updater needs.
            self.end_launcher_programs()
            if again.get("launcher_version") != LAUNCHER_UPDATE:
                raise StageFailed("self-update", "the next start is not version 2", log)
        with open(log) as f:
            if f.read().count("No new version available") < 1:
                raise StageFailed("self-update", "the next start's self-updater did not find nothing to do", log)
        return f"launcher 1.0 -> {LAUNCHER_UPDATE}, deployed, post-installed, restarted; the next start found nothing"

    def agent_update(self, log):
        """With version 3 published the demo script turns background updates
        on; the agent, told to check once, finds the game outdated and starts
        the launcher in the background, which brings the game to version 3,
        turns them off again (the agent is told to quit) and exits."""
        self.services.publish("3")
        data = os.path.join(self.launcher_environment()["HOME"], ".local", "share")
        agent_data = os.path.join(data, "Brannoc", "TessAgent")
        agent_folder = os.path.join(data, "Brannoc", "Program Files (x86)", "TessAgent")
        os.makedirs(agent_data, exist_ok=True)
        with open(os.path.join(agent_data, "jnagent.blk"), "w") as f:
            f.write('language:t="English"\ncheck:t="once"\nautorun_off:b=yes\n')
        # What an installer puts beside the agent: the certificates of the
        # package server; and the game folder names that server.
        os.makedirs(agent_folder, exist_ok=True)
        shutil.copyfile(self.services.stand_in["ca"], os.path.join(agent_folder, "ca-bundle.crt"))
        with open(os.path.join(self.game_folder, "ovpmaster.blk"), "w") as f:
            # The first host's description server is still down (the
            # fallback stage): the agent goes on to the others.
            fallback = "".join(f'  h:t="{h}"\n' for h in self.services.fallback_hosts())
            f.write(f'host:t="127.0.0.1:{self.services.stand_in["https_port"]}"\nfallback{{\n{fallback}}}\n')
        registered = os.path.join(self.work, "agent.registered")
        config = {"registered_file": registered}
        # The agent is started detached: the job adopts it, to see its exit code.
        with ChildSubreaper():
            first = self.launcher_run(log, "agent", self.limit, config=config)
            if "enableBgUpdate" not in first["steps"] or not os.path.exists(os.path.join(agent_folder, "jnagent")):
                raise StageFailed("agent update", "background updates were not turned on", log)
            # The agent's own helpers run its program too; the agent is the one adopted.
            def adopted_agents():
                return [p for p in programs_running_from(agent_folder) if parent_of(p) == os.getpid()]

            agent_pid = self.wait_for("agent update", adopted_agents, 20, "the agent did not start", log)[0]
            result_file = os.path.join(self.work, "result-agent.json")
            os.remove(result_file)
            self.wait_for("agent update", lambda: self.launcher_ended_with(result_file), self.limit,
                          "the background launcher did not end", log)
            agent_exit = self.wait_for("agent update", lambda: exit_status(agent_pid), 30, "the agent did not quit",
                                       log)
        self.copy_launcher_logs(log)
        if agent_exit != ("exit", 0):
            raise StageFailed("agent update", f"the agent ended with {agent_exit}", log)
        agent_log = self.agent_log_text(agent_folder)
        with open(log, "a") as out:
            out.write(f"--- the agent's log\n{agent_log}")
        with open(result_file) as f:
            result = json.load(f)
        with open(log) as f:
            text = f.read()
        finding = "Newer version of demogame available"
        for wanted in (finding, "Running in background"):
            if wanted not in text:
                raise StageFailed("agent update", f"the logs do not show \"{wanted}\"", log)
        if result.get("error") or result.get("game_output") != "demogame version 3":
            raise StageFailed("agent update", f"the background run: {result.get('error')!r}, "
                                              f"the game printed {result.get('game_output')!r}", log)
        self.versions_printed.append(result["game_output"])
        self.check_files("3", log)
        digest = subprocess.run(["sha1sum", os.path.join(self.data, "v3", "sha1sums.txt")], capture_output=True,
                                text=True, check=True).stdout.split()[0]
        return (f"the agent: \"{finding}\", launcher started with -background, agent exit 0; the game printed "
                f"\"{result['game_output']}\"; every SHA-1 of v3 checked (list {digest[:12]})")

    def resumed_download(self, log):
        """An install killed (kill -9) mid-download, through seeds slowed
        down for it that never send the whole game, into a game folder and
        home of its own: the restart uses the resume data, hashes again only
        the pieces it held of the files unfinished at the kill, leaves the
        complete files alone, and every SHA-1 comes out right."""
        stage = "resumed download"
        folder = os.path.join(self.work, "game-resumed")
        os.makedirs(folder)
        # No peer: transmission would bring the game at once.
        config = {"game_folder": folder, "peers": []}
        environment = self.other_user("resumed")
        description = os.path.join(self.data, "v2", f"{PROJECT}.ovp")
        resume = os.path.join(folder, f"{PROJECT}.ovp.resume")

        storage = lt.torrent_info(description).files()
        share = min(game_bytes(storage) // SLOW_SEED_SHARE, SLOW_SEED_MOST)
        with self.services.slow_seeds(SLOW_SEED_RATE, share) as (slow, seeds_held, _):
            # Killed only once the seeds sent all they will and the folder is
            # as the resume data says: a piece written after the last save
            # would rightly make the restart check every file.
            def partly_saved():
                if not seeds_held():
                    return None
                state = resume_state(resume, description)
                if state and state[0] and any(state[1].values()) and resume_agrees_with_folder(resume, storage, folder):
                    return state
                return None

            def kill_mid_download(log, process):
                self.wait_for(stage, partly_saved, 90, "within 90 s the seeds did not stall with resume data of "
                              "complete and unfinished files saved", log)
                os.kill(process.pid, signal.SIGKILL)

            self.services.publish("2", cdn=slow)
            self.launcher_run(log, "install", self.limit, config=config, environment=environment,
                              while_running=kill_mid_download, wait_for_result=False)
        self.end_launcher_programs()
        self.copy_launcher_logs(log)
        with open(log) as f:
            if "demo: downloadFiles done" in f.read():
                raise StageFailed(stage, "the download finished before its kill", log)
        complete, unfinished = resume_state(resume, description)
        held = sum(unfinished.values())
        untouched = {path: self.file_identity(os.path.join(folder, path)) for path in complete}
        self.services.publish("2")
        with open(log) as f:
            restart_starts = len(f.read())
        result = self.launcher_run(log, "install", self.limit, config=config, environment=environment)
        with open(log) as f:
            restart = f.read()[restart_starts:]
        rehashed = f"Rehashed {held} pieces of unfinished files from resume info"
        for wanted, why in (("Resume data used", "the restart did not use the resume data"),
                            (rehashed, f"the restart did not hash the {held} pieces of unfinished files again")):
            if wanted not in restart:
                raise StageFailed(stage, why, log)
        if "Resume info with" in restart:
            raise StageFailed(stage, "the restart checked the files instead of trusting the resume data", log)
        touched = [p for p, identity in untouched.items() if self.file_identity(os.path.join(folder, p)) != identity]
        if touched:
            raise StageFailed(stage, f"files complete before the kill were written again: {touched}", log)
        if result.get("game_output") != "demogame version 2":
            raise StageFailed(stage, f"the game printed {result.get('game_output')!r}", log)
        self.check_files("2", log, folder)
        return (f"killed with {len(complete)} files complete, {len(unfinished)} unfinished holding {held} pieces; "
                f"\"Resume data used\", {held} pieces rehashed, complete files untouched, every SHA-1 checked")

    def other_user(self, name):
        """The environment of a user of their own (home folder `name`), whose
        launcher knows no other installed copy of the game to copy from."""
        home = os.path.join(self.work, f"home-{name}")
        os.makedirs(home, exist_ok=True)
        return {"HOME": home}

    @staticmethod
    def file_identity(path):
        info = os.stat(path)
        return info.st_ino, info.st_mtime_ns, info.st_size

    def full_disk(self, log):
        """An install into a game folder on a small disk (a tmpfs seen only
        in a mount namespace of the stage) ends with error 2 as the script
        hears it; once the disk has room a rerun repairs the game."""
        stage = "full disk"
        folder = os.path.join(self.work, "game-full")
        os.makedirs(folder)
        try:
            with PrivateTmpfs(folder, FULL_DISK_BYTES, self.limit * 2 + 60) as disk:
                return self.fill_and_repair(stage, folder, disk, log)
        except MountFailed as e:
            if os.environ.get("CI") == "true":
                raise StageFailed(stage, f"no small disk for the game folder: {e}", log)
            raise StageSkipped(f"no small disk for the game folder: {e}")

    def fill_and_repair(self, stage, folder, disk, log):
        config = {"game_folder": folder}
        environment = self.other_user("full")
        launcher = disk.enter(self.launcher_folder)
        refused = self.launcher_run(log, "install", self.limit, config=config, environment=environment, refused=True,
                                    prefix=launcher)
        if not refused.get("error", "").startswith("downloadFiles: error 2 "):
            raise StageFailed(stage, f"the full disk gave {refused.get('error')!r}, not error 2", log)
        disk.resize(ROOMY_DISK_BYTES)
        result = self.launcher_run(log, "install", self.limit, config=config, environment=environment,
                                   prefix=launcher)
        if result.get("game_output") != "demogame version 2":
            raise StageFailed(stage, f"the game printed {result.get('game_output')!r}", log)
        self.check_files("2", log, folder, enter=disk.enter)
        return f"{refused['error']}; with room the rerun repaired the game, every SHA-1 checked"

    def tampered_launcher_archive(self, log):
        """Launcher 2.0's update archive with one byte changed after it was
        signed: the self-updater refuses it, the launcher folder stays as it
        was, and the launcher still starts."""
        stage = "tampered launcher archive"
        _, archive = self.launcher_update(LAUNCHER_UPDATE, log)
        tampered = os.path.join(self.work, f"launcher-{LAUNCHER_UPDATE}-tampered.zip")
        with open(archive, "rb") as f:
            document = bytearray(f.read())
        document[len(document) // 2] ^= 1
        with open(tampered, "wb") as f:
            f.write(document)
        before = self.launcher_trees[0]
        copy_installed_tree(self.launcher_folder, before)
        self.services.publish_launcher(LAUNCHER_UPDATE, tampered)
        refusal = "downloaded package is not signed by the maker"

        def refused(log):
            self.wait_for(stage, lambda: refusal in self.launcher_log_text(".bootrel_logs"), 60,
                          "the self-updater did not refuse the archive within 60 s", log)
            self.wait_for(stage, lambda: all(program_name(p) != "brannoc_downloader"
                                             for p in programs_running_from(self.launcher_folder)), 30,
                          "the self-updater did not end", log)

        self.held_run(log, stage, refused)
        self.end_launcher_programs()
        differences = tree_differences(self.launcher_folder, before)
        if differences:
            raise StageFailed(stage, f"the launcher folder changed: {'; '.join(differences)}", log)
        again = self.launcher_run(log, "version", self.limit)
        self.end_launcher_programs()
        if again.get("launcher_version") != LAUNCHER_VERSION:
            raise StageFailed(stage, f"the next start is launcher {again.get('launcher_version')}", log)
        return f"refused (\"{refusal}\"); the folder unchanged (cmp); the next start is launcher {LAUNCHER_VERSION}"

    def killed_self_update(self, log):
        """The self-updater killed (kill -9) at random moments (seeded) of the
        self-update's deployment and the post-install work after it, each
        time from the old tree: the next launcher start resolves what the
        kill left, and the folder is then the old tree or the new one, byte
        for byte; a last update leaves the new one."""
        stage = "killed self-update"
        if not self.deployment_times:
            raise StageFailed(stage, "the self-update did not run before", log)
        old, new = self.launcher_trees
        commit, end = self.deployment_times
        choose = random.Random(KILL_SEED)
        outcomes = []
        # The kills fall by turns before and after the commit.
        for run in range(KILLED_UPDATE_RUNS):
            self.progress.step(f"kill {run + 1} of {KILLED_UPDATE_RUNS}")
            copy_installed_tree(old, self.launcher_folder)
            after = choose.uniform(0, commit) if run % 2 == 0 else choose.uniform(commit, end)
            killed = self.updated_launcher(stage, LAUNCHER_UPDATE, None, log, kill_after=after)
            # A start that does not update: what the kill left is resolved first.
            resolved = self.launcher_run(log, "version", self.limit, switches=("-headless", "-dontrunbootrel"))
            self.wait_for(stage, lambda: not programs_running_from(self.launcher_folder), 60,
                          "the launcher's programs did not end within 60 s", log)
            self.copy_launcher_logs(log)
            as_old = tree_differences(self.launcher_folder, old)
            as_new = tree_differences(self.launcher_folder, new)
            if as_old and as_new:
                raise StageFailed(stage, f"killed {after:.3f} s into the deployment, the folder is neither "
                                         f"tree: against the old {as_old}, against the new {as_new}", log)
            tree, version = ("old", LAUNCHER_VERSION) if not as_old else ("new", LAUNCHER_UPDATE)
            if resolved.get("launcher_version") != version:
                raise StageFailed(stage, f"the {tree} tree's launcher reports {resolved.get('launcher_version')}", log)
            outcomes.append(f"{after * 1000:.0f} ms: {tree}{'' if killed else ' (it had ended)'}")
        if tree == "old":
            with Display() as display:
                self.updated_launcher(stage, LAUNCHER_UPDATE, display, log)
        differences = tree_differences(self.launcher_folder, new)
        if differences:
            raise StageFailed(stage, f"the last update left {'; '.join(differences)}", log)
        return (f"{KILLED_UPDATE_RUNS} kills in a deployment committed at {commit * 1000:.0f} ms and done at "
                f"{end * 1000:.0f} ms ({', '.join(outcomes)}); each tree equal byte for byte, the launcher ran; "
                f"at last launcher {LAUNCHER_UPDATE}")

    def wait_for(self, stage, condition, limit, why, log, period=0.2):
        """`condition`'s first true value within `limit` seconds, asked every
        `period`; else the stage fails with `why`, the launcher's logs in its
        log."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(period)
        self.copy_launcher_logs(log)
        raise StageFailed(stage, why, log)

    def launcher_ended_with(self, result_file):
        """The launcher wrote its result and nothing runs from its folder any more."""
        return os.path.exists(result_file) and not programs_running_from(self.launcher_folder)

    @staticmethod
    def agent_log_text(folder):
        text = ""
        for base, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(".txt") or name.endswith(".log"):
                    with open(os.path.join(base, name), errors="replace") as f:
                        text += f.read()
        return text

    def end_launcher_programs(self, limit=20):
        """Nothing started from the launcher folder outlives the job: a
        self-updater still finishing is waited for, then ended."""
        deadline = time.monotonic() + limit
        while programs_running_from(self.launcher_folder) and time.monotonic() < deadline:
            time.sleep(0.2)
        for pid in programs_running_from(self.launcher_folder):
            print(f"demo: ending process {pid}, still running from {self.launcher_folder}", flush=True)
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


    def check_update_fetched_only_changes(self, log):
        """The update's bytes from every source stay within the changed and
        added files of version 2 (whole pieces at their edges)."""
        row = self.rows[-1]
        fetched = sum(row["sent"].values())
        changed = 0
        old, new = self.sha1s("1"), self.sha1s("2")
        for path, digest in new.items():
            if old.get(path) != digest and path != "bin/demogame":
                changed += os.path.getsize(os.path.join(self.data, "v2", PROJECT, path))
        piece = 1 << 20
        bound = changed + 2 * piece * len(new)
        if not 0 < fetched <= bound:
            raise StageFailed("update v2", f"{fetched} bytes fetched; the changed files hold {changed}", log)
        return f"{fetched} bytes fetched for {changed} bytes of changed files"

    def sha1s(self, version):
        with open(os.path.join(self.data, f"v{version}", "sha1sums.txt")) as f:
            return {line.split("  ", 1)[1].rstrip("\n"): line.split("  ", 1)[0] for line in f}

    def check_descriptions(self, log):
        self.log_run(log, [sys.executable, os.path.join(ROOT, "tools", "demogame", "check_demogame.py"), "--out",
                           self.data, "--key", DEV_KEY, "--project", PROJECT])
        return "libtorrent, openssl and sha1sum read every version back"

    def check_no_secrets(self, log):
        """No file the run wrote (its logs, the launcher's, the services')
        holds the demo password or a token the account service issued."""
        secrets_issued = [self.password.encode()] + [t.encode() for t in self.services.issued_secrets() if t]
        if len(secrets_issued) < 2:
            raise StageFailed("no secrets in logs", "the account service issued no token: nothing logged in", log)
        found = []
        for folder, _, names in os.walk(self.work):
            if os.path.commonpath([folder, self.data]) == self.data or folder.startswith(
                    os.path.dirname(self.password_file)):
                continue
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        text = f.read()
                    if any(secret in text for secret in secrets_issued):
                        found.append(path)
                except OSError:
                    pass
        with open(log, "w") as f:
            f.write("\n".join(found) + "\n")
        if found:
            raise StageFailed("no secrets in logs", f"a password or token is in {', '.join(found)}", log)
        return f"neither the password nor any of {len(secrets_issued) - 1} tokens is in a file of the run"

    # --- the whole job -----------------------------------------------------

    def summary(self):
        lines = [f"{'stage':<26} {'result':<6} {'time':>8} {'peers':>12} {'HTTP seed':>12} {'CDN':>12} "
                 f"{'MiB/s':>7}  note"]
        for row in self.rows:
            sent = row["sent"]
            total = sum(sent.values())
            rate = f"{total / row['seconds'] / (1 << 20):.1f}" if total else ""
            lines.append(f"{row['stage']:<26} {row['result']:<6} {row['seconds']:>7.1f}s "
                         f"{sent.get('peers', ''):>12} {sent.get('http_seed', ''):>12} {sent.get('cdn', ''):>12} "
                         f"{rate:>7}  {row['note']}")
        lines.append(f"game printed: {'; '.join(self.versions_printed)}")
        text = "\n".join(lines) + "\n"
        with open(os.path.join(self.work, "summary.txt"), "w") as f:
            f.write(text)
        print(text, end="")

    def run(self):
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.logs)
        try:
            self.run_stage("generate", self.generate)
            self.run_stage("services", self.start_services)
            self.run_stage("launcher folder", self.make_launcher_folder)
            self.run_stage("install v1", self.game_stage("install", "1"))
            self.run_stage("update v2", self.game_stage("update", "2"))
            self.rows[-1]["note"] += "; " + self.check_update_fetched_only_changes(
                os.path.join(self.logs, "update_v2.log"))
            self.run_stage("resumed download", self.resumed_download)
            self.run_stage("full disk", self.full_disk)
            self.run_stage("tampered description", self.tampered_description)
            self.run_stage("fallback host", self.fallback_host)
            self.run_stage("second instance", self.second_instance)
            self.run_stage("windowed run", self.windowed_run)
            self.run_stage("tampered launcher archive", self.tampered_launcher_archive)
            self.run_stage("self-update", self.self_update)
            self.run_stage("killed self-update", self.killed_self_update)
            self.run_stage("agent update", self.agent_update)
            self.run_stage("descriptions", self.check_descriptions)
            self.run_stage("no secrets in logs", self.check_no_secrets)
        except StageFailed as e:
            print(f"== {e}", flush=True)
            self.summary()
            return 1
        finally:
            self.end_launcher_programs()
            if self.services:
                self.services.stop()
        self.summary()
        return 0


def main():
    if sys.argv[1:] == ["--programs"]:
        print(" ".join(PROGRAMS))
        return 0
    parser = argparse.ArgumentParser(description="the main job")
    parser.add_argument("--build", required=True, help="the release build tree")
    parser.add_argument("--work", required=True, help="the work folder, made fresh")
    parser.add_argument("--size", type=int, default=256, help="the demo game's size in MiB")
    parser.add_argument("--limit", type=int, default=480, help="time limit of one launcher run, seconds")
    args = parser.parse_args()
    stop_on_sigterm()
    return Job(args).run()


if __name__ == "__main__":
    sys.exit(main())
