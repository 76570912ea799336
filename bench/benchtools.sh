# Sourced by bench scripts that drive outside programs.
# require_tools TOOL...: exits the script with a "skipped" line when a tool
# is neither on PATH nor in /usr/sbin (the daemons live there).
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "   skipped: no $tool"; exit 0; }
  done
}

# libtorrent_python: sets $python to an interpreter that imports libtorrent
# (Debian's python3 first: a version manager's may lack the module), or
# exits the script with a "skipped" line.
libtorrent_python() {
  local p
  for p in /usr/bin/python3 python3; do
    if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then
      python=$p
      return
    fi
  done
  echo "   skipped: no python3-libtorrent"
  exit 0
}
