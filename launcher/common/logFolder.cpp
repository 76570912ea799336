#include "logFolder.h"

#include <ov_cmdLine.h>
#include <ov_file.h>
#include <ov_log.h>
#include <startup/kvl_cmdline.h>
#include <util/kvl_log.h>

#include <ctype.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string dated_log_name(time_t start, int pid, const char *extension)
{
  tm local = {};
  localtime_r(&start, &local);
  char name[96];
  snprintf(name, sizeof(name), "%04d_%02d_%02d_%02d_%02d_%02d_%d.%s", local.tm_year + 1900, local.tm_mon + 1,
    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, pid, extension);
  return name;
}

bool is_dated_log_name(const std::string &name, const char *extension)
{
  // Six groups of digits of fixed width, then the process id, then the
  // extension: "2026_12_16_17_40_00_1234.txt".
  static const int WIDTHS[] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (int width : WIDTHS)
  {
    for (int i = 0; i < width; i++, at++)
      if (at >= name.size() || !isdigit((unsigned char)name[at]))
        return false;
    if (at >= name.size() || name[at++] != '_')
      return false;
  }
  const size_t digits = at;
  while (at < name.size() && isdigit((unsigned char)name[at]))
    at++;
  const std::string tail = std::string(".") + extension;
  if (at == digits || name.compare(at, tail.size(), tail) != 0)
    return false;
  // The crash path writes its side files under the log's name followed by
  // "-" or "." and more; they go with the log.
  const size_t after = at + tail.size();
  return after == name.size() || name[after] == '.' || name[after] == '-';
}

void remove_old_dated_logs(const OvPath &folder, const char *extension, int64_t now)
{
  for (const OvPath &file : ov_find_files(folder, "*", false))
  {
    if (!is_dated_log_name(ov_path_file_name(file.text()).text(), extension))
      continue;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0)
    {
      ov_log("Couldn't get stat for file %s", file.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || now - int64_t(st.st_mtime) <= LOG_KEEP_SECONDS)
      continue;
    if (ov_delete_file(file))
      ov_log("File %s is older than %d days and has been removed", file.c_str(), int(LOG_KEEP_SECONDS / 86400));
    else
      ov_log("Couldn't remove old file %s", file.c_str());
  }
}

OvPath chosen_log_folder(int argc, const char *const *argv, const char *folder_name)
{
  OvCmdLine cmd;
  cmd.parse(argv, argc, 1);
  // A bare "-log_dir" reads as the flag value "1", not as a folder.
  const std::string chosen = cmd.getValue("log_dir");
  return chosen.empty() || chosen == "1" ? ov_path_join(ov_exe_folder(), folder_name)
                                         : ov_path_make_full(ov_current_folder(), OvPath(chosen));
}

OvPath setupLogFile(const char *folder_name, const char *extension)
{
  std::vector<const char *> argv;
  for (int i = 0; i < get_cmdline_arg_count(); i++)
    argv.push_back(get_cmdline_arg(i));
  const OvPath folder = chosen_log_folder(int(argv.size()), argv.data(), folder_name);
  if (!ov_folder_exists(folder) && !ov_create_folders(folder))
  {
    ov_log("Couldn't create folder %s", folder.c_str());
    return OvPath();
  }
  const time_t now = time(nullptr);
  const OvPath file(folder, dated_log_name(now, int(getpid()), extension));
  ov_log("Log path %s", file.c_str());
  start_classic_debug_system(file.c_str());
  remove_old_dated_logs(folder, extension, int64_t(now));
  return file;
}
