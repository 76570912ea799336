/*
 * Chooses or makes the log folder, starts the engine log on a new dated file in it, and only then
 * clears out old logs, so that their removal is written to the new file.
 */
#include "launcher_log.h"

#include <ov_file.h>

#include <startup/kvl_startup.h>
#include <util/kvl_log.h>

#include <logFolder.h>

#include <stdio.h>
#include <unistd.h>

std::string setup_launcher_log(int argc, char **argv, const char *folder_name, const char *extension, int64_t now)
{
  const OvPath folder = chosen_log_folder(argc, argv, folder_name);
  if (!ov_folder_exists(folder) && !ov_create_folders(folder))
  {
    fprintf(stderr, "Couldn't create folder %s\n", folder.c_str());
    engine_start_log(nullptr);
    return std::string();
  }
  const std::string path = ov_path_join(folder, dated_log_name(time_t(now), int(getpid()), extension)).text();
  engine_start_log(path.c_str());
  logdbg("Log path %s", path.c_str());
  remove_old_dated_logs(folder, extension, now);
  return path;
}
