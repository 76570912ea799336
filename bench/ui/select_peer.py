# select_peer.py PROGRAM [--quick]: a page of 5,000 elements, the same
# selectors through lxml's cssselect and through PROGRAM; prints both times
# and their ratio (goal: the engine faster).
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchrow import row  # noqa: E402

import lxml.html
from lxml.cssselect import CSSSelector

SELECTORS = [
    "div", "#n2500", "[id='n4999']", ".c7", "div.c3 > span", "section div span", "ul > li.odd",
    "[data-k=v9]", "a, b, i", "section > div:first-child",
]


def page():
    parts = ["<html><body>"]
    n = 0
    for s in range(50):
        parts.append("<section class='s%d'>" % s)
        n += 1
        for d in range(24):
            parts.append("<div id='n%d' class='c%d' data-k='v%d'><span>t</span><a>l</a>"
                         "<ul><li class='odd'>1</li></ul></div>" % (n, d % 10, d % 12))
            n += 5
        parts.append("</section>")
        n += 1
    parts.append("</body></html>")
    return "".join(parts)


def best_of_five(fn):
    best = 1e30
    for _ in range(5):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    program = sys.argv[1]
    text = page()
    with tempfile.NamedTemporaryFile("w", suffix=".html", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        tree = lxml.html.fromstring(text)
        elements = sum(1 for _ in tree.iter())
        out = subprocess.run([program, "select", path] + SELECTORS, check=True, capture_output=True, text=True).stdout
        ours = {}
        for line in out.splitlines():
            sel, count, secs = line.split("\t")
            ours[sel] = (int(count), float(secs))
        print("page of %d elements; 20 selections, best of five" % elements)
        total_peer = total_ours = 0.0
        for sel in SELECTORS:
            compiled = CSSSelector(sel)
            count = len(compiled(tree))
            peer = best_of_five(lambda: [compiled(tree) for _ in range(20)])
            mine_count, mine = ours[sel]
            total_peer += peer
            total_ours += mine
            print("%-28s %5d %5d  lxml %.4fs  engine %.4fs  %.2fx" % (sel, count, mine_count, peer, mine, peer / max(mine, 1e-9)))
        print("all selectors: lxml %.4fs, engine %.4fs, engine %.2fx faster" % (total_peer, total_ours, total_peer / max(total_ours, 1e-9)))
        row("ui: 20 selections of every selector on a %d-element page" % elements, total_ours, "lxml cssselect",
            total_peer)
    finally:
        os.unlink(path)


main()
