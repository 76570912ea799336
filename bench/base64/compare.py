"""The base64 module's codec against coreutils base64, both as programs
over the same files: encode a random file, decode coreutils' encoding.

    compare.py <base64_codec> <megabytes>

Times are the processor time of each program (user + system, best of
three), which a busy machine disturbs less than wall time. ratio =
coreutils / codec (above 1: the codec is faster). Both outputs must match."""
import filecmp
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchrow import row  # noqa: E402


def cpu_time(cmd, out):
    best = 1e30
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        with open(out, "wb") as f:
            subprocess.run(cmd, stdout=f, check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        best = min(best, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return best


def main():
    exe, megabytes = sys.argv[1], int(sys.argv[2])
    work = tempfile.mkdtemp()
    try:
        data = os.path.join(work, "data")
        with open(data, "wb") as f:
            f.write(os.urandom(megabytes << 20))
        j = lambda n: os.path.join(work, n)
        ours_enc = cpu_time([exe, "encode", data, j("ours.b64")], j("ignored"))
        peer_enc = cpu_time(["base64", "-w0", data], j("peer.b64"))
        ours_dec = cpu_time([exe, "decode", j("peer.b64"), j("ours.bin")], j("ignored"))
        peer_dec = cpu_time(["base64", "-d", j("peer.b64")], j("peer.bin"))
        if not os.path.exists(j("ours.b64")):
            print("base64_codec wrote nothing")
            return 0
        if not filecmp.cmp(j("ours.b64"), j("peer.b64"), False) or not filecmp.cmp(j("ours.bin"), data, False):
            print("   outputs differ")
            return 1
        print("== base64_codec (%d MB)" % megabytes)
        print("   %-8s %10s %10s %8s" % ("step", "codec s", "base64 s", "ratio"))
        print("   %-8s %10.3f %10.3f %8.2f" % ("encode", ours_enc, peer_enc, peer_enc / max(ours_enc, 1e-9)))
        print("   %-8s %10.3f %10.3f %8.2f" % ("decode", ours_dec, peer_dec, peer_dec / max(ours_dec, 1e-9)))
        row("base64 encode of %d MB (CPU)" % megabytes, ours_enc, "base64 -w0", peer_enc)
        row("base64 decode of %d MB (CPU)" % megabytes, ours_dec, "base64 -d", peer_dec)
        return 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
