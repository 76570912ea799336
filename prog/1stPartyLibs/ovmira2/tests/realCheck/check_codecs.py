# The comparisons of check_codecs.sh; see there.
import ast
import hashlib
import json
import os
import random
import re
import subprocess
import sys
import tempfile

import libtorrent as lt

tool, table_path = sys.argv[1], sys.argv[2]
faults = []


def fault(text):
    faults.append(text)
    print("DIFFERENT: " + text)


def run(args, data=b""):
    return subprocess.run(args, input=data, capture_output=True, check=False)


class BatchFailed(Exception):
    pass


def run_cases(cases):
    """The tool's answers to [(codec, input)], in one process: [(status, output)]."""
    request = b"".join(b"%s %d\n" % (codec.encode(), len(data)) + data for codec, data in cases)
    r = run([tool, "batch"], request)
    answers, at = [], 0
    try:
        while len(answers) < len(cases):
            end = r.stdout.index(b"\n", at)
            status, length = map(int, r.stdout[at:end].split())
            if end + 1 + length > len(r.stdout):
                break
            answers.append((status, r.stdout[end + 1:end + 1 + length]))
            at = end + 1 + length
    except ValueError:
        pass  # an answer cut short: told below
    if r.returncode != 0 or len(answers) != len(cases) or at != len(r.stdout):
        raise BatchFailed("the tool's batch of %d %s cases answered %d and exited %d: %s"
                          % (len(cases), cases[0][0] if cases else "", len(answers), r.returncode,
                             r.stderr.decode(errors="replace")[-4000:]))
    return answers


# --- info-hashes ---------------------------------------------------------

def bencode_unsorted_info(name, content, piece_length):
    pieces = b"".join(hashlib.sha1(content[i:i + piece_length]).digest()
                      for i in range(0, len(content), piece_length))
    def s(b):
        return str(len(b)).encode() + b":" + b
    info = (b"d" + s(b"pieces") + s(pieces) + s(b"name") + s(name) +
            s(b"length") + b"i%de" % len(content) + s(b"piece length") + b"i%de" % piece_length + b"e")
    return b"d" + s(b"announce") + s(b"http://127.0.0.1:1/announce") + s(b"info") + info + b"e"


def transmission_hash(path):
    out = run(["transmission-show", path]).stdout.decode(errors="replace")
    m = re.search(r"^\s*Hash:\s*([0-9a-f]{40})", out, re.M)
    return m.group(1) if m else "(none)"


def check_info_hashes(work):
    rng = random.Random(8)
    content_dir = os.path.join(work, "content")
    os.makedirs(os.path.join(content_dir, "sub"))
    for name, size in (("a.bin", 70000), ("sub/b.bin", 1), ("sub/c.txt", 40000)):
        with open(os.path.join(content_dir, name), "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(size)))
    single = os.path.join(work, "single.bin")
    with open(single, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(50000)))
    torrents = {}
    announce = "http://127.0.0.1:1/announce"
    for label, args in (
            ("mktorrent folder", ["mktorrent", "-a", announce, "-l", "15", "-o", "mk_folder.torrent", content_dir]),
            ("mktorrent file", ["mktorrent", "-a", announce, "-l", "15", "-o", "mk_file.torrent", single]),
            ("transmission-create folder", ["transmission-create", "-t", announce, "-o", "tr_folder.torrent", content_dir]),
            ("transmission-create file", ["transmission-create", "-t", announce, "-o", "tr_file.torrent", single])):
        r = run(args)
        path = os.path.join(work, args[args.index("-o") + 1])
        if r.returncode != 0 or not os.path.exists(path):
            fault("%s could not make a torrent: %s" % (label, r.stderr.decode(errors="replace")))
            continue
        torrents[label] = path
    unsorted = os.path.join(work, "unsorted.torrent")
    with open(unsorted, "wb") as f:
        f.write(bencode_unsorted_info(b"unsorted.bin", bytes(range(256)) * 300, 16384))
    torrents["unsorted info keys"] = unsorted

    print("%-28s %-42s %-42s %s" % ("torrent", "ours", "transmission-show", "python3-libtorrent"))
    for label, path in torrents.items():
        ours = run([tool, "infohash", path]).stdout.decode().strip() or "(failed)"
        theirs = transmission_hash(path)
        lib = str(lt.torrent_info(path).info_hashes().v1)
        print("%-28s %-42s %-42s %s" % (label, ours, theirs, lib))
        if label == "unsorted info keys":
            # transmission hashes its own sorted re-encoding of the info
            # dictionary, libtorrent and we the bytes as they stand.
            resorted = hashlib.sha1(lt.bencode(lt.bdecode(open(path, "rb").read())[b"info"])).hexdigest()
            print("%-28s %-42s %-42s" % ("  (info re-encoded sorted)", "", resorted))
            if ours != lib or theirs != resorted:
                fault("info-hash of %s: ours %s, libtorrent %s; transmission-show %s, sorted re-encoding %s"
                      % (label, ours, lib, theirs, resorted))
        elif not (ours == theirs == lib):
            fault("info-hash of %s: ours %s, transmission-show %s, libtorrent %s" % (label, ours, theirs, lib))


# --- random bencode trees ------------------------------------------------

def random_tree(rng, depth=0):
    kind = rng.randrange(4 if depth < 5 else 2)
    if kind == 0:
        # -2**63 is left out: lt.bdecode reads it as 0.
        return rng.choice([0, -1, 1, 2 ** 63 - 1, -2 ** 63 + 1, rng.randrange(-10 ** 12, 10 ** 12)])
    if kind == 1:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(12)))
    if kind == 2:
        return [random_tree(rng, depth + 1) for _ in range(rng.randrange(5))]
    return {bytes(rng.getrandbits(8) for _ in range(rng.randrange(6))): random_tree(rng, depth + 1)
            for _ in range(rng.randrange(5))}


def hex_tree(v):
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, list):
        return [hex_tree(e) for e in v]
    if isinstance(v, dict):
        return {k.hex(): hex_tree(e) for k, e in v.items()}
    return v


def check_bencode_trees():
    rng = random.Random(29)
    count = 300
    trees = [random_tree(rng) for _ in range(count)]
    answers = run_cases([("bencode-hex", json.dumps(hex_tree(tree)).encode()) for tree in trees])
    for i, (tree, (status, encoded)) in enumerate(zip(trees, answers)):
        theirs = lt.bencode(tree)
        if status != 0 or encoded != theirs:
            fault("bencode of random tree %d: ours %r, lt.bencode %r" % (i, encoded[:200], theirs[:200]))
        elif lt.bdecode(encoded) != tree:
            fault("lt.bdecode does not read our encoding of random tree %d back" % i)
    print("bencode: %d random trees encoded as lt.bencode does" % count)


# --- JSON ----------------------------------------------------------------

def write_string(b):
    out = ['"']
    for c in b.decode("utf-8", "replace"):
        o = ord(c)
        if c in '"\\/':
            out.append("\\" + c)
        elif c in "\b\f\n\r\t":
            out.append({"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif o < 0x20:
            out.append("\\u%04x" % o)
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def dump(v):
    """The text ov_value_dump gives for the tree python read."""
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        if -2 ** 63 <= v < 2 ** 63:
            return str(v)
        try:
            v = float(v)
        except OverflowError:
            v = float("inf") if v > 0 else float("-inf")
    if isinstance(v, float):
        return "F(%s)" % ("%.17g" % v)
    if isinstance(v, str):
        return write_string(v.encode("utf-8", "surrogatepass"))
    if isinstance(v, list):
        return "[" + ",".join(dump(e) for e in v) + "]"
    keys = sorted(v, key=lambda k: k.encode("utf-8", "surrogatepass"))
    return "{" + ",".join(write_string(k.encode("utf-8", "surrogatepass")) + ":" + dump(v[k]) for k in keys) + "}"


def no_constants(name):
    raise ValueError("not JSON: " + name)


def python_reads(data):
    try:
        return True, json.loads(data.decode("utf-8"), parse_constant=no_constants)
    except (ValueError, UnicodeDecodeError) as e:
        return False, str(e)


def ours(documents):
    """The tool's json-dump text of each document."""
    return [dumped.decode("utf-8", "replace") for _, dumped in run_cases([("json-dump", d) for d in documents])]


def read_table():
    cases = []
    with open(table_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.rstrip("\n").split("\t")
            kind, data = cells[0], ast.literal_eval(cells[1])
            expected = ast.literal_eval(cells[2]) if len(cells) > 2 else None
            cases.append((number, kind, data, expected))
    return cases


def check_json_table():
    counts = {"valid": 0, "invalid": 0, "implementation-defined": 0}
    table = read_table()
    for (number, kind, data, expected), got in zip(table, ours([c[2] for c in table])):
        counts[kind] += 1
        ok, value = python_reads(data)
        where = "case on line %d %r" % (number, data)
        if kind == "valid":
            if not ok:
                fault("%s: python3 refuses a valid case: %s" % (where, value))
            elif got != dump(value):
                fault("%s: ours %s, python3 %s" % (where, got, dump(value)))
        else:
            if kind == "invalid" and ok:
                fault("%s: python3 reads an invalid case as %s" % (where, dump(value)))
            if got != expected:
                fault("%s: ours %s, the table says %s (python3: %s)" % (where, got, expected, dump(value) if ok else "refused"))
    print("JSON table: %(valid)d valid cases as python3 reads them, %(invalid)d invalid and "
          "%(implementation-defined)d implementation-defined as the table writes them" % counts)
    return [c for c in read_table() if c[1] == "valid"]


def check_writer(valid_cases):
    written = 0
    answers = run_cases([("json-write", c[2]) for c in valid_cases])
    dumps = ours([c[2] for c in valid_cases])
    for (number, _, data, _), (status, text), dumped in zip(valid_cases, answers, dumps):
        if status != 0:
            continue  # floats and null are not written
        written += 1
        ok, value = python_reads(text)
        if not ok:
            fault("writer output %r (line %d) is refused by python3: %s" % (text, number, value))
            continue
        if dump(value) != dumped:
            fault("writer output %r (line %d) reads in python3 as %s, ours %s" % (text, number, dump(value), dumped))
        jq = run(["jq", "-c", "."], text)
        if jq.returncode != 0:
            fault("writer output %r (line %d) is refused by jq" % (text, number))
            continue
        jq_ok, jq_value = python_reads(jq.stdout)
        # jq 1.6 holds numbers as doubles: compare integers within 2^53 only.
        if not re.search(rb"\d{16}", text) and (not jq_ok or dump(jq_value) != dump(value)):
            fault("writer output %r (line %d) reads in jq as %r" % (text, number, jq.stdout))
    print("JSON writer: %d documents read the same in python3 and jq" % written)


with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    check_info_hashes(work)
try:
    check_bencode_trees()
    check_writer(check_json_table())
except BatchFailed as e:
    fault(str(e))
print("%d passed, %d failed" % (1 if not faults else 0, 1 if faults else 0))
sys.exit(1 if faults else 0)
