// The functions reach the C runtime directly; their failures are script
// errors with fixed texts, so a script can tell them apart from a result.
// system() is the one place that hands text to a shell: the script's own
// command, as it is. Nothing here composes a command line.
#include "sqstdsystem.h"
#include "sqstdaux.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

namespace
{
SQInteger system_getenv(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  if (sq_getstring(v, 2, &name) < 0)
    return 0;
  if (const char *value = getenv(name))
    sq_pushstring(v, value, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger system_setenv(HSQUIRRELVM v)
{
  const SQChar *name = nullptr, *value = nullptr;
  sq_getstring(v, 2, &name);
  sq_getstring(v, 3, &value);
  if (setenv(name, value, 1) != 0)
    return sq_throwerror(v, "setenv() failed");
  return 0;
}

// The shell's own reading of a status: the exit code, or 128 plus the
// number of the signal that ended the command; -1 when no shell ran.
SQInteger exit_code(int status)
{
  if (status == -1)
    return -1;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

SQInteger system_system(HSQUIRRELVM v)
{
  const SQChar *cmd = nullptr;
  if (sq_getstring(v, 2, &cmd) < 0)
    return sq_throwerror(v, "wrong param");
  // The command shares the host's standard streams: what the script printed
  // before comes out before the command's output.
  fflush(nullptr);
  sq_pushinteger(v, exit_code(system(cmd)));
  return 1;
}

SQInteger system_remove(HSQUIRRELVM v)
{
  const SQChar *path = nullptr;
  sq_getstring(v, 2, &path);
  if (remove(path) == -1)
    return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger system_rename(HSQUIRRELVM v)
{
  const SQChar *from = nullptr, *to = nullptr;
  sq_getstring(v, 2, &from);
  sq_getstring(v, 3, &to);
  if (rename(from, to) == -1)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

const SQStdNativeDecl system_functions[] = {
  {system_getenv, "getenv(name: string): string|null", "Returns the value of the environment variable or null"},
  {system_setenv, "setenv(name: string, value: string)", "Sets the environment variable to the given value"},
  {system_system, "system(cmd: string): int", "Executes a shell command and returns its exit code"},
  {system_remove, "remove(path: string)", "Deletes the file at the given path, throws error in case of fail"},
  {system_rename, "rename(old: string, new: string)",
    "Renames the file from old to new path, throws error in case of fail"},
};
} // namespace

SQRESULT sqstd_register_systemlib(HSQUIRRELVM v)
{
  sqstd_add_functions(v, system_functions);
  return SQ_OK;
}
