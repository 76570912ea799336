/*
 * Gives each run its dated log file and starts the engine log on it. setupLogFile drives the rest:
 * it picks the folder from the command line, has the file created there or in the user's state
 * folder, starts the engine log and then clears old logs from the folder really used. Creating the
 * file is itself the test of whether a folder takes a log. The name's form is known to both the
 * writer and the matcher that decides what may be deleted, so the two must change together.
 */
#include "logFolder.h"

#include <ov_cmdLine.h>
#include <ov_file.h>
#include <ov_log.h>
#include <startup/kvl_cmdline.h>
#include <startup/kvl_startup.h>
#include <util/kvl_log.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string dated_log_name(time_t start, int pid, const char *extension)
{
  tm local = {};
  localtime_r(&start, &local);
  char name[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The zero-padded widths
  // are the ones is_dated_log_name expects; a name padded otherwise would not be cleaned up.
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
  // In the example name the six groups end at 20, the process id runs to 24 and ".txt" ends at 28,
  // the whole length. at == digits means that no process id was there.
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
    // lstat looks at a link itself, so a symbolic link with a dated name is no regular file below
    // and stays.
    if (lstat(file.c_str(), &st) != 0)
    {
      ov_log("Couldn't get stat for file %s", file.c_str());
      continue;
    }
    // A log of exactly 30 days (2592000 seconds) stays; one from the future has a negative age and
    // stays too.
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

namespace
{
std::string programName() { return ov_path_file_name(ov_exe_path().text()).text(); }

// The dated file made in `folder`; false with the system's reason in `why`.
bool createIn(const OvPath &folder, const std::string &name, OvPath &file, std::string &why)
{
  if (!ov_folder_exists(folder) && !ov_create_folders(folder))
  {
    // EEXIST: a level of the path is there, but no folder.
    why = strerror(errno == EEXIST ? ENOTDIR : errno);
    ov_log("Couldn't create folder %s", folder.c_str());
    return false;
  }
  // Set before the open, so after a failure it names a file that was not made; callers go by the
  // result.
  file = OvPath(folder, name);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
  {
    why = strerror(errno);
    return false;
  }
  close(fd);
  return true;
}
} // namespace

OvPath state_log_folder()
{
  const OvPath state = ov_user_state_folder();
  return state.empty() ? state : ov_path_join(state, programName());
}

OvPath create_dated_log_file(const OvPath &chosen, const char *extension, time_t now, std::string &refused)
{
  const std::string name = dated_log_name(now, int(getpid()), extension);
  OvPath file;
  std::string why;
  refused.clear();
  if (createIn(chosen, name, file, why))
    return file;
  refused = "can't write a log file in " + chosen.text() + ": " + why;
  const OvPath state = state_log_folder();
  bool written = false;
  if (state.empty())
    refused += "; no log is written (neither XDG_STATE_HOME nor HOME is set)";
  else if (createIn(state, name, file, why))
  {
    refused += "; the log is " + file.text();
    written = true;
  }
  else
    refused += ", nor in " + state.text() + ": " + why + "; no log is written";
  fprintf(stderr, "%s: %s\n", programName().c_str(), refused.c_str());
  // `file` may still hold the path of a failed attempt here, hence the separate flag.
  return written ? file : OvPath();
}

OvPath setupLogFile(const char *folder_name, const char *extension)
{
  std::vector<const char *> argv;
  for (int i = 0; i < get_cmdline_arg_count(); i++)
    argv.push_back(get_cmdline_arg(i));
  const time_t now = time(nullptr);
  std::string refused;
  const OvPath file =
    create_dated_log_file(chosen_log_folder(int(argv.size()), argv.data(), folder_name), extension, now, refused);
  engine_start_log(file.empty() ? nullptr : file.c_str());
  // Said only now, as the engine log has just been started on the file.
  if (!refused.empty())
    ov_log("Log folder: %s", refused.c_str());
  if (file.empty())
    return file;
  ov_log("Log path %s", file.c_str());
  // The file's own parent, not the chosen folder, so after a fallback the state folder is the one
  // cleaned.
  remove_old_dated_logs(ov_path_parent(file.text()), extension, int64_t(now));
  return file;
}
