"""The services of the demo job, every one on 127.0.0.1 with a
configuration of its own in the job's work folder, never a system service:

- the online-service stand-in (tools/ovservice): the run's demo account, the
  package server's items (the published description, its version and its
  CDN configuration), the launcher's version and update;
- transmission-daemon seeding each published version (DHT, local discovery,
  peer exchange and port mapping off; peers and RPC on 127.0.0.1);
- nginx as the HTTP seed and a second nginx as the CDN, both serving
  "demogame/<version>/" from the generated game and keeping an access log
  the job reads the bytes they sent from;
- for a download that must be killed or shown mid-transfer, two paced
  servers (tools/testnet/paced_http.py) in their place, writing into the
  same logs.

Each dies with the job (its parent-death signal), stops at its time-out,
and `stop()` ends them all; the job calls it on every exit.
"""
import base64
import contextlib
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testnet"))
sys.path.insert(0, os.path.join(HERE, "..", "ovservice"))
import nginx as nginx_runner  # noqa: E402
from fetch_demo import control as stand_in_control, start_service  # noqa: E402
from service_life import dies_with_us, stop_tree  # noqa: E402

TRANSMISSION = shutil.which("transmission-daemon") or "/usr/bin/transmission-daemon"
# The numbers transmission's RPC gives a torrent's state.
TRANSMISSION_SEEDING = 6
# nginx's "combined" log line: the request, its status and the body's bytes.
ACCESS_LINE = re.compile(r'"(?P<method>\S+) (?P<path>\S+) [^"]*" (?P<status>\d{3}) (?P<bytes>\d+)')


class Transmission:
    """A transmission-daemon of the job's own, driven over its RPC."""

    def __init__(self, folder, timeout):
        self.folder = folder
        self.timeout = timeout
        self.process = None
        self.session_id = ""
        self.peer_port = nginx_runner.free_port()
        self.rpc_port = nginx_runner.free_port()

    def start(self):
        config = os.path.join(self.folder, "config")
        os.makedirs(config, exist_ok=True)
        settings = {
            "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1", "peer-port": self.peer_port,
            "peer-port-random-on-start": False, "port-forwarding-enabled": False, "dht-enabled": False,
            "lpd-enabled": False, "pex-enabled": False, "utp-enabled": False,
            "rpc-enabled": True, "rpc-bind-address": "127.0.0.1", "rpc-port": self.rpc_port,
            "rpc-authentication-required": False, "rpc-whitelist-enabled": True, "rpc-whitelist": "127.0.0.1",
            "rpc-host-whitelist-enabled": False, "download-dir": self.folder, "incomplete-dir-enabled": False,
            "watch-dir-enabled": False, "ratio-limit-enabled": False, "idle-seeding-limit-enabled": False,
            "speed-limit-up-enabled": False, "speed-limit-down-enabled": False, "start-added-torrents": True,
            "message-level": 2, "cache-size-mb": 16, "umask": 18,
        }
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump(settings, f, indent=1)
        with open(os.path.join(self.folder, "transmission.log"), "w") as log:
            self.process = subprocess.Popen(
                ["timeout", str(self.timeout), TRANSMISSION, "-f", "-g", config, "--logfile",
                 os.path.join(self.folder, "transmission-daemon.log")],
                stdout=log, stderr=log, preexec_fn=dies_with_us())
        deadline = time.monotonic() + 20
        while True:
            try:
                self.rpc("session-get")
                return self
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("transmission-daemon did not start (see transmission.log)")
                time.sleep(0.2)

    def rpc(self, method, arguments=None):
        body = json.dumps({"method": method, "arguments": arguments or {}}).encode()
        for _ in range(2):
            request = urllib.request.Request(f"http://127.0.0.1:{self.rpc_port}/transmission/rpc", data=body,
                                             headers={"X-Transmission-Session-Id": self.session_id})
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    reply = json.load(answer)
                if reply.get("result") != "success":
                    raise RuntimeError(f"transmission {method}: {reply.get('result')}")
                return reply["arguments"]
            except urllib.error.HTTPError as e:
                if e.code != 409:
                    raise
                self.session_id = e.headers.get("X-Transmission-Session-Id", "")
        raise RuntimeError("transmission kept refusing its session id")

    def seed(self, description, folder, limit=300):
        """Adds the torrent of `description` over the files in `folder`,
        and waits until transmission has checked them and seeds."""
        with open(description, "rb") as f:
            metainfo = base64.b64encode(f.read()).decode()
        added = self.rpc("torrent-add", {"metainfo": metainfo, "download-dir": folder})
        torrent = (added.get("torrent-added") or added.get("torrent-duplicate"))["id"]
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            state = self.torrents([torrent])[0]
            if state["status"] == TRANSMISSION_SEEDING and state["percentDone"] == 1:
                return torrent
            if state.get("error"):
                raise RuntimeError(f"transmission: {state.get('errorString')}")
            time.sleep(0.3)
        raise RuntimeError("transmission did not start seeding in time")

    def torrents(self, ids=None):
        arguments = {"fields": ["id", "name", "status", "percentDone", "uploadedEver", "error", "errorString"]}
        if ids:
            arguments["ids"] = ids
        return self.rpc("torrent-get", arguments)["torrents"]

    def uploaded(self):
        """Every byte transmission sent its peers since it started."""
        return sum(t["uploadedEver"] for t in self.torrents())

    def stop(self):
        if self.process:
            stop_tree(self.process)
        self.process = None


class AccessLog:
    """The bytes an access log in nginx's combined form records."""

    def __init__(self, log):
        self.log = log

    def sent(self, path_prefix="/"):
        """Body bytes of the successful answers under `path_prefix`."""
        total = 0
        try:
            with open(self.log) as f:
                for line in f:
                    m = ACCESS_LINE.search(line)
                    if m and m["path"].startswith(path_prefix) and m["status"] in ("200", "206"):
                        total += int(m["bytes"])
        except FileNotFoundError:
            pass
        return total


class WebSeed(AccessLog):
    """An nginx serving the generated game with an access log of its own."""

    def __init__(self, root, log):
        super().__init__(log)
        self.server = nginx_runner.Nginx(root, extra=f"access_log {log};")

    def start(self):
        self.server.start()
        return self

    @property
    def url(self):
        return self.server.http_url("")

    def stop(self):
        self.server.stop()


class PacedSeed(AccessLog):
    """A paced_http.py server of the generated game: every connection sends
    at most `rate` bytes a second, and the server `hold_after` bytes in all
    before it stalls (`held` from then on); its answers go into the access
    log `log`."""

    def __init__(self, root, log, rate, hold_after, held_file, timeout):
        super().__init__(log)
        self.held_file = held_file
        self.command = [sys.executable, os.path.join(HERE, "..", "testnet", "paced_http.py"), "--root", root,
                        "--rate", str(rate), "--hold-after", str(hold_after), "--held-file", held_file,
                        "--access-log", log, "--timeout", str(timeout)]
        self.process = None
        self.port = None

    def start(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, text=True, preexec_fn=dies_with_us())
        announced = self.process.stdout.readline()
        if not announced:
            self.stop()
            raise RuntimeError("paced_http.py did not start")
        self.port = json.loads(announced)["http_port"]
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def held(self):
        return os.path.exists(self.held_file)

    def release(self):
        """From now on the server sends everything at full speed."""
        self.process.send_signal(signal.SIGUSR1)

    def stop(self):
        if self.process:
            stop_tree(self.process)
            self.process.stdout.close()
        self.process = None
        if os.path.exists(self.held_file):
            os.remove(self.held_file)


class DemoServices:
    """Everything the job talks to. `game` is the generator's output folder
    (its vN/ folders); `work` holds the services' own files and logs."""

    def __init__(self, game, work, project, timeout):
        self.game = game
        self.work = work
        self.project = project
        self.timeout = timeout
        self.stand_in = None
        self.stand_in_process = None
        self.transmission = None
        self.seed = None
        self.cdn = None

    def start(self):
        os.makedirs(os.path.join(self.work, "files"), exist_ok=True)
        # The seeds' root: "demogame/<version>" names a version's folder, so
        # each published version has the address the launcher builds for it.
        www = os.path.join(self.work, "www", self.project)
        os.makedirs(www, exist_ok=True)
        for entry in sorted(os.listdir(self.game)):
            if re.fullmatch(r"v\d+", entry):
                os.symlink(os.path.join(self.game, entry), os.path.join(www, entry[1:]))
        self.stand_in_process, self.stand_in = start_service(self.work, self.timeout)
        self.seed = WebSeed(os.path.join(self.work, "www"), os.path.join(self.work, "http-seed.access.log")).start()
        self.cdn = WebSeed(os.path.join(self.work, "www"), os.path.join(self.work, "cdn.access.log")).start()
        folder = os.path.join(self.work, "transmission")
        os.makedirs(folder, exist_ok=True)
        self.transmission = Transmission(folder, self.timeout).start()
        return self

    @property
    def service_url(self):
        """The package server, over https: the launcher's session takes no
        other scheme (its CA bundle is the stand-in's CA)."""
        return f"https://127.0.0.1:{self.stand_in['https_port']}"

    @property
    def account_url(self):
        """The account service for the script's own HTTP module, which has no
        CA bundle in the launcher: plain http, on the loopback only."""
        return f"http://127.0.0.1:{self.stand_in['http_port']}"

    def control(self, what, command):
        return stand_in_control(self.stand_in, what, command)

    def fallback_hosts(self):
        """The package server's other addresses, which serve the same port."""
        return [h for h in self.stand_in["hosts"] if h != "127.0.0.1"]

    def recorded(self):
        """Every request the stand-in recorded, in arrival order."""
        context = ssl.create_default_context(cafile=self.stand_in["ca"])
        with urllib.request.urlopen(f"{self.service_url}/control/requests", context=context, timeout=10) as answer:
            return json.load(answer)

    def issued_secrets(self):
        """Every token the account service issued so far."""
        context = ssl.create_default_context(cafile=self.stand_in["ca"])
        with urllib.request.urlopen(f"{self.service_url}/control/secrets", context=context, timeout=10) as answer:
            return json.load(answer)

    def add_account(self, login, password):
        self.control("user", {"login": login, "password": password})

    def cdn_config(self, seed=None, cdn=None):
        """The package server's CDN answer: the HTTP seed and, always used,
        the CDN (these two unless others are given); the peers are the
        transmission seeder the script is told."""
        seed, cdn = seed or self.seed, cdn or self.cdn
        return {"country": "DE", "ip": "127.0.0.1", "seeds": [{"url": seed.url, "tier": 1}],
                "force_seeds": [cdn.url], "speed_min": 1 << 20, "speed_good": 64 << 20}

    @contextlib.contextmanager
    def slow_seeds(self, rate, hold_after):
        """While inside, a second HTTP seed and CDN that send at most `rate`
        bytes a second a connection and `hold_after` bytes each in all, into
        the same access logs as the first two: yields the CDN configuration
        naming them, a function that tells when both have stalled and one
        that lets both go on at full speed."""
        root = os.path.join(self.work, "www")
        seed = PacedSeed(root, self.seed.log, rate, hold_after, os.path.join(self.work, "slow-seed.held"), self.timeout)
        cdn = PacedSeed(root, self.cdn.log, rate, hold_after, os.path.join(self.work, "slow-cdn.held"), self.timeout)

        def release():
            seed.release()
            cdn.release()

        try:
            seed.start()
            cdn.start()
            yield self.cdn_config(seed, cdn), lambda: seed.held and cdn.held, release
        finally:
            cdn.stop()
            seed.stop()

    def publish(self, version, tampered=False, cdn=None):
        """Makes `version` the package server's current one: its description
        handed out, its files seeded by transmission (checked first) and
        served by both nginx, or by the sources of the CDN configuration
        `cdn` when given. `tampered`: the description handed out has one
        bit changed after it was signed (and nothing is seeded)."""
        source = os.path.join(self.game, f"v{version}")
        name = f"{self.project}-{version}{'-tampered' if tampered else ''}.ovp"
        with open(os.path.join(source, f"{self.project}.ovp"), "rb") as f:
            document = bytearray(f.read())
        if tampered:
            document[len(document) // 2] ^= 1
        with open(os.path.join(self.work, "files", name), "wb") as f:
            f.write(document)
        if not tampered:
            self.transmission.seed(os.path.join(source, f"{self.project}.ovp"), source)
        self.control("item", {"proj": self.project, "tag": "", "urls": [f"{self.service_url}/files/{name}"],
                              "file": name, "version": version, "cdn": cdn or self.cdn_config()})

    def publish_launcher(self, version, archive=None):
        """The launcher's own item ("<project>Zip", the UI archive's
        application id): its version and, when given, the update archive
        (a file of the stand-in) that the self-updater downloads."""
        command = {"proj": f"{self.project}Zip", "tag": "", "version": version, "urls": []}
        if archive:
            name = os.path.basename(archive)
            shutil.copyfile(archive, os.path.join(self.work, "files", name))
            command.update({"urls": [f"{self.service_url}/files/{name}"], "file": name})
        self.control("item", command)

    def peers(self):
        return [{"address": "127.0.0.1", "port": self.transmission.peer_port}]

    def sent_bytes(self):
        """{source: bytes sent so far}: the peers, the HTTP seed, the CDN."""
        prefix = f"/{self.project}/"
        return {"peers": self.transmission.uploaded(), "http_seed": self.seed.sent(prefix),
                "cdn": self.cdn.sent(prefix)}

    def stop(self):
        for service in (self.transmission, self.seed, self.cdn):
            if service:
                try:
                    service.stop()
                except Exception as e:  # one that fails to stop must not keep the others running
                    print(f"demo: stopping a service: {e}", file=sys.stderr)
        if self.stand_in_process:
            stop_tree(self.stand_in_process)
        self.transmission = self.seed = self.cdn = self.stand_in_process = None

