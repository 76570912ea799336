#!/usr/bin/env python3
"""roundtrip.py VELORN_HOST [--mb N]

Makes a JSON document of about N megabytes (20 by default) with random
objects, arrays, strings, integers and float32-exact floats, has the velorn
host read it and write it back compact, pretty and as zstd (roundtrip.nut),
and checks: both texts read by json.loads give the same tree, `zstd -d` of
the frame gives the compact text byte for byte, and the math table computed
in script equals Python's float32-rounded arithmetic bit for bit, and a
DataBlock with every param type saved in both text forms reads back equal
through the engine's parser, and the korvel.random calls of the random
table agree with the Python model of random_model.py. Prints the
script's times against json.loads and json.dumps of the same document.
Exits 1 on any difference."""
import json, math, os, random, resource, struct, subprocess, sys, tempfile, time

import random_model

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]

def as_f32(tree):
    """The tree with every float rounded to float32: the script's floats."""
    if isinstance(tree, float):
        return f32(tree)
    if isinstance(tree, list):
        return [as_f32(x) for x in tree]
    if isinstance(tree, dict):
        return {k: as_f32(v) for k, v in tree.items()}
    return tree

def make_doc(rng, target):
    words = ["alpha", "beta", "gamma", "delta", "\u00e9t\u00e9", "\u65e5\u672c", "tab\there", "quote\"s", "back\\slash",
             "line\nfeed", "emoji \U0001F600", ""]
    def scalar():
        k = rng.random()
        if k < 0.3:
            return rng.choice(words) + str(rng.randrange(1000))
        if k < 0.55:
            return rng.randrange(-2**63, 2**63) if rng.random() < 0.1 else rng.randrange(-10**6, 10**6)
        if k < 0.8:
            return f32(rng.uniform(-1e6, 1e6)) if rng.random() < 0.7 else f32(rng.random() * 10 ** rng.randrange(-30, 30))
        return rng.choice([True, False, None])
    def node(depth):
        if depth > 5 or rng.random() < 0.4:
            return scalar()
        if rng.random() < 0.5:
            return [node(depth + 1) for _ in range(rng.randrange(0, 8))]
        return {f"k{rng.randrange(10**6)}_{i}": node(depth + 1) for i in range(rng.randrange(0, 8))}
    items, size = [], 0
    while size < target:
        item = {f"item{len(items)}": node(0)}
        size += len(json.dumps(item, ensure_ascii=False).encode())
        items.append(item)
    return items

def math_table(rng):
    def p(n):
        return [f32(rng.uniform(-1000, 1000)) for _ in range(n)]
    rows = []
    for op in ["add", "sub", "scale", "dot", "cross", "length", "p2length", "color", "ipoint"]:
        for _ in range(200):
            if op == "scale":
                rows.append([op, p(3), f32(rng.uniform(-10, 10))])
            elif op == "color":
                rows.append([op, p(4), p(4)])
            elif op == "ipoint":
                rows.append([op, [rng.randrange(-2**31, 2**31) for _ in range(3)], [rng.randrange(-2**31, 2**31) for _ in range(3)]])
            else:
                rows.append([op, p(3), p(3)])
    return rows

def expected(row):
    op, a, b = row
    if op == "add": return [f32(x + y) for x, y in zip(a, b)]
    if op == "sub": return [f32(x - y) for x, y in zip(a, b)]
    if op == "scale": return [f32(x * b) for x in a]
    if op == "dot": return [f32(sum(x * y for x, y in zip(a, b)))]
    if op == "cross": return [f32(a[1] * b[2] - a[2] * b[1]), f32(a[2] * b[0] - a[0] * b[2]), f32(a[0] * b[1] - a[1] * b[0])]
    if op == "length": return [f32(math.sqrt(sum(x * x for x in a)))]
    if op == "p2length": return [f32(math.sqrt(a[0] * a[0] + a[1] * a[1]))]
    if op == "color": return [f32(x * y) for x, y in zip(a, b)]
    if op == "ipoint": return [((x + y + 2**31) % 2**32) - 2**31 for x, y in zip(a, b)]

def main():
    host = sys.argv[1]
    mb = float(sys.argv[sys.argv.index("--mb") + 1]) if "--mb" in sys.argv else 20
    rng = random.Random(20261216)
    with tempfile.TemporaryDirectory() as tmp:
        doc = make_doc(rng, int(mb * 1e6))
        text = json.dumps(doc, ensure_ascii=False)
        with open(os.path.join(tmp, "doc.json"), "w", encoding="utf-8") as f:
            f.write(text)
        table = math_table(rng)
        with open(os.path.join(tmp, "math.json"), "w") as f:
            json.dump(table, f)
        random_rows = random_model.random_table(rng)
        with open(os.path.join(tmp, "random_calls.json"), "w") as f:
            json.dump(random_rows, f)
        t0 = time.process_time(); tree = json.loads(text); py_load = time.process_time() - t0
        t0 = time.process_time(); json.dumps(tree, ensure_ascii=False, sort_keys=True, separators=(",", ":")); py_dump = time.process_time() - t0
        t0 = time.process_time(); json.dumps(tree, ensure_ascii=False, sort_keys=True, indent=2); py_pretty = time.process_time() - t0
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "roundtrip.nut")
        run = subprocess.run([host, script, os.path.join(tmp, "doc.json"), os.path.join(tmp, "math.json"), tmp,
                              os.path.join(tmp, "random_calls.json")],
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print("host failed:", run.stdout, run.stderr)
            return 1
        host_rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        lines = run.stdout.splitlines()
        times = dict(zip(lines[0].split()[0::2], map(float, lines[0].split()[1::2])))
        failures = []
        blk_lines = [l for l in lines if l.startswith("blk ")]
        if blk_lines != ["blk saveToTextFile true 13", "blk saveToTextFileCompact true 13"]:
            failures.append(f"DataBlock files did not read back equal: {blk_lines}")
        for name in ("compact.json", "pretty.json"):
            with open(os.path.join(tmp, name), encoding="utf-8") as f:
                if as_f32(json.loads(f.read())) != tree:
                    failures.append(f"{name} reads back as another tree")
        plain = subprocess.run(["zstd", "-d", "-c", os.path.join(tmp, "packed.zst")], capture_output=True, timeout=120)
        with open(os.path.join(tmp, "compact.json"), "rb") as f:
            if plain.returncode != 0 or plain.stdout != f.read():
                failures.append("zstd -d of the frame differs from the compact text")
        with open(os.path.join(tmp, "math.json")) as f:
            got = json.load(f)
        for row, g in zip(table, got):
            want = expected(row)
            if [struct.pack('<f', x) if isinstance(x, float) else x for x in g] != \
               [struct.pack('<f', x) if isinstance(x, float) else x for x in want]:
                failures.append(f"math {row}: script {g}, python {want}")
        if len(got) != len(table):
            failures.append("math table cut short")
        with open(os.path.join(tmp, "random.json")) as f:
            failures += random_model.check(random_rows, json.load(f))
        size = len(text.encode())
        print(f"document {size / 1e6:.1f} MB")
        print(f"parse_json {times['parse']:.3f}s vs json.loads {py_load:.3f}s (x{py_load / max(times['parse'], 1e-9):.2f})")
        print(f"compact {times['compact']:.3f}s vs json.dumps {py_dump:.3f}s (x{py_dump / max(times['compact'], 1e-9):.2f})")
        print(f"pretty {times['pretty']:.3f}s vs json.dumps(indent=2) {py_pretty:.3f}s (x{py_pretty / max(times['pretty'], 1e-9):.2f})")
        print(f"zstd {times['zstd']:.3f}s; host peak RSS {host_rss / 1024:.0f} MB")
        for f_ in failures[:20]:
            print("FAIL", f_)
        return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
