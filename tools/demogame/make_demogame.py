#!/usr/bin/env python3
"""Makes the demo game the main job installs, checks and updates: three
versions of one project, each a folder the seeders serve, its package
description and the list of its installed files' SHA-1s.

    make_demogame.py --out DIR --key PEM [--size MiB] [--project NAME]

For each version N (1, 2, 3) it writes

    DIR/vN/NAME/...      the files as the torrent holds them, its pad files
                         included (the seeders' root)
    DIR/vN/NAME.ovp      the description: a v1 torrent of those files with
                         their SHA-1s and times, the launcher's "ovp" part
                         (project, version, tags) and the maker's signature
    DIR/vN/sha1sums.txt  `sha1sum -c` input for a game folder holding vN:
                         every file the torrent carries and every file the
                         launcher unpacks from the program's archive

The game: "bin.zip" (tagged "exe": the launcher unpacks "bin/demogame" from
it and marks it executable), a CMake-built program printing
"demogame version N"; "data/" (most of the size, a readme and "res.zip",
a plain archive the game would read); "hd/" (the content pack "hd").
Version 2 changes two files, adds one and removes one; version 3 changes
one more. Data contents are fixed by their names, so every run makes the
same data. Needs python3-libtorrent, openssl, cmake and a C compiler.
"""
import argparse
import hashlib
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

import libtorrent as lt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "prog", "gameLibs", "ovload",
                                "tools"))
import ovd_demo_game  # noqa: E402

MIB = 1 << 20
GAME_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "game")
# Time of the archives' entries (zip times are local and two-second exact);
# the files the torrent carries all have ovd_demo_game.ENTRY_TIME.
ZIP_ENTRY_TIME = (2024, 1, 2, 3, 4, 6)
VERSIONS = ("1", "2", "3")


def content(name, size):
    """The bytes of a file: the same for the same name and size."""
    return random.Random(name).randbytes(size)


def layout(size_mib):
    """{version: {path: content name or None for the program's archive}} and
    the size of every data file: most of the game in a few large files."""
    total = size_mib * MIB
    count = max(4, size_mib // 16)
    chunk = (total * 7 // 10) // count
    pack = (total * 2 // 10) // 2
    res = total // 10
    sizes = {f"data/chunk{i:02d}.dat": chunk for i in range(count)}
    sizes.update({"hd/tex00.dds": pack, "hd/tex01.dds": pack, "data/res.zip": res,
                  "data/readme.txt": 600, "data/added.dat": max(MIB, total // 64)})
    v1 = {path: f"1:{path}" for path in sizes if path != "data/added.dat"}
    v1["bin.zip"] = None
    v2 = dict(v1)
    v2["data/chunk01.dat"] = "2:data/chunk01.dat"
    v2["hd/tex01.dds"] = "2:hd/tex01.dds"
    v2["data/added.dat"] = "2:data/added.dat"
    del v2["data/chunk02.dat"]
    v3 = dict(v2)
    v3["data/chunk00.dat"] = "3:data/chunk00.dat"
    return {"1": v1, "2": v2, "3": v3}, sizes


def file_bytes(path, name, size):
    if path.endswith(".txt"):
        text = f"The demo game's data, {name}.\n"
        return (text * (size // len(text) + 1))[:size].encode()
    if path == "data/res.zip":
        # A plain archive of stored entries, as a game would read its packs.
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            part = size // 4
            for i in range(3):
                z.writestr(zipfile.ZipInfo(f"res/part{i}.bin", ZIP_ENTRY_TIME), content(f"{name}:{i}", part))
        return out.getvalue()
    return content(name, size)


def build_program(version, work):
    """The game program built as `version`; its bytes."""
    build = os.path.join(work, f"build-{version}")
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "-S", GAME_SOURCE, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
                    f"-DDEMOGAME_VERSION={version}"], check=True, **quiet)
    subprocess.run(["cmake", "--build", build], check=True, **quiet)
    with open(os.path.join(build, "demogame"), "rb") as f:
        return f.read()


def program_archive(program):
    """bin.zip holding bin/demogame; the archive's bytes and its entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("bin/demogame", ZIP_ENTRY_TIME)
        info.external_attr = 0o755 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, program)
    return out.getvalue(), {"bin/demogame": program}


def describe(tree, version, unpacked, key):
    """The signed description of `tree` (the torrent's root folder, named
    as the project); the seeders' pad files are written beside the files
    afterwards (transmission, which knows no pad files, looks for them)."""
    project = os.path.basename(tree)
    total = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(tree) for n in names)
    piece = 256 * 1024 if total < 64 * MIB else MIB
    # Tags under the platform key "pc" (the launcher's, with no 64-bit
    # Windows keys present) rather than the empty key of every platform:
    # transmission refuses a torrent with an empty dictionary key.
    ovp = {b"ovp_version": 2, b"project": project.encode(), b"version": version.encode(),
           b"tags": {b"exe": {b"pc": [b"bin.zip"]}, b"pack_hd": {b"pc": [b"hd/*"]}}}
    document = ovd_demo_game.describe(tree, piece, ovp, key, unpacked, archive="bin.zip")
    storage = lt.torrent_info(lt.bdecode(document)).files()
    for index in range(storage.num_files()):
        if storage.file_flags(index) & lt.file_storage.flag_pad_file:
            pad = os.path.join(os.path.dirname(tree), storage.file_path(index))
            os.makedirs(os.path.dirname(pad), exist_ok=True)
            with open(pad, "wb") as f:
                f.truncate(storage.file_size(index))
    return document


def write_version(out, project, version, names, sizes, program, key):
    folder = os.path.join(out, f"v{version}")
    tree = os.path.join(folder, project)
    files = {}
    for path, name in names.items():
        files[path] = program[0] if name is None else file_bytes(path, name, sizes[path])
    ovd_demo_game.write_entries(tree, files)
    with open(os.path.join(folder, f"{project}.ovp"), "wb") as f:
        f.write(describe(tree, version, program[1], key))
    installed = dict(files)
    installed.update(program[1])
    with open(os.path.join(folder, "sha1sums.txt"), "w") as f:
        for path in sorted(installed):
            f.write(f"{hashlib.sha1(installed[path]).hexdigest()}  {path}\n")


def main():
    parser = argparse.ArgumentParser(description="makes the demo game's three versions")
    parser.add_argument("--out", required=True)
    parser.add_argument("--key", required=True, help="PEM private key that signs the descriptions")
    parser.add_argument("--size", type=int, default=256, help="size of version 1 in MiB (at least 4)")
    parser.add_argument("--project", default="demogame")
    args = parser.parse_args()
    if args.size < 4:
        parser.error("--size must be at least 4")
    out = os.path.abspath(args.out)
    versions, sizes = layout(args.size)
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="demogame-build-") as work:
        for version in VERSIONS:
            shutil.rmtree(os.path.join(out, f"v{version}"), ignore_errors=True)
            program = program_archive(build_program(version, work))
            write_version(out, args.project, version, versions[version], sizes, program, args.key)
            print(f"demogame: version {version} in {out}/v{version}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
