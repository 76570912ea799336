// One self-updater at a time per user: an exclusive lock on a file in the
// user's runtime folder ("$XDG_RUNTIME_DIR/brannoc", made 0700; without
// XDG_RUNTIME_DIR a folder of this user's own under /tmp), taken before the
// check and held until the process ends. The system releases it when the
// process dies, so a killed instance never blocks the next one.
#pragma once

namespace bootrel
{
constexpr const char INSTANCE_LOCK_NAME[] = "BrannocBootrel.lock";

class InstanceLock
{
public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // False when another process holds the lock, or (logged) when the lock
  // file cannot be made: then no other instance can be told apart either,
  // and this one goes on.
  bool acquire();

private:
  int fd = -1;
};
} // namespace bootrel
