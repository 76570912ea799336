#!/usr/bin/env python3
"""Keeps code outside a library on the library's public headers.

usage: library_api_check.py CXX SOURCE_DIR LIBRARY

LIBRARY names a row of LIBRARIES below. Two checks:
- Each public header of the library compiles alone, with nothing on the
  include path but the library's public headers and those of the
  libraries it builds on.
- No source or header outside the library (its own side: its folder, its
  tests and its benchmarks) includes one of the library's internal headers.

Exit status 1 when a check fails.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

VELORN = "prog/1stPartyLibs/velorn/velorn"
VM = VELORN + "/vm"
ENGINE_HEADERS = "prog/korvelInclude"


@dataclass
class Library:
    # What callers may include: headers copied by themselves, or folders
    # copied under their own name (<folder/header.h>), so that the
    # internals beside them are out of reach of the compile-alone check.
    public: list
    # Folders of public headers compiled where they are, and the folders on
    # the include path of every compile-alone check.
    public_in_place: list
    include_dirs: list
    # Folders whose headers (outside tests folders) are internals, and the
    # paths whose files may include them.
    internals: list
    own_side: list
    use_instead: str


LIBRARIES = {
    # The VM's API, the binding templates; the VM, its compiler and their
    # benchmarks work on the internals.
    "velorn": Library(
        public=[VM + "/velorn.h", VM + "/sqconfig.h", VM + "/compiler/frontend/sqmoduleimport.h"],
        public_in_place=[VELORN + "/vbind/include/vbind"],
        include_dirs=[VELORN + "/vbind/include", ENGINE_HEADERS],
        internals=[VM], own_side=[VM + "/", "bench/vmobj/", "bench/front/"],
        use_instead="use the API (velorn.h)"),
    # The download engine: its benchmark measures steps no public call
    # reaches alone (a description's parse, a piece check, an unpack).
    "ovload": Library(
        public=["prog/gameLibs/publicInclude/ovload"], public_in_place=[],
        include_dirs=["prog/1stPartyLibs/ovmira2", ENGINE_HEADERS],
        internals=["prog/gameLibs/ovload"], own_side=["prog/gameLibs/ovload/", "bench/ovload/"],
        use_instead="include its public headers (<ovload/...>)"),
}
SCANNED = ["prog/", "launcher/", "tests/", "bench/", "tools/"]
HEADER_SUFFIXES = (".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def headers_in(folder):
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in ("tests", "testSupport")]  # test kits, not internals
        yield from (os.path.join(top, f) for f in files if f.endswith(HEADER_SUFFIXES))


def internal_headers(source, library):
    public = set()
    for path in library.public:
        full = os.path.join(source, path)
        public.update(os.path.basename(h) for h in (headers_in(full) if os.path.isdir(full) else [full]))
    return {os.path.basename(h) for folder in library.internals for h in headers_in(os.path.join(source, folder))
            if os.path.basename(h) not in public}


def compiles_alone(cxx, header, include_dirs):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp") as unit:
        unit.write(f'#include "{header}"\n')
        unit.flush()
        args = [cxx, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter"]
        args += ["-I" + d for d in include_dirs] + [unit.name]
        run = subprocess.run(args, capture_output=True, text=True)
        return run.returncode == 0, run.stderr


def check_public_headers(cxx, source, library):
    """The failures, and how many headers were compiled."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="library_api_") as copies:
        headers = []
        for path in library.public:
            full = os.path.join(source, path)
            if os.path.isdir(full):
                target = os.path.join(copies, os.path.basename(full))
                shutil.copytree(full, target)
                headers += sorted(headers_in(target))
            else:
                shutil.copy(full, copies)
                headers.append(os.path.join(copies, os.path.basename(full)))
        for folder in library.public_in_place:
            headers += sorted(headers_in(os.path.join(source, folder)))
        include_dirs = [copies] + [os.path.join(source, d) for d in library.include_dirs]
        for header in headers:
            ok, errors = compiles_alone(cxx, header, include_dirs)
            if not ok:
                shown = os.path.relpath(header, source if header.startswith(source) else copies)
                failures.append(f"{shown} does not compile on the public headers alone:\n{errors}")
    return failures, len(headers)


def files_reaching_internals(source, library):
    internals = internal_headers(source, library)
    reaching = {}
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(source, top)):
            dirs[:] = [d for d in dirs if d != "build"]
            for name in files:
                if not name.endswith((".cpp",) + HEADER_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), source)
                if any(path.startswith(side) for side in library.own_side):
                    continue
                with open(os.path.join(folder, name), errors="replace") as f:
                    found = sorted({os.path.basename(i) for i in INCLUDE.findall(f.read())} & internals)
                if found:
                    reaching[path] = found
    return reaching


def main():
    cxx, source, name = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    library = LIBRARIES[name]
    failures, compiled = check_public_headers(cxx, source, library)
    reaching = files_reaching_internals(source, library)
    for path in sorted(reaching):
        failures.append(f"{path} includes {name} internals: {', '.join(reaching[path])}; {library.use_instead}")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"{name}: {compiled} public headers compile alone; nothing outside the library includes its internals")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
