# Sourced by the commands that run tests and the main job: sets `netns` to
# the command prefix that runs a command in a private network namespace
# with only `lo` up, so nothing it does can reach past the loopback (a name
# lookup included); empty where that cannot be done, with the reason in
# `netns_why`.
netns=()
netns_why=""
if [ "$(id -u)" -ne 0 ]; then
  netns_why="not root"
elif ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  netns_why="unshare or ip is missing"
elif ! netns_why=$(unshare --net sh -c 'ip link set lo up' 2>&1); then
  netns_why="unshare --net failed: $netns_why"
else
  netns=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
fi
