# Sourced by bench scripts that drive outside programs: the checks of
# tools/testnet/require.sh (require_tools, require_libtorrent_python), except
# that a missing piece skips the benchmark with a "skipped" line and exit 0,
# in CI too, so that run.sh's table still shows what the others measured.
# shellcheck source=../tools/testnet/require.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/testnet/require.sh"

missing_tool() {
  echo "   skipped: $1"
  exit 0
}
