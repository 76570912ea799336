// korvel.shell: opening files, folders and programs through the engine's
// shell execute (programs get their arguments as a vector, never a shell).
#include "systemModule.h"

#include "korvelModuleArgs.h"

#include <osApiWrappers/kvl_shellExecute.h>
#include <sqstdaux.h>
#include <util/kvl_log.h>
#include <util/kvl_unicode.h>

#include <string.h>
#include <unistd.h>

#include <iterator>
#include <string>

namespace
{
std::string string_key(HSQUIRRELVM v, const char *name, const char *def)
{
  std::string r = def;
  if (bindvelorn::get_slot(v, 2, name))
  {
    const char *s;
    if (sq_gettype(v, -1) == OT_STRING && sq_getstring(v, -1, &s) >= 0)
      r = s;
    sq_pop(v, 1);
  }
  return r;
}

bool bool_key(HSQUIRRELVM v, const char *name, bool def)
{
  if (!bindvelorn::get_slot(v, 2, name))
    return def;
  SQBool b;
  sq_tobool(v, -1, &b);
  sq_pop(v, 1);
  return b;
}

// "open" and "explore" for anyone; "runas" (elevated) only when the process
// already runs as root, as nothing here can elevate it.
bool verb_allowed(const std::string &verb)
{
  if (verb == "open" || verb == "explore")
    return true;
  return verb == "runas" && geteuid() == 0;
}

SQInteger shell_execute(HSQUIRRELVM v)
{
  const std::string cmd = string_key(v, "cmd", "open"), file = string_key(v, "file", "");
  const std::string dir = string_key(v, "dir", ""), params = string_key(v, "params", "");
  const bool force_sync = bool_key(v, "force_sync", true), hidden = bool_key(v, "hidden", false);
  const bool wide = bool_key(v, "convert_to_wide_string", false);
  if (cmd.empty())
    return sq_throwerror(v, "cmd should be set!");
  if (file.empty() && dir.empty())
    return sq_throwerror(v, "file or/and dir should be set!");
  if (!verb_allowed(cmd))
  {
    logerr("shell_execute: verb '%s' refused for '%s'", cmd.c_str(), file.c_str());
    return 0;
  }
  // A folder alone is opened as the file.
  const std::string &target = file.empty() ? dir : file;
  if (wide)
  {
    std::u16string w_cmd, w_file, w_params, w_dir;
    os_shell_execute_w(utf8_to_wide_string(w_cmd, cmd.c_str()), utf8_to_wide_string(w_file, target.c_str()),
      utf8_to_wide_string(w_params, params.c_str()), utf8_to_wide_string(w_dir, dir.c_str()), force_sync, hidden);
  }
  else
    os_shell_execute(cmd.c_str(), target.c_str(), params.c_str(), dir.c_str(), force_sync, hidden);
  return 0;
}

const SQStdNativeDecl shell_decls[] = {
  {shell_execute, "shell_execute(params: table): null",
    "params are: {cmd:string, file:string, dir:string, params:string, force_sync:boolean, hidden:boolean}\n"
    "file or dir should be set. params is optional"},
};
} // namespace

void bindvelorn::bind_korvel_shell(SqModules *modules)
{
  register_module(modules, "korvel.shell", shell_decls, int(std::size(shell_decls)), nullptr, 0);
}
