#!/usr/bin/env python3
"""Reference results for utf8 from Python's strict decoder and str methods.

One line per case, texts in hexadecimal ("-" for empty):
  prefix BYTES KEPT_LENGTH        the error offset of the strict decoder
  count TEXT N
  slice TEXT FROM TO|none RESULT  Python slicing with the same index rules
  index TEXT NEEDLE START RESULT|none
  chr CODE BYTES                  chr(code).encode with surrogatepass"""
import random

GOOD = ["", "abc", "añ€😀", "日本語", "\u07ff\u0800\uffff\U00010000\U0010ffff", "Ωμέγα"]
BAD = [b"ab\xc3", b"\x80abc", b"a\xc3\x28", b"\xc0\x81", b"\xe0\x80\xaf", b"\xed\xa0\x80x", b"\xf4\x90\x80\x80",
       b"\xf8\x88\x80\x80\x80", b"ok\xe2\x82", b"\xff", b"\xf0\x9f\x98", b"x\xe2\x28\xa1", b"\xc2\xa9\xc2"]


def hx(b):
    return b.hex() or "-"


def prefix_length(b):
    try:
        b.decode("utf-8")
        return len(b)
    except UnicodeDecodeError as e:
        return e.start


def slice_model(s, start, stop):
    n = len(s)
    if start < 0:
        start = max(n + start, 0)
    if stop is None:
        stop = n
    elif stop < 0:
        stop = n + stop
    return s[start:stop] if stop > start else ""


def main():
    rng = random.Random(1234)
    samples = [g.encode() for g in GOOD] + BAD
    alphabet = [b"a", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\x80", b"\xc3", b"\xed\xbf\xbf", b"\xf5"]
    for _ in range(200):
        samples.append(b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8))))
    for _ in range(200):
        samples.append(bytes(rng.randrange(256) for _ in range(rng.randint(0, 12))))
    for b in samples:
        print("prefix", hx(b), prefix_length(b))
    texts = GOOD + ["a\u00e9ab€b", "hello big world ü"]
    for s in texts:
        print("count", hx(s.encode()), len(s))
        for start, stop in [(0, None), (1, None), (-2, None), (1, -1), (3, 1), (-10, None), (2, 100), (0, 0), (-3, -1)]:
            print("slice", hx(s.encode()), start, "none" if stop is None else stop,
                  hx(slice_model(s, start, stop).encode()))
        for needle in ["b", "€", "ab", "語", "o w", "ü"]:
            for start in [0, 1, 3, 50]:
                r = s.find(needle, start) if start <= len(s) else -1
                print("index", hx(s.encode()), hx(needle.encode()), start, "none" if r < 0 else r)
    for code in [0, 65, 127, 128, 0x7ff, 0x800, 0xd800, 0xdfff, 0xffff, 0x10000, 0x10ffff]:
        print("chr", code, hx(chr(code).encode("utf-8", "surrogatepass")))


if __name__ == "__main__":
    main()
