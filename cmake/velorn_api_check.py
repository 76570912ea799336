#!/usr/bin/env python3
"""Keeps native code outside the velorn VM on the script API.

usage: velorn_api_check.py CXX SOURCE_DIR

Two checks:
- Each API header (and each binding-template header) compiles alone, with
  nothing on the include path but the API headers and the engine's public
  headers.
- No source or header outside the VM and its compiler includes a header of
  the VM's internals, except the files listed in velorn_api_pending.txt
  beside this script (code not moved to the API yet). A listed file that
  no longer includes one must leave the list, so it can only shrink.

Exit status 1 when a check fails.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

VELORN = "prog/1stPartyLibs/velorn/velorn"
VM = VELORN + "/vm"
# The API: what native code may include of the VM and its compiler.
API_HEADERS = [VM + "/velorn.h", VM + "/sqconfig.h", VM + "/compiler/frontend/sqmoduleimport.h"]
BINDING_HEADERS = VELORN + "/vbind/include/vbind"
ENGINE_HEADERS = "prog/korvelInclude"
# The VM, its compiler and their tests and benchmarks work on the internals.
VM_SIDE = [VM + "/", "bench/vmobj/", "bench/front/"]
SCANNED = ["prog/", "launcher/", "tests/", "bench/"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def internal_headers(source):
    api = {os.path.basename(h) for h in API_HEADERS}
    names = set()
    for folder, dirs, files in os.walk(os.path.join(source, VM)):
        dirs[:] = [d for d in dirs if d != "tests"]  # test kits, not internals
        names.update(f for f in files if f.endswith((".h", ".inc")) and f not in api)
    return names


def compiles_alone(cxx, header, include_dirs):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp") as unit:
        unit.write(f'#include "{header}"\n')
        unit.flush()
        args = [cxx, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter"]
        args += ["-I" + d for d in include_dirs] + [unit.name]
        run = subprocess.run(args, capture_output=True, text=True)
        return run.returncode == 0, run.stderr


def main():
    cxx, source = sys.argv[1], os.path.abspath(sys.argv[2])
    failed = False
    with tempfile.TemporaryDirectory(prefix="velorn_api_") as api_dir:
        for h in API_HEADERS:
            shutil.copy(os.path.join(source, h), api_dir)
        vbind = os.path.join(source, BINDING_HEADERS)
        headers = [os.path.join(api_dir, os.path.basename(h)) for h in API_HEADERS]
        headers += [os.path.join(vbind, f) for f in sorted(os.listdir(vbind)) if f.endswith(".h")]
        for header in headers:
            ok, errors = compiles_alone(cxx, header, [api_dir, os.path.dirname(vbind),
                                                      os.path.join(source, ENGINE_HEADERS)])
            if not ok:
                failed = True
                print(f"{os.path.relpath(header, source) if header.startswith(source) else os.path.basename(header)}"
                      f" does not compile on the API alone:\n{errors}")

    internals = internal_headers(source)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "velorn_api_pending.txt")) as f:
        pending = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    reaching = {}
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(source, top)):
            dirs[:] = [d for d in dirs if d != "build"]
            for name in files:
                if not name.endswith((".cpp", ".h", ".inc")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), source)
                if any(path.startswith(side) for side in VM_SIDE):
                    continue
                with open(os.path.join(folder, name), errors="replace") as f:
                    found = sorted({os.path.basename(i) for i in INCLUDE.findall(f.read())} & internals)
                if found:
                    reaching[path] = found
    for path in sorted(reaching):
        if path not in pending:
            failed = True
            print(f"{path} includes VM internals: {', '.join(reaching[path])}; use the API (velorn.h)")
    for path in sorted(pending - set(reaching)):
        failed = True
        print(f"{path} no longer includes VM internals: take it off velorn_api_pending.txt")
    if not failed:
        print(f"{len(headers)} headers compile alone; {len(reaching)} files still wait for the API, as listed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
