#!/usr/bin/env python3
"""Builds the agent's resources into one C++ source: the LOCALE table (the
CSV beside this script, byte for byte), the two tray pictures "APP_ICON"
(dark, for light panels) and "APP_ICON_WHITE" (light, for dark panels) and
the 16 x 9 flags of the interface languages, drawn here as PNG files.

    make_resources.py LOCALE_CSV OUTPUT_CPP [PNG_FOLDER]

With PNG_FOLDER the pictures are also written there as files, to look at.
Python 3 standard library only.
"""
import os
import struct
import sys
import zlib

FLAG_W, FLAG_H = 16, 9
ICON_SIZE = 32

RED, WHITE, BLUE = (206, 17, 38), (255, 255, 255), (0, 57, 166)
GREEN, YELLOW, BLACK = (0, 146, 70), (252, 209, 22), (0, 0, 0)
GOLD, NAVY, SKY = (255, 206, 0), (0, 36, 125), (0, 87, 183)


def png(width, height, rows, alpha):
    """A PNG of 8-bit RGB (or RGBA) rows, each a list of pixel tuples."""
    kind = 6 if alpha else 2
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, kind, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def stripes(colours, vertical=False):
    n = len(colours)
    rows = []
    for y in range(FLAG_H):
        row = []
        for x in range(FLAG_W):
            band = (x * n) // FLAG_W if vertical else (y * n) // FLAG_H
            row.append(colours[band])
        rows.append(row)
    return rows


def painted(base, paint):
    """`base` (a colour) with `paint(x, y)` giving a colour or None."""
    return [[paint(x, y) or base for x in range(FLAG_W)] for y in range(FLAG_H)]


def disc(cx, cy, r, colour):
    return lambda x, y: colour if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r else None


def cross(x, y):
    if 7 <= x <= 8 or 4 <= y <= 4:
        return RED
    if 6 <= x <= 9 or 3 <= y <= 5:
        return WHITE
    return None


FLAGS = {
    "LANGUAGE_EN": painted(NAVY, cross),
    "LANGUAGE_RU": stripes([WHITE, BLUE, RED]),
    "LANGUAGE_FR": stripes([BLUE, WHITE, RED], True),
    "LANGUAGE_IT": stripes([GREEN, WHITE, RED], True),
    "LANGUAGE_GE": stripes([BLACK, RED, GOLD]),
    "LANGUAGE_ES": stripes([RED, YELLOW, YELLOW, RED]),
    "LANGUAGE_PT": stripes([GREEN, GREEN, RED, RED, RED], True),
    "LANGUAGE_PL": stripes([WHITE, RED]),
    "LANGUAGE_CZ": [[BLUE if x < (y if y < 5 else 8 - y) + 1 else (WHITE if y < 5 else RED)
                     for x in range(FLAG_W)] for y in range(FLAG_H)],
    "LANGUAGE_HU": stripes([RED, WHITE, GREEN]),
    "LANGUAGE_SR": stripes([RED, BLUE, WHITE]),
    "LANGUAGE_RO": stripes([BLUE, YELLOW, RED], True),
    "LANGUAGE_BE": [[WHITE if x < 2 else (RED if y < 6 else GREEN) for x in range(FLAG_W)] for y in range(FLAG_H)],
    "LANGUAGE_UA": stripes([SKY, YELLOW]),
    "LANGUAGE_TR": painted(RED, lambda x, y: disc(6, 4.5, 2.5, WHITE)(x, y) if not disc(7, 4.5, 2, RED)(x, y) else None),
    "LANGUAGE_ZH": painted(RED, disc(3.5, 3, 1.5, YELLOW)),
    "LANGUAGE_TZH": painted(RED, lambda x, y: (disc(3.5, 2.5, 1, WHITE)(x, y) or BLUE) if x < 8 and y < 5 else None),
    "LANGUAGE_KO": painted(WHITE, lambda x, y: (RED if y < 4.5 else BLUE) if disc(8, 4.5, 3, RED)(x, y) else None),
    "LANGUAGE_JP": painted(WHITE, disc(8, 4.5, 3, RED)),
}


def icon(ink):
    """A round badge with a downward arrow: the update agent's picture."""
    rows = []
    c = ICON_SIZE / 2
    for y in range(ICON_SIZE):
        row = []
        for x in range(ICON_SIZE):
            dx, dy = x + 0.5 - c, y + 0.5 - c
            d = (dx * dx + dy * dy) ** 0.5
            shaft = abs(dx) <= 2.5 and -9 <= dy <= 2
            head = 2 <= dy <= 10 and abs(dx) <= 10 - dy
            if 13 <= d <= 15.5:
                row.append(ink + (255,))
            elif d < 13 and (shaft or head):
                row.append(ink + (255,))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def resources(csv_path):
    with open(csv_path, "rb") as f:
        out = [("LOCALE", f.read())]
    out.append(("APP_ICON", png(ICON_SIZE, ICON_SIZE, icon((40, 40, 48)), True)))
    out.append(("APP_ICON_WHITE", png(ICON_SIZE, ICON_SIZE, icon((245, 245, 245)), True)))
    for name, rows in FLAGS.items():
        out.append((name, png(FLAG_W, FLAG_H, rows, False)))
    return out


def main():
    csv_path, cpp_path = sys.argv[1], sys.argv[2]
    png_folder = sys.argv[3] if len(sys.argv) > 3 else None
    items = resources(csv_path)
    lines = ["// Made by make_resources.py at build time; do not edit.", '#include "agent_resources.h"', "",
             "namespace", "{"]
    for i, (name, data) in enumerate(items):
        lines.append("const unsigned char agent_resource_bytes_%d[] = {" % i)
        for at in range(0, len(data), 24):
            lines.append("  " + ", ".join(str(b) for b in data[at:at + 24]) + ",")
        lines.append("};")
        if png_folder and name != "LOCALE":
            os.makedirs(png_folder, exist_ok=True)
            with open(os.path.join(png_folder, name + ".png"), "wb") as f:
                f.write(data)
    lines += ["} // namespace", "", "const AgentResource agent_resources[] = {"]
    for i, (name, data) in enumerate(items):
        lines.append('  {"%s", agent_resource_bytes_%d, %d},' % (name, i, len(data)))
    lines += ["};", "const int agent_resource_count = %d;" % len(items), ""]
    tmp = cpp_path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, cpp_path)


if __name__ == "__main__":
    main()
