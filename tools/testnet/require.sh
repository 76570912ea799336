# Sourced by the real-check and demo commands: what they need before they
# run, each missing piece ending the command with 77 (CTest's skip code), or
# with 1 in CI (CI=true), where scripts/setup.sh has installed everything.

missing_tool() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 (scripts/setup.sh installs it)"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}

# Sets `python` to a python3 that has the libtorrent module.
require_libtorrent_python() {
  python=""
  for p in /usr/bin/python3 python3; do
    if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then python=$p; return; fi
  done
  missing_tool "no python3 with the libtorrent module (python3-libtorrent)"
}

# Each named program must be on the PATH or in /usr/sbin.
require_tools() {
  for t in "$@"; do
    command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || missing_tool "$t is not installed"
  done
}
