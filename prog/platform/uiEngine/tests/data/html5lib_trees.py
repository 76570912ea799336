# Prints html5lib's tree of every page in a folder, each after a line
# "== <file name>", in the test serializer's format.
import os
import sys

import html5lib

folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("dom"))
    doc = parser.parse(data, transport_encoding="utf-8")
    print("== " + name)
    print(parser.tree.testSerializer(doc))
