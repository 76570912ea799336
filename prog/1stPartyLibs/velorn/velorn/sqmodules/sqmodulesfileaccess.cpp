/*
 * Finds and reads script files through the engine's file functions. resolveFileName tries a name
 * beside the requesting script first, then as it stands, and can finally make it absolute; the
 * result is the name readFile opens. The option flags decide which names may be scripts and
 * whether destroy deletes the object. Resolving writes into the member pathBuf, so one object must
 * not resolve two names at once.
 */
#include "sqmodulesfileaccess.h"

#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_files.h>
#include <util/kvl_log.h>

#include <string.h>
#include <unistd.h>

SqModulesKorvelFileAccess SqModulesKorvelFileAccess::defaultAccess;

namespace
{
bool ends_in_nut(const char *name)
{
  size_t len = strlen(name);
  return len >= 4 && strcmp(name + len - 4, ".nut") == 0;
}

// The real file name of an existing file, asked twice: resolving can move
// a name once more (a base path, then an image's own name).
void take_real_name(std::string &name)
{
  for (int i = 0; i < 2; i++)
    if (const char *real = resolve_real_file_name(name.c_str()); real && strcmp(real, name.c_str()) != 0)
      name = real;
}

std::string normalized(const char *name)
{
  std::string s(name);
  normalize_path_in_place(s.data());
  s.resize(strlen(s.c_str()));
  return s;
}

std::string format_error(const char *fmt, const char *requested, const char *resolved)
{
  // An upper bound: the two %s of the format are counted but replaced, so the text comes out four
  // characters shorter and is cut at its zero below.
  std::string text(strlen(fmt) + strlen(requested) + strlen(resolved), '\0');
  snprintf(text.data(), text.size() + 1, fmt, requested, resolved);
  text.resize(strlen(text.c_str()));
  return text;
}
} // namespace

void SqModulesKorvelFileAccess::destroy()
{
  if (deleteOnDestroy)
    delete this;
}

void SqModulesKorvelFileAccess::getSearchTargets(const char *name, bool &may_be_native, bool &may_be_script)
{
  if (allowAnyExtension)
    return;
  bool nut = ends_in_nut(name);
  may_be_native = !nut;
  may_be_script = nut;
}

void SqModulesKorvelFileAccess::resolveFileName(const char *requested, const char *requesting, std::string &resolved)
{
  resolved.clear();
  bool nut = ends_in_nut(requested);
  if (requesting && (nut || allowAnyExtension) && requested[0] != '%')
  {
    pathBuf.resize(KVL_MAX_PATH + strlen(requested) + 2);
    get_file_location(pathBuf.data(), requesting);
    append_slash(pathBuf.data());
    strcat(pathBuf.data(), requested);
    normalize_path_in_place(pathBuf.data());
    const char *candidate = pathBuf.data();
    // A name without .nut can also denote a directory, which must not be taken for a script.
    if (is_named_mount_path_valid(candidate) && file_exists(candidate) && (nut || !dir_exists(candidate)))
    {
      resolved = candidate;
      take_real_name(resolved);
    }
  }
  if (resolved.empty() && is_named_mount_path_valid(requested))
  {
    resolved = normalized(requested);
    take_real_name(resolved);
  }
  if (useAbsolutePath && !resolved.empty() && !is_path_abs(resolved.c_str()))
  {
    char cwd[KVL_MAX_PATH];
    // If the directory is unknown or the joined name too long, the relative name stays.
    if (getcwd(cwd, sizeof(cwd)))
    {
      std::string full = std::string(cwd) + "/" + resolved;
      if (full.size() < KVL_MAX_PATH)
        resolved = normalized(full.c_str());
    }
  }
}

bool SqModulesKorvelFileAccess::readFile(const char *resolved, const char *requested, std::vector<char> &bytes,
  std::string &error)
{
  df_handle h = df_open(resolved, DF_READ | DF_IGNORE_MISSING);
  if (!h)
  {
    error = format_error("Script file %s (%s) not found", requested, resolved);
    return false;
  }
  int64_t n = df_length(h);
  // A length of -1 still gets one byte and then fails, because got stays 0; an empty file has n
  // equal to got and yields just the zero.
  bytes.resize(size_t(n < 0 ? 0 : n) + 1);
  int64_t got = n > 0 ? df_read(h, bytes.data(), n) : 0;
  df_close(h);
  if (got != n)
  {
    error = format_error("Failed to read script file %s (%s)", requested, resolved);
    logerr("%s", error.c_str());
    return false;
  }
  bytes[size_t(n)] = 0;
  return true;
}
