/*
 * Carries the process from its raw arguments to its exit code. The arguments are recorded first,
 * then the engine is entered with the list built from them, the log is opened, and the self-update
 * journal is resolved before app_main runs. The log path and the RDP mode are read from the
 * original argv, not from the engine's list.
 */
#include "process_entry.h"

#include "app_main.h"
#include "main_loop.h"
#include "self_updater.h"

#include <startup/kvl_startup.h>
#include <ov_cmdLine.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <strings.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
// The show command a program gets when started normally.
constexpr int SHOW_NORMAL = 1;

void abortSignalHandler(int) { KVL_FATAL("SIGABRT"); }

// "<folder>/YYYY_MM_DD_HH_MM_SS_<pid>.txt" in ".launcher_log" or the -log_dir folder.
std::string logFilePath(int argc, char **argv)
{
  OvCmdLine cmd;
  cmd.parse(argv, argc, 1);
  std::string folder = cmd.getValue("log_dir");
  // An empty value and the value "1" both select the default folder, so a folder named just 1
  // cannot be chosen this way.
  if (folder.empty() || folder == "1")
    folder = ".launcher_log";
  mkdir(folder.c_str(), 0755);
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 01. The pid keeps
  // apart two processes started in the same second.
  snprintf(name, sizeof(name), "/%04d_%02d_%02d_%02d_%02d_%02d_%d.txt", local.tm_year + 1900, local.tm_mon + 1,
    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(getpid()));
  return folder + name;
}

int rdpMode(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if (strcasecmp(argv[i], "-rdp_mode") == 0 || strcasecmp(argv[i], "--rdp_mode") == 0)
      return 1;
  const char *env = getenv("KORVEL_RDP_MODE");
  // Reached without the switch; atoi makes "0", an empty value and plain words count as off.
  return env && atoi(env) != 0 ? 1 : 0;
}
} // namespace

int launcher_process_entry(int argc, char **argv)
{
  for (int i = 0; i < argc; i++)
    launcher_arguments().push_back(argv[i]);
  setlocale(LC_NUMERIC, "C");
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  // Static, so the pointers handed to the engine stay valid after this function returns. The count
  // passed on leaves out the last element.
  static std::vector<char *> engineArgs = arguments_with_handed_on_tokens(argc, argv);
  engine_program_entry(int(engineArgs.size()) - 1, engineArgs.data());
  signal(SIGABRT, abortSignalHandler);
  engine_start_log(logFilePath(argc, argv).c_str());
  resolve_self_update_journal();
  if (const int rdp = rdpMode(argc, argv))
    logdbg("started with win32_rdp_compatible_mode=%d", rdp);
  const int code = app_main(SHOW_NORMAL);
  debug_flush_logs();
  ov_hanging_threads_exit(code);
  return code;
}
