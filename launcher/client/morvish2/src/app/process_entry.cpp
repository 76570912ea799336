/*
 * Brings the process up in a fixed order: arguments kept, number format and output buffering set,
 * engine started, abort handler and log routing installed, log file opened, self-update journal
 * resolved. Only then does app_main run on the process's run state, and its exit code is handed on
 * after the logs are flushed.
 */
#include "process_entry.h"

#include "app_main.h"
#include "main_loop.h"
#include "run_state.h"
#include "self_updater.h"

#include <logFolder.h>
#include <startup/kvl_startup.h>
#include <ov_hangable.h>
#include <ov_log.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <locale.h>
#include <signal.h>
#include <strings.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
// The show command a program gets when started normally.
constexpr int SHOW_NORMAL = 1;

void abortSignalHandler(int) { KVL_FATAL("SIGABRT"); }

// Passing the text through "%s" keeps percent signs in a library line from being read as format
// directives.
void routeOnlineLog(const char *text) { logdbg("%s", text); }

// A switch wins over the environment: -rdp_mode with KORVEL_RDP_MODE=0 still gives 1. Without a
// switch, an unset, zero or non-numeric variable gives 0.
int rdpMode(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if (strcasecmp(argv[i], "-rdp_mode") == 0 || strcasecmp(argv[i], "--rdp_mode") == 0)
      return 1;
  const char *env = getenv("KORVEL_RDP_MODE");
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
  // Static, so the pointer array given to the engine stays valid after this function; the count
  // passed leaves out the vector's last element.
  static std::vector<char *> engineArgs = arguments_with_handed_on_tokens(argc, argv);
  engine_program_entry(int(engineArgs.size()) - 1, engineArgs.data());
  signal(SIGABRT, abortSignalHandler);
  // The online library's lines, the log folder's clean-up among the first,
  // go to the launcher's log.
  ov_log_set_newline(false);
  ov_log_set_sink(routeOnlineLog);
  setupLogFile(".launcher_log", "txt");
  resolve_self_update_journal();
  if (const int rdp = rdpMode(argc, argv))
    logdbg("started with win32_rdp_compatible_mode=%d", rdp);
  const int code = app_main(SHOW_NORMAL, launcher_state());
  debug_flush_logs();
  ov_hanging_threads_exit(code);
  return code;
}
