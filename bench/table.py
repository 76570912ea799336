"""The one table of bench/run.sh: every comparison a benchmark reported.

A benchmark reports a comparison as one line on its standard output:

    @row<TAB>work<TAB>ours<TAB>peer<TAB>peer's<TAB>goal<TAB>unit

ours and peer's are figures of the same work in the unit, "s" (seconds) or
"B" (bytes, for peak memory); goal is the largest ours / peer's that meets
it, or "-" for none. A row whose ours is "failed" records a comparison that
could not be made. The ratio is always ours / peer's, for times our time /
peer time: below 1 is faster than the peer.

usage: table.py [--json] ROWS_FILE
"""
import json
import sys


def parse(path):
    rows = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 7 or parts[0] != "@row":
                continue
            _, work, ours, peer, peer_time, goal, unit = parts
            r = {"work": work, "unit": unit, "peer": peer, "ours": None, "peer_value": None, "ratio": None,
                 "goal": None if goal == "-" else float(goal), "met": None}
            try:
                r["ours"], r["peer_value"] = float(ours), float(peer_time)
            except ValueError:
                pass
            if r["ours"] is not None and r["peer_value"]:
                r["ratio"] = r["ours"] / r["peer_value"]
                if r["goal"] is not None:
                    r["met"] = r["ratio"] <= r["goal"]
            rows.append(r)
    return rows


SCALES = {
    "s": (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)),
    "B": (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10), ("B", 1)),
}


def figure_text(value, unit):
    if value is None:
        return "failed"
    scales = SCALES.get(unit, ((unit, 1),))
    for name, scale in scales:
        if value >= scale:
            return f"{value / scale:.3g} {name}"
    name, scale = scales[-1]
    return f"{value / scale:.3g} {name}"


def print_table(rows):
    head = ("work", "ours", "peer", "peer's", "ratio", "goal", "met")
    cells = [head]
    for r in rows:
        cells.append((r["work"], figure_text(r["ours"], r["unit"]), r["peer"], figure_text(r["peer_value"], r["unit"]),
                      "-" if r["ratio"] is None else f"{r['ratio']:.2f}",
                      "-" if r["goal"] is None else f"<= {r['goal']:.3g}",
                      "-" if r["met"] is None else ("yes" if r["met"] else "NO")))
    widths = [max(len(c[i]) for c in cells) for i in range(len(head))]
    print("== every comparison (ratio = ours / peer's; for times below 1 is faster)")
    for c in cells:
        print("  ".join(c[i].ljust(widths[i]) if i in (0, 2) else c[i].rjust(widths[i]) for i in range(len(head))))
    goals = [r for r in rows if r["goal"] is not None]
    print(f"goals met: {sum(1 for r in goals if r['met'])} of {len(goals)}")


def main(argv):
    as_json = argv[:1] == ["--json"]
    path = argv[1] if as_json else argv[0]
    rows = parse(path)
    if as_json:
        json.dump({"rows": rows}, sys.stdout, indent=1)
        print()
    else:
        print_table(rows)


if __name__ == "__main__":
    main(sys.argv[1:])
