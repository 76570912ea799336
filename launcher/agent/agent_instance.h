// One agent per user: an exclusive lock on "jnagent.lock" in the user's
// runtime folder ($XDG_RUNTIME_DIR, else the temporary folder with the user
// id in the name), held until the process ends. The lock file stays
// closed to started programs, so a launcher the agent started never holds
// it.
#pragma once

#include <string>

// The system's numbers for the two outcomes that mean "another instance".
constexpr int INSTANCE_ERROR_ALREADY_EXISTS = 183;
constexpr int INSTANCE_ERROR_ACCESS_DENIED = 5;

std::string agent_lock_path();

// 0 when this process holds the lock now (or the lock could not be had
// for another reason, which does not stop the agent: logged); 183 when
// another process holds it; 5 when the lock file may not be opened.
int acquire_agent_instance_lock(const std::string &path);
