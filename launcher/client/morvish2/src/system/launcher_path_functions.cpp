/*
 * Gives scripts path arithmetic on OvPath and the folder of the running executable. The natives
 * only convert between Squirrel strings and paths.
 */
#include "launcher_path_functions.h"

#include <korvelModuleArgs.h>
#include <ov_file.h>

#include <iterator>

std::string make_full_path(const std::string &base, const std::string &relative)
{
  if (base.empty() && relative.empty())
    return std::string();
  OvPath path(base);
  // For example "/games/a" with "../b" becomes "/games/a/../b", and canonicalize() turns that into
  // "/games/b".
  path.append(relative);
  path.canonicalize();
  return path.text();
}

namespace
{
SQInteger makeFullPath(HSQUIRRELVM v)
{
  const char *base, *relative;
  if (!bindvelorn::get_string_arg(v, 2, &base) || !bindvelorn::get_string_arg(v, 3, &relative))
    return SQ_ERROR;
  const std::string path = make_full_path(base, relative);
  sq_pushstring(v, path.c_str(), SQInteger(path.size()));
  return 1;
}

SQInteger isFullPath(HSQUIRRELVM v)
{
  const char *path;
  if (!bindvelorn::get_string_arg(v, 2, &path))
    return SQ_ERROR;
  // Judges the text alone; the path need not exist.
  sq_pushbool(v, OvPath(path).isFull());
  return 1;
}

SQInteger getGameDir(HSQUIRRELVM v)
{
  const OvPath folder = ov_exe_folder();
  // The length is passed along with the text, as in makeFullPath, so Squirrel need not measure it.
  sq_pushstring(v, folder.c_str(), SQInteger(folder.text().size()));
  return 1;
}

const bindvelorn::PlainNative LAUNCHER_PATH_FUNCTIONS[] = {
  {"makeFullPath", makeFullPath, 3},
  {"isFullPath", isFullPath, 2},
  {"getGameDir", getGameDir, 1},
};
} // namespace

void add_path_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, LAUNCHER_PATH_FUNCTIONS, int(std::size(LAUNCHER_PATH_FUNCTIONS)));
}
