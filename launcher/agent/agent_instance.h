// One agent per user: an exclusive lock on "jnagent.lock" in a folder that
// only the user may write to: the runtime folder ($XDG_RUNTIME_DIR) when it
// is such a folder, else "instance" in the agent's data folder, made 0700
// whatever the umask made the data folder. Nobody else can then
// create the lock file or a link in its place; what stands at its name and
// is not a lock file of the user's (a link, a file of another user such as
// root's) is replaced by one. The lock is held until the process ends; the
// lock file stays closed to started programs, so a launcher the agent
// started never holds it.
#pragma once

#include <string>

// The system's numbers for the two outcomes that mean "another instance".
constexpr int INSTANCE_ERROR_ALREADY_EXISTS = 183;
constexpr int INSTANCE_ERROR_ACCESS_DENIED = 5;

// Empty (logged) when neither folder is one only this user may write to.
std::string agent_lock_path();

// 0 when this process holds the lock now (or the lock could not be had
// for another reason, which does not stop the agent: logged); 183 when
// another process holds it; 5 when what stands at its name is not this
// user's lock file and cannot be replaced.
int acquire_agent_instance_lock(const std::string &path);

// The same for a caller that keeps the lock itself: `fd` is the locked
// file on 0, else -1. The lock belongs to the open file, so two takes in
// one process meet as two processes do.
int take_instance_lock(const std::string &path, int &fd);
