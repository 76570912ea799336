// Start-up filling of the base path table from the engine switches.
#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_fatal.h>
#include <util/kvl_safeArg.h>

#include <string.h>
#include <unistd.h>

namespace
{
bool is_absolute_switch_value(const char *v) { return v[0] == '/' || (v[0] && v[1] == ':'); }
} // namespace

// Sets the search order: working directory, switch folders, then the name as given. The directory
// is changed only at the end, so relative switch folders are joined to the one the program started
// in.
bool init_base_paths(const char *const *addpaths, int count, const char *rootdir)
{
  char cwd[KVL_MAX_PATH];
  // One byte is held back for the slash that append_slash may add.
  KVL_VERIFYF(getcwd(cwd, sizeof(cwd) - 1) != NULL, "getcwd(cwd, sizeof(cwd)) != NULL");
  append_slash(cwd);
  add_base_path(cwd);
  for (int i = 0; i < count; i++)
  {
    const char *v = addpaths[i];
    if (!v || !v[0])
      continue;
    char folder[KVL_MAX_PATH];
    int n = kvl_snprintf(folder, sizeof(folder) - 1, "%s%s", is_absolute_switch_value(v) ? "" : cwd, v);
    if (n >= int(sizeof(folder)) - 2)
      continue; // too long to be a usable folder
    append_slash(folder);
    normalize_path_in_place(folder);
    add_base_path(folder);
  }
  add_base_path("");
  if (rootdir && rootdir[0])
    return chdir(rootdir) == 0;
  char exe[KVL_MAX_PATH];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len <= 0)
    return false;
  // readlink writes no terminator. The cut below then turns /opt/game/bin into /opt/game/.
  exe[len] = 0;
  if (char *slash = strrchr(exe, '/'))
    slash[1] = 0;
  return chdir(exe) == 0;
}
