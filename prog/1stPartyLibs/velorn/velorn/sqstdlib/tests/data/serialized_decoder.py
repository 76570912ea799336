#!/usr/bin/env python3
"""Decodes one serialized script value from a file, written from the format's
description alone, and prints it canonically: tables as {key: value} sorted by
the repr of their keys, instances as <Class state>, floats with repr."""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0
        self.strings, self.classes = [], []

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("truncated")
        (value,) = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value

    def raw(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def value(self):
        t = self.take("<B")
        hi, lo = t >> 4, t & 15
        if t == 0x01:
            return None
        if hi == 1:
            return t == 0x11
        if hi == 2:
            if lo <= 3:
                return lo - 1
            return self.take("<" + "bhiq"[lo - 4])
        if hi == 3:
            if lo <= 5:
                return [-1.0, -0.5, 0.0, 0.5, 1.0, 2.0][lo]
            return self.take("<f" if lo == 6 else "<d")
        if t == 0x40:
            return ""
        if 0x41 <= t <= 0x43:
            s = self.raw(self.take("<" + "BHI"[lo - 1])).decode("utf-8", "replace")
            self.strings.append(s)
            return s
        if 0x44 <= t <= 0x46:
            return self.strings[self.take("<" + "BHI"[lo - 4])]
        if hi == 5:
            n = 0 if lo == 0 else self.take("<B" if lo == 1 else "<I")
            return [self.value() for _ in range(n)]
        if hi == 6:
            n = 0 if lo == 0 else self.take("<B" if lo == 1 else "<I")
            table = {}
            for _ in range(n):
                key = self.value()
                table[key] = self.value()
            return table
        if t == 0x7F:
            name = self.raw(self.take("<B")).decode()
            self.classes.append(name)
            return ("instance", name, self.value())
        if 0x70 <= t <= 0x7E:
            return ("instance", self.classes[(lo << 8) | self.take("<B")], self.value())
        raise ValueError("type byte %02x" % t)


def show(v):
    if isinstance(v, bool) or v is None:
        return {None: "null", True: "true", False: "false"}[v]
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str):
        return repr(v)
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    if isinstance(v, dict):
        items = sorted((show(k), show(x)) for k, x in v.items())
        return "{" + ", ".join(k + ": " + x for k, x in items) + "}"
    if isinstance(v, tuple):
        return "<" + v[1] + " " + show(v[2]) + ">"
    return str(v)


def narrowed(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def main():
    data = open(sys.argv[1], "rb").read()
    r = Reader(data)
    if r.take("<B") != 0xEA:
        raise ValueError("start marker")
    v = r.value()
    if r.take("<B") != 0xFA or r.pos != len(data):
        raise ValueError("end marker")
    if len(sys.argv) > 3 and sys.argv[2] == "--expect":
        names = ["n%d" % i for i in range(300)]
        expected = eval(sys.argv[3], {"NAMES": names, "F": narrowed})
        print("match" if show(v) == show(expected) else show(v))
    else:
        print(show(v))


if __name__ == "__main__":
    main()
