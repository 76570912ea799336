#!/usr/bin/env python3
"""loc_csv_cases.py OUTDIR: writes localization CSV files with Python's csv
module in every dialect the tables must read (';', minimal and full quoting,
CR LF and LF line ends, with and without a UTF-8 BOM) and, beside each
NAME.csv, NAME.expected: what csv.reader reads back, with the tables' one
difference applied (backslash escapes), as key NUL English NUL Russian NUL
for each data row."""
import csv
import io
import itertools
import os
import random
import sys

PIECES = ["plain", "a;b", 'say "hi"', "two\nlines", "cr\rlf\r\n", "\\n escaped", "\\d kept", "\\\\n",
          " lead", "trail ", "Привет", "中文字符", "tab\there", "", ";", '"', "x\\ty"]


def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s) and s[i + 1] in "nrt":
            out.append({"n": "\n", "r": "\r", "t": "\t"}[s[i + 1]])
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def rows(rng):
    for i in range(300):
        key = "key/%d/%s" % (i, rng.choice(["a", "б", "字", "k k"]))
        yield [key] + ["".join(rng.choice(PIECES) for _ in range(rng.randint(0, 4))) for _ in range(2)]


def main(out):
    rng = random.Random(7)
    data = list(rows(rng))
    header = ["<ID|readonly|noverify>", "<English>", "<Russian>"]
    for quoting, ending, bom in itertools.product([csv.QUOTE_MINIMAL, csv.QUOTE_ALL], ["\r\n", "\n"], [False, True]):
        name = "q%d_%s_%s" % (quoting, "crlf" if ending == "\r\n" else "lf", "bom" if bom else "plain")
        path = os.path.join(out, name + ".csv")
        with open(path, "w", newline="", encoding="utf-8-sig" if bom else "utf-8") as f:
            w = csv.writer(f, delimiter=";", quoting=quoting, lineterminator=ending)
            w.writerow(header)
            w.writerows(data)
        with open(path, newline="", encoding="utf-8-sig") as f:
            read = list(csv.reader(f, delimiter=";"))
        assert read[0] == header
        with open(os.path.join(out, name + ".expected"), "wb") as f:
            for r in read[1:]:
                for cell in r[:3]:
                    f.write(unescape(cell).encode("utf-8") + b"\0")


if __name__ == "__main__":
    main(sys.argv[1])
