# For each selector line of a file, prints the elements of the page that
# soupsieve selects, in document order, each as its path of element-child
# indices from the document ("0.1.3"), or "invalid".
import sys

import bs4
import soupsieve

with open(sys.argv[1], "rb") as f:
    soup = bs4.BeautifulSoup(f.read(), "html5lib", from_encoding="utf-8")


def path(el):
    steps = []
    while el.parent is not None:
        siblings = [c for c in el.parent.children if isinstance(c, bs4.Tag)]
        steps.append(str(next(i for i, c in enumerate(siblings) if c is el)))
        el = el.parent
    return ".".join(reversed(steps))


with open(sys.argv[2], encoding="utf-8") as f:
    for line in f.read().split("\n"):
        if not line:
            continue
        try:
            found = soupsieve.select(line, soup)
            print(" ".join(path(e) for e in found))
        except Exception:
            print("invalid")
