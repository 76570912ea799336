# The measurements of compare.sh; see there. Every program is a process of
# its own and its time is that process's run, from its start until it has
# the whole game (aria2c and the libtorrent client stop seeding at once).
# aria2c takes no peer address on its command line: it hears of the seeder
# from a tracker of this script's that names that one peer. The seeder
# unchokes a new peer on its own schedule (about 10 s after it connects),
# the same for every program. transmission keeps what it learnt of a peer
# by its address, and all of them come from 127.0.0.1: a program that has
# finished counts as a seed, and one seed does not serve another, so each
# run has the torrent added anew (its check is no part of the run). Beside
# each time: when transmission first listed the program's connection, from
# the program's start.
import http.server
import json
import os
import random
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "ovload"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demojob"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "testnet"))
from benchrow import row  # noqa: E402

PROJECT, VERSION = "proj", "1"
# (MiB, files, piece KiB): the sizes of the demo game's installs.
GAMES = [(64, 29, 64), (256, 39, 256)]
QUICK_GAMES = [(16, 12, 64)]
# The web seed of the mixed row sends at most this much a second.
SLOW_SEED_RATE = "512k"


def libtorrent_client(ovp, folder, port):
    """The python3-libtorrent peer: default settings but for the loopback."""
    import libtorrent as lt
    settings = {"listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False}
    session = lt.session(settings)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(ovp)
    params.save_path = folder
    handle = session.add_torrent(params)
    handle.connect_peer(("127.0.0.1", port))
    deadline = time.monotonic() + 600
    while not handle.status().is_seeding:
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.02)
    return 0


def make_game(root, mib, count, piece_kib):
    """The game under root/game with its description root/game.ovp;
    name -> SHA-1 of each file."""
    import hashlib
    from game_compare import publish
    rng = random.Random(mib * 1000 + count)
    weights = [rng.randint(1, 100) for _ in range(count)]
    total = mib << 20
    files = {}
    for i, w in enumerate(weights):
        size = max(1, total * w // sum(weights))
        files["data/part%02d/file%03d.bin" % (i % 5, i)] = rng.randbytes(size)
    publish(root, files, piece=piece_kib << 10)
    return {name: hashlib.sha1(data).hexdigest() for name, data in files.items()}


def check_files(folder, digests):
    import hashlib
    for name, digest in digests.items():
        with open(os.path.join(folder, name), "rb") as f:
            if hashlib.sha1(f.read()).hexdigest() != digest:
                raise RuntimeError("%s differs from the seeder's copy" % os.path.join(folder, name))


class Tracker:
    """An HTTP tracker on 127.0.0.1 whose every answer is the one seeder."""

    def __init__(self, peer_port):
        peers = socket.inet_aton("127.0.0.1") + struct.pack(">H", peer_port)
        body = b"d8:intervali1800e5:peers6:" + peers + b"e"

        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/announce" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class FirstPeerWatch:
    """Polls transmission's peer list of the torrent; `seen` is the time
    from `start` at which it first listed a peer, or None."""

    def __init__(self, transmission, torrent):
        self.transmission, self.torrent = transmission, torrent
        self.seen = None
        self.done = threading.Event()
        self.start = time.monotonic()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done.is_set() and self.seen is None:
            answer = self.transmission.rpc("torrent-get", {"ids": [self.torrent], "fields": ["peers"]})
            if answer["torrents"][0]["peers"]:
                self.seen = time.monotonic() - self.start
            self.done.wait(0.1)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.seen


def timed_run(args, log, transmission, ovp, root):
    """Seconds of the program's run, when transmission first listed it, and
    the bytes transmission sent meanwhile, the torrent of `ovp` over the
    files under `root` seeded for this run alone."""
    torrent = transmission.seed(ovp, root)
    sent = transmission.uploaded()
    watch = FirstPeerWatch(transmission, torrent)
    started = time.monotonic()
    with open(log, "w") as out:
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=out, text=True, timeout=900)
    seconds = time.monotonic() - started
    seen = watch.stop()
    if done.returncode != 0:
        with open(log, errors="replace") as f:
            raise RuntimeError("%s failed (%d): %s" % (args[0], done.returncode, f.read()[-2000:]))
    # transmission's counters move on its own once-a-second pulse.
    time.sleep(1.5)
    sent = transmission.uploaded() - sent
    transmission.rpc("torrent-remove", {"ids": [torrent], "delete-local-data": False})
    return seconds, seen, sent, done.stdout


class Programs:
    """The three downloaders over one published game; each run starts from
    an empty folder under `work`."""

    def __init__(self, tool, work, ovp, digests, peer_port, tracker):
        self.tool, self.work, self.ovp, self.digests = tool, work, ovp, digests
        self.peer_port, self.tracker = peer_port, tracker

    def fresh(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def ours(self, seed_url="-"):
        game = self.fresh("ours")
        store = self.fresh("ours-store")
        shutil.copy(self.ovp, os.path.join(game, "game.ovp"))
        args = [self.tool, "download", game, seed_url, store, "127.0.0.1:%d" % self.peer_port]
        return args, lambda: check_files(game, self.digests)

    def aria2c(self, seed_url=None):
        folder = self.fresh("aria2c")
        ports = [str(random.randint(20000, 60000)) for _ in range(2)]
        args = ["aria2c", "-d", folder, "--interface=127.0.0.1", "--enable-dht=false", "--enable-dht6=false",
                "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--listen-port=" + ports[0],
                "--dht-listen-port=" + ports[1], "--seed-time=0", "--summary-interval=0",
                "--console-log-level=error", "--download-result=hide", "--file-allocation=none",
                "--bt-tracker=" + self.tracker.url, "-T", self.ovp]
        if seed_url:
            args.append(seed_url)
        return args, lambda: check_files(os.path.join(folder, "game"), self.digests)

    def libtorrent(self):
        folder = self.fresh("libtorrent")
        args = [sys.executable, os.path.abspath(__file__), "--libtorrent-client", self.ovp, folder,
                str(self.peer_port)]
        return args, lambda: check_files(os.path.join(folder, "game"), self.digests)


class NoFigures(Exception):
    """The engine's tool did not print its seconds (a stand-in of it)."""


def engine_figure(output):
    try:
        return float(output.split()[0]) > 0
    except (IndexError, ValueError):
        return False


def rounds_of(names, rounds, run):
    """name -> list of run() results, the programs taking turns."""
    results = {name: [] for name in names}
    for r in range(rounds):
        order = names if r % 2 == 0 else list(reversed(names))
        for name in order:
            results[name].append(run(name))
    return results


def median_of(results, index):
    values = [r[index] for r in results if r[index] is not None]
    return statistics.median(values) if values else float("nan")


def main(tool, quick):
    from services import Transmission
    rounds = 1 if quick else 3
    # The engine's log goes into its run's log.
    os.environ["OVD_TOOL_LOG"] = "1"
    work = tempfile.mkdtemp(prefix="bench-peers-")
    transmission = None
    try:
        transmission = Transmission(os.path.join(work, "transmission"), 3600).start()
        measure(tool, quick, rounds, work, transmission)
    except NoFigures:
        print("   ovd_bench_tool printed no figures")
    finally:
        if transmission:
            transmission.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


def measure(tool, quick, rounds, work, transmission):
    """The rows of every game against the running seeder."""
    from nginx import Nginx
    tracker = web = None
    try:
        tracker = Tracker(transmission.peer_port)
        for mib, count, piece_kib in QUICK_GAMES if quick else GAMES:
            root = os.path.join(work, "web", "%d" % mib, PROJECT, VERSION)
            digests = make_game(root, mib, count, piece_kib)
            ovp = os.path.join(root, "game.ovp")
            programs = Programs(tool, os.path.join(work, "runs"), ovp, digests, transmission.peer_port, tracker)

            def run(name):
                args, check = getattr(programs, name)()
                result = timed_run(args, os.path.join(work, name + ".log"), transmission, ovp, root)
                if name == "ours" and not engine_figure(result[3]):
                    raise NoFigures()
                check()
                return result

            names = ["ours", "aria2c", "libtorrent"]
            results = rounds_of(names, rounds, run)
            times = {n: median_of(results[n], 0) for n in names}
            for n in names:
                print("   %d MiB (%d files, %d KiB pieces) from the seeder alone, %s: %s s, median %.3f s; "
                      "first listed by the seeder at %s s" % (
                          mib, count, piece_kib, n, " ".join("%.3f" % r[0] for r in results[n]), times[n],
                          " ".join("-" if r[1] is None else "%.2f" % r[1] for r in results[n])))
            work_text = "install a %d MiB game from one transmission peer" % mib
            row(work_text, times["ours"], "aria2c", times["aria2c"], goal=1.0)
            row(work_text, times["ours"], "python3-libtorrent", times["libtorrent"])

            if mib != (QUICK_GAMES if quick else GAMES)[0][0]:
                continue
            # The mixed row: the same seeder and a slow web seed of the game.
            web = Nginx(os.path.join(work, "web", "%d" % mib), limit_rate=SLOW_SEED_RATE).start()
            base = web.http_url("/")
            seed_for_aria2c = base + "%s/%s/" % (PROJECT, VERSION)

            def mixed(name):
                args, check = programs.ours(base) if name == "ours" else programs.aria2c(seed_for_aria2c)
                result = timed_run(args, os.path.join(work, name + "-mixed.log"), transmission, ovp, root)
                check()
                return result

            mixed_names = ["ours", "aria2c"]
            results = rounds_of(mixed_names, rounds, mixed)
            total = sum(os.path.getsize(os.path.join(root, "game", n)) for n in digests)
            shares = {n: [r[2] / total for r in results[n]] for n in mixed_names}
            for n in mixed_names:
                print("   %d MiB from the seeder and a web seed of %s/s, %s: %s s; the seeder sent %s of the game" % (
                    mib, SLOW_SEED_RATE, n, " ".join("%.3f" % r[0] for r in results[n]),
                    " ".join("%.0f%%" % (100 * s) for s in shares[n])))
            mixed_text = "install a %d MiB game from a transmission peer and a %s/s web seed" % (mib, SLOW_SEED_RATE)
            row(mixed_text, median_of(results["ours"], 0), "aria2c", median_of(results["aria2c"], 0))
            row("bytes the transmission peer sent of that install", median_of(results["ours"], 2), "aria2c",
                median_of(results["aria2c"], 2), unit="B")
            web.stop()
            web = None
    finally:
        if web:
            web.stop()
        if tracker:
            tracker.stop()


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--libtorrent-client":
        sys.exit(libtorrent_client(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    sys.exit(main(sys.argv[1], sys.argv[2] == "1"))
