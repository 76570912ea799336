#!/usr/bin/env python3
"""system_modules_check.py VELORN: runs system_modules_check.nut in the
velorn host against references made here — Python's re and pcregrep for
regexp2, Python strings for utf8, sha256sum for file hashes, coreutils for
base64, transmission-show for ovpfile_parse, LANG=de_DE.UTF-8 for platform —
and checks what the host leaves behind: a registry value read by a second
host process, the logerr line in its log and the profiler's file read with
the csv module. Any difference fails (exit status 1)."""
import csv
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCES = os.path.join(HERE, "..", "..", "prog", "gameLibs", "velorn", "bindVelornEx", "tests")
sys.path.insert(0, REFERENCES)
import regexp2_reference  # noqa: E402
import utf8_reference  # noqa: E402


def lit(value):
    """A velorn literal for a value of the reference data."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogatepass")
    if isinstance(value, bytes):
        return '"' + "".join("\\x%02x" % b for b in value) + '"'
    if isinstance(value, list):
        return "[" + ", ".join(lit(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join("%s = %s" % (k, lit(v)) for k, v in value.items()) + "}"
    raise TypeError(value)


def regexp_cases():
    cases = []
    for pattern, subject, template in regexp2_reference.SHARED:
        r = re.compile(pattern, re.ASCII)
        cases.append({"pattern": pattern, "subject": subject, "rewrite": template,
                      "search": bool(r.search(subject)), "full": bool(r.fullmatch(subject)),
                      "sub": r.sub(lambda m: regexp2_reference.rewrite(template, m), subject),
                      "extract": [regexp2_reference.rewrite(template, m)
                                  for m in regexp2_reference.extraction(r, subject)]})
    grep = []
    for pattern, subject in regexp2_reference.PCRE_ONLY:
        line = regexp2_reference.grep_line(pattern, subject).split()
        grep.append({"pattern": pattern, "subject": subject,
                     "extract": [bytes.fromhex(h).decode() if h != "-" else "" for h in line[3:]]})
    return cases, grep


def utf8_cases():
    rng = random.Random(99)
    samples = [g.encode() for g in utf8_reference.GOOD] + utf8_reference.BAD
    samples += [bytes(rng.randrange(256) for _ in range(rng.randint(0, 10))) for _ in range(50)]
    prefixes = [{"bytes": b, "kept": b[:utf8_reference.prefix_length(b)]} for b in samples]
    texts = []
    for s in utf8_reference.GOOD + ["a\u00e9ab€b"]:
        texts.append({"text": s, "count": len(s), "slice": utf8_reference.slice_model(s, 1, -1),
                      "index": None if s.find("b", 1) < 0 else s.find("b", 1)})
    chars = [{"code": c, "bytes": chr(c).encode("utf-8", "surrogatepass")} for c in [65, 0xe9, 0x20ac, 0xd800, 0x1f600]]
    return prefixes, texts, chars


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, check=True, **kw).stdout


def main():
    velorn = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="system_modules_check.")
    try:
        shutil.copy(os.path.join(HERE, "system_modules_check.nut"), work)
        # Files to hash, encode and parse.
        sample = os.path.join(work, "sample.bin")
        with open(sample, "wb") as f:
            f.write(bytes(random.Random(5).randrange(256) for _ in range(70000)))
        open(os.path.join(work, "empty.bin"), "wb").close()
        files = [{"name": n, "sha256": run(["sha256sum", os.path.join(work, n)]).split()[0].decode()}
                 for n in ["sample.bin", "empty.bin"]]
        blobs = [b"", b"a", b"ab", b"abc", bytes(range(1, 256)), "héllo wörld".encode()]
        b64 = [{"data": b, "std": run(["base64", "-w0"], input=b).decode(),
                "url": run(["basenc", "--base64url", "-w0"], input=b).decode().rstrip("=")} for b in blobs]
        torrent = os.path.join(work, "sample.torrent")
        run(["transmission-create", "-o", torrent, "-c", "system modules check", "-t", "http://t.ovtest/a", "-s", "32",
             sample], cwd=work)
        shown = run(["transmission-show", torrent]).decode()
        field = lambda name: re.search(r"^  %s: (.*)$" % name, shown, re.M).group(1)
        tor = {"file": "sample.torrent", "name": field("Name"), "comment": field("Comment"),
               "createdBy": field("Created by"), "pieceKiB": int(float(field("Piece Size").split()[0])),
               "private": field("Privacy") == "Private torrent"}
        regexp, grep = regexp_cases()
        prefixes, texts, chars = utf8_cases()
        token = "value %d" % random.randrange(1 << 30)
        data = {"regexp": regexp, "grep": grep, "prefixes": prefixes, "texts": texts, "chars": chars,
                "files": files, "base64": b64, "torrent": tor, "token": token}
        with open(os.path.join(work, "check_data.nut"), "w") as f:
            f.write("return " + lit(data) + "\n")
        env = dict(os.environ, LANG="de_DE.UTF-8", XDG_CONFIG_HOME=os.path.join(work, "config"))
        env.pop("LC_ALL", None)
        p = subprocess.run([velorn, os.path.join(work, "system_modules_check.nut")], capture_output=True, env=env,
                           timeout=300)
        out, log = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
        sys.stdout.write(out)
        failures = [] if p.returncode == 0 and out.endswith("all checks passed\n") else ["the script failed"]
        # A second process sees the value the first one wrote.
        with open(os.path.join(work, "read_registry.nut"), "w") as f:
            f.write('let r = require("win.registry")\n'
                    'println(r.getRegString(r.HKEY_CURRENT_USER, @"Software\\Korvel\\Check", "token", "missing"))\n')
        seen = run([velorn, os.path.join(work, "read_registry.nut")], env=env).decode().strip()
        if seen != token:
            failures.append("the second process read %r, not %r" % (seen, token))
        if "[SQ]: system modules check logerr line" not in log:
            failures.append("no logerr line in the log:\n" + log)
        profile = os.path.join(work, "profile.csv")
        rows = list(csv.reader(open(profile), delimiter=";")) if os.path.exists(profile) else [[""]]
        if rows[0][:2] != ["type", "name"] or len(rows[0]) != 12:
            failures.append("profile header %r" % rows[0])
        counted = {r[1].strip(): int(r[6]) for r in rows[1:-1] if len(r) == 12}
        if counted.get("profiled_work") != 5:
            failures.append("profile rows %r" % counted)
        if not rows[-1][0].startswith("Time profiled: "):
            failures.append("profile end %r" % rows[-1])
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
