#!/usr/bin/env python3
"""The main job: the demo game installed, checked, updated and started
through the launcher, against services nobody here wrote (transmission,
nginx) and the online-service stand-in, all on 127.0.0.1.

    job.py --build BUILD --work WORK [--size MiB] [--limit SECONDS]

WORK is made fresh. Each stage prints one line when it ends; a failed
stage names itself and its log and the job exits 1. The services stop on
every exit. The summary table is printed and kept in WORK/summary.txt.
"""
import argparse
import ctypes
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "testnet"))
from service_life import dies_with_us, stop_on_sigterm, stop_tree  # noqa: E402
from services import DemoServices  # noqa: E402

PROJECT = "demogame"
DEV_KEY = os.path.join(ROOT, "launcher", "common", "tests", "data", "archive_sign_dev_key.pem")
LOGIN = "demo@lan.ovtest"
# The demo UI archive's version.txt, which the launcher reports as its own,
# and the version its update brings.
LAUNCHER_VERSION = "1.0"
LAUNCHER_UPDATE = "2.0"
PROGRAMS = {"launcher": "launcher/client/morvish2/src/launcher",
            "brannoc_downloader": "launcher/client/bootrel/brannoc_downloader",
            "jnagent": "launcher/agent/jnagent"}


class StageFailed(Exception):
    def __init__(self, stage, why, log):
        super().__init__(f"stage \"{stage}\" failed: {why} (log: {log})")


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
        self.rows = []
        self.versions_printed = []

    # --- stage bookkeeping -------------------------------------------------

    def run_stage(self, name, body):
        """Runs one stage; its row of the table holds what `body` returns
        (bytes per source, a note)."""
        log = os.path.join(self.logs, f"{name.replace(' ', '_')}.log")
        started = time.monotonic()
        before = self.services.sent_bytes() if self.services and self.services.transmission else None
        try:
            note = body(log) or ""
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
                     while_running=None, wait_for_result=True):
        """One launcher run of the demo script's `stage`; its result record
        (none when not `wait_for_result`: another process writes it).
        `config` adds to the script's job file, `environment` to the
        launcher's; `while_running` gets the stage's log while it runs."""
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
            process = subprocess.Popen([os.path.join(self.launcher_folder, "launcher"), *switches],
                                       cwd=self.launcher_folder, env=env, stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            try:
                if while_running:
                    while_running(log)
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

    def launcher_log_text(self):
        """What the launcher's logs of the runs not yet collected hold."""
        folder = os.path.join(self.launcher_folder, ".launcher_log")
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

    def check_files(self, version, log):
        """Every installed file's SHA-1 against the generator's list (sha1sum),
        and the installed description is the published one, byte for byte."""
        listed = os.path.join(self.data, f"v{version}", "sha1sums.txt")
        with open(log, "a") as out:
            done = subprocess.run(["sha1sum", "--quiet", "-c", listed], cwd=self.game_folder, stdout=out,
                                  stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise StageFailed(f"v{version} files", "sha1sum -c found files that differ", log)
        installed = os.path.join(self.game_folder, f"{PROJECT}.ovp")
        if subprocess.run(["cmp", installed, os.path.join(self.data, f"v{version}", f"{PROJECT}.ovp")]).returncode:
            raise StageFailed(f"v{version} files", "the installed description is not the published one", log)

    def tampered_description(self, log):
        """Version 3 handed out with its description changed after signing:
        the launcher refuses it and the installed game stays version 2."""
        self.services.publish("3", tampered=True)
        try:
            self.launcher_run(log, "update", self.limit)
        except StageFailed:
            pass
        else:
            raise StageFailed("tampered description", "the launcher took a description that fails its signature", log)
        with open(os.path.join(self.work, "result-update.json")) as f:
            refused = json.load(f)
        if not refused.get("error", "").startswith("updateOvp"):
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

        def once_up(log):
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
        """The launcher with its window (the WebKitGTK page) on the display,
        or on a private Xvfb where there is none, and a screenshot of it."""
        with Display() as display:
            shot = os.path.join(self.work, "window.png")

            def take_screenshot(log):
                # The page draws after its load; the screenshot waits for it.
                time.sleep(2)
                subprocess.run(["import", "-display", display.name, "-window", "root", shot], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

            self.held_run(log, "windowed run", take_screenshot, environment=display.environment(), switches=())
            mean = subprocess.run(["convert", shot, "-format", "%[fx:mean]", "info:"], capture_output=True,
                                  text=True, check=True).stdout
            if float(mean or 0) <= 0.01:
                raise StageFailed("windowed run", "the screenshot is black: no page was drawn", log)
        return f"{display.kind}; screenshot {os.path.relpath(shot, self.work)}"

    def self_update(self, log):
        """Launcher v2 (the same programs, the demo UI at version 2.0 and a
        post-install task) as a signed update archive: a start runs the
        self-updater, which has the launcher quit, deploys, post-installs
        and restarts it with -dontrunbootrel; the next start finds nothing."""
        stage = os.path.join(self.work, "launcher-v2")
        os.makedirs(stage)
        for name in ("launcher", "brannoc_downloader", "jnagent"):
            shutil.copy2(os.path.join(self.launcher_folder, name), stage)
        self.log_run(log, ["bash", os.path.join(ROOT, "tools", "demoui", "build_archive.sh"),
                           os.path.join(stage, "launcherr.dat"), DEV_KEY, LAUNCHER_UPDATE])
        with open(os.path.join(stage, "post_install.sh"), "w") as f:
            f.write("#!/bin/sh\necho post-installed >> ../post_install_runs.txt\n")
        os.chmod(os.path.join(stage, "post_install.sh"), 0o755)
        with open(os.path.join(stage, "package.blk"), "w") as f:
            f.write('gui_app_path:t="launcher"\nexecutables{ e:t="post_install.sh" }\n'
                    'post_install_execute{ t{ name:t="demo"; exec_path:t="post_install.sh"; '
                    'run_key:t="HKEY_CURRENT_USER\\Software\\DemoJob" } }\n')
        archive = os.path.join(self.work, "launcher-2.0.zip")
        self.log_run(log, ["zip", "-q", "-r", "-D", "-X", archive, "."], cwd=stage)
        self.log_run(log, ["bash", os.path.join(ROOT, "scripts", "sign_archive.sh"), archive, DEV_KEY])
        self.services.publish_launcher(LAUNCHER_UPDATE, archive)
        result_file = os.path.join(self.work, "result-selfupdate.json")
        with Display() as display:
            # The restarted launcher has a window: the self-updater starts
            # it as a user would, on the display.
            config = {"launcher_version": LAUNCHER_UPDATE}
            self.launcher_run(log, "selfupdate", self.limit, config=config, environment=display.environment(),
                              switches=(), wait_for_result=False)
            self.wait_for("self-update", lambda: self.launcher_ended_with(result_file), 120,
                          "the restarted launcher did not end within 120 s", log)
            self.copy_launcher_logs(log)
            with open(result_file) as f:
                updated = json.load(f)
            if updated.get("launcher_version") != LAUNCHER_UPDATE:
                raise StageFailed("self-update", f"the restarted launcher is {updated.get('launcher_version')}", log)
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
            os.remove(result_file)
            again = self.launcher_run(log, "selfupdate", self.limit, config=config,
                                      environment=display.environment(), switches=())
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

    def wait_for(self, stage, condition, limit, why, log):
        """`condition`'s first true value within `limit` seconds; else the
        stage fails with `why`, the launcher's logs in its log."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.2)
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
        lines = [f"{'stage':<22} {'result':<6} {'time':>8} {'peers':>12} {'HTTP seed':>12} {'CDN':>12} "
                 f"{'MiB/s':>7}  note"]
        for row in self.rows:
            sent = row["sent"]
            total = sum(sent.values())
            rate = f"{total / row['seconds'] / (1 << 20):.1f}" if total else ""
            lines.append(f"{row['stage']:<22} {row['result']:<6} {row['seconds']:>7.1f}s "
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
            self.run_stage("tampered description", self.tampered_description)
            self.run_stage("fallback host", self.fallback_host)
            self.run_stage("second instance", self.second_instance)
            self.run_stage("windowed run", self.windowed_run)
            self.run_stage("self-update", self.self_update)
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
