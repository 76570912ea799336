/*
 * Starts the launcher's log in a folder given by a switch or placed beside the program, then
 * clears out old logs there. The name builder and the name parser must agree: `removeOldLogs`
 * deletes just files whose names have the shape that `make_dated_file_name` gives with an empty
 * prefix. A change to the format needs a change to `DATED_FIELD_DIGITS` as well.
 */
#include "launcher_log.h"

#include <ov_cmdLine.h>
#include <ov_file.h>

#include <startup/kvl_startup.h>
#include <util/kvl_log.h>

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
// "YYYY_MM_DD_HH_MM_SS_": the digit count of each field, each followed by '_'.
const int DATED_FIELD_DIGITS[] = {4, 2, 2, 2, 2, 2};

// The digits of each field and their underscores, then the process id:
// where that ends, or npos.
size_t datedStemEnd(const std::string &name)
{
  // The six fields and their underscores take 20 characters, so a name with process id 123 returns
  // 23, the position of the dot.
  size_t at = 0;
  for (int digits : DATED_FIELD_DIGITS)
  {
    for (int i = 0; i < digits; i++, at++)
      if (at >= name.size() || !isdigit((unsigned char)name[at]))
        return std::string::npos;
    if (at >= name.size() || name[at++] != '_')
      return std::string::npos;
  }
  const size_t pid = at;
  while (at < name.size() && isdigit((unsigned char)name[at]))
    at++;
  // At least one digit of process id is required.
  return at > pid ? at : std::string::npos;
}

// A dated log of that extension, or one of its side files.
bool isDatedLogName(const std::string &name, const char *extension)
{
  const size_t stem = datedStemEnd(name);
  const std::string tail = std::string(".") + extension;
  // npos is ruled out first, since `compare` throws for a start past the end of the string.
  if (stem == std::string::npos || name.compare(stem, tail.size(), tail) != 0)
    return false;
  const size_t after = stem + tail.size();
  // With extension "log", names ending in ".log", ".log.1" or ".log-old" match, while ".logs" does
  // not.
  return after == name.size() || name[after] == '.' || name[after] == '-';
}

void removeOldLogs(const OvPath &folder, const char *extension, int64_t now)
{
  DIR *d = opendir(folder.c_str());
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    const std::string name = e->d_name;
    if (!isDatedLogName(name, extension))
      continue;
    const OvPath path = ov_path_join(folder, name);
    struct stat st;
    // `lstat` looks at a link itself, so the regular-file test below leaves symbolic links alone.
    if (lstat(path.c_str(), &st) != 0)
    {
      logdbg("Couldn't get stat for file %s", path.c_str());
      continue;
    }
    // A file exactly at the age limit is still kept. `now` must be in Unix seconds, like
    // `st_mtime`.
    if (!S_ISREG(st.st_mode) || int64_t(st.st_mtime) >= now - LAUNCHER_LOG_KEEP_SECONDS)
      continue;
    if (unlink(path.c_str()) != 0)
      logdbg("Couldn't remove old file %s", path.c_str());
    else
      logdbg("File %s is older than %d days and has been removed", path.c_str(), int(LAUNCHER_LOG_KEEP_SECONDS / 86400));
  }
  closedir(d);
}
} // namespace

std::string make_dated_file_name(const char *extension, const char *prefix)
{
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char name[96];
  snprintf(name, sizeof(name), "%04d_%02d_%02d_%02d_%02d_%02d_%d.%s", local.tm_year + 1900, local.tm_mon + 1,
    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(getpid()), extension);
  // The prefix is added outside the fixed buffer, so its length cannot cut the name short.
  return std::string(prefix) + name;
}

std::string setup_launcher_log(int argc, char **argv, const char *folder_name, const char *extension, int64_t now)
{
  OvCmdLine cmd;
  cmd.parse(argv, argc, 1);
  const std::string given = cmd.getValue("log_dir");
  // A switch without a value holds "1".
  const OvPath folder = given.empty() || given == "1" ? ov_path_join(ov_exe_folder(), folder_name)
                                                      : ov_path_make_full(ov_current_folder(), OvPath(given));
  if (!ov_folder_exists(folder) && !ov_create_folders(folder))
  {
    // No log is open yet, so the message goes to stderr; the engine's log is then started without
    // a path and the caller gets an empty string.
    fprintf(stderr, "Couldn't create folder %s\n", folder.c_str());
    engine_start_log(nullptr);
    return std::string();
  }
  const std::string path = ov_path_join(folder, make_dated_file_name(extension, "")).text();
  engine_start_log(path.c_str());
  logdbg("Log path %s", path.c_str());
  // Runs after the log has started, so that removals and failures are recorded in it.
  removeOldLogs(folder, extension, now);
  return path;
}
