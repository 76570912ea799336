/*
 * Starts programs and opens documents for scripts. executeProcess starts and forgets, the two
 * shellExecute natives share one path to the desktop's opener, and executeProcessAndWaitAsync
 * hands the started process to a worker that polls it and calls the script back. Each native
 * returns a bool for the start itself; only the last one also tells when the process has ended.
 */
#include "launcher_process_functions.h"

#include "process_spawn.h"
#include "script_worker.h"

#include <korvelModuleArgs.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <ov_file.h>

#include <errno.h>
#include <iterator>
#include <string>

namespace
{
// How often the process waiter looks at the script shutdown.
constexpr uint32_t PROCESS_WAIT_SLICE_MS = 50;

// The size test keeps a single quote character from counting as both the opening and the closing
// one.
bool startsAndEndsWithQuote(const std::string &s) { return s.size() > 1 && s.front() == '"' && s.back() == '"'; }

SQInteger executeProcess(HSQUIRRELVM v)
{
  const char *t[3];
  int64_t show;
  // The show value is read only so that a wrong type raises a script error; nothing uses it
  // afterwards.
  if (!bindvelorn::get_string_args(v, 2, 3, t) || !bindvelorn::get_int_arg(v, 5, &show))
    return SQ_ERROR;
  const std::string program = t[0], parameters = t[1];
  // Built for the log lines alone; the program is started from argv below.
  const std::string commandLine = "\"" + program + "\" " + parameters;
  // Without a given folder the program runs in its own: "/opt/x/run" starts in "/opt/x".
  const std::string folder = t[2][0] ? std::string(t[2]) : ov_path_parent(program).text();
  logdbg("Execute %s", commandLine.c_str());
  // Like the first word of a command line, a bare name is looked up in PATH.
  const std::string found = find_program(program);
  // When the lookup finds nothing the name is tried as given, so the failure and its errno come
  // from the start itself.
  std::vector<std::string> argv = {found.empty() ? program : found};
  for (std::string &a : split_shell_params(parameters.c_str()))
    argv.push_back(std::move(a));
  const bool ok = spawn_unwatched(argv, folder);
  if (!ok)
    logdbg("Couldn't execute %s, error %d", commandLine.c_str(), errno);
  sq_pushbool(v, ok);
  return 1;
}

bool shellOpen(const char *verb, const std::string &given, const char *parameters, const char *folderArg)
{
  if (given.empty())
    return false;
  // A quoted path loses its quotes. Two quotes with nothing between them leave an empty name,
  // which is refused next.
  const std::string file = startsAndEndsWithQuote(given) ? given.substr(1, given.size() - 2) : given;
  if (file.empty())
    return false;
  const std::string folder = folderArg[0] ? std::string(folderArg) : ov_exe_folder().text();
  logdbg("Shell execute %s", ("\"" + file + "\"").c_str());
  // Cleared so that the log line after a failure cannot show an error left by an earlier call.
  errno = 0;
  if (os_shell_execute(verb, file.c_str(), parameters, folder.c_str(), true))
    return true;
  logdbg("Error %d", errno);
  return false;
}

SQInteger shellExecuteWith(HSQUIRRELVM v, const char *verb)
{
  const char *t[3];
  int64_t show;
  if (!bindvelorn::get_string_args(v, 2, 3, t) || !bindvelorn::get_int_arg(v, 5, &show))
    return SQ_ERROR;
  sq_pushbool(v, shellOpen(verb, t[0], t[1], t[2]));
  return 1;
}

// The two natives differ only in the verb they pass on.
SQInteger shellExecute(HSQUIRRELVM v) { return shellExecuteWith(v, "open"); }
SQInteger shellExecuteAdministrator(HSQUIRRELVM v) { return shellExecuteWith(v, "runas"); }

// Waits for one started process and reports true when it has ended; at the
// script shutdown (or its own stop) it leaves without a report.
class ProcessWaiter final : public ScriptWorker
{
public:
  ProcessWaiter(SqClosureHolderPtr cb, std::unique_ptr<WatchedProcess> p) :
    ScriptWorker("Process waiter", std::move(cb)), process(std::move(p))
  {}
  ~ProcessWaiter() override { stopAndWait(); }

  void run() override
  {
    // Each wait lasts at most 50 ms. A result of 0 or more means that one of the two events was
    // set, and the worker leaves without calling the script.
    while (process->isRunning())
      if (stopEvent.waitWith(script_shutdown_event(), PROCESS_WAIT_SLICE_MS) >= 0)
        return;
    logdbg("Process complete, wait done");
    report<ScriptCbOwnerBool>(true);
  }

private:
  std::unique_ptr<WatchedProcess> process;
};

SQInteger executeProcessAndWaitAsync(HSQUIRRELVM v)
{
  const char *t[3];
  if (!bindvelorn::get_string_args(v, 2, 3, t))
    return SQ_ERROR;
  const bool asAdministrator = bindvelorn::arg_truth(v, 5);
  const std::string given = t[0], parameters = t[1];
  if (given.empty())
    return sq_pushbool(v, false), 1;
  const bool quoted = given.front() == '"';
  // A lone quote character gives length 0 and so an empty name, which leads to the failure branch
  // below without a start.
  const std::string unquoted = quoted ? given.substr(1, given.size() >= 2 ? given.size() - 2 : 0) : given;
  const std::string shellForm = quoted ? given : "\"" + given + "\"";
  const std::string folder = t[2][0] ? std::string(t[2]) : ov_path_parent(unquoted).text();
  // Elevation has no counterpart here: an administrator start runs as the user.
  logdbg("Shell execute%s %s %s", asAdministrator ? " as root" : "", shellForm.c_str(), parameters.c_str());
  int error = 0;
  auto process = std::make_unique<WatchedProcess>();
  const std::vector<std::string> argv =
    unquoted.empty() ? std::vector<std::string>() : shell_execute_arguments(unquoted, parameters, folder, error);
  if (argv.empty() || !process->start(argv, folder))
  {
    // An empty argv means that no command was found: its own error is logged, or ENOENT when none
    // was set. Otherwise start() failed and errno tells why.
    logdbg("Shell execute failed, error %d", argv.empty() ? (error ? error : ENOENT) : errno);
    return sq_pushbool(v, false), 1;
  }
  // The callback is taken only once the process runs, so a script that got false will not be
  // called back. The worker becomes the sole owner of the process object.
  launcher_threads().add(new ProcessWaiter(hold_script_callback(v, 6), std::move(process)));
  sq_pushbool(v, true);
  return 1;
}

const bindvelorn::PlainNative LAUNCHER_PROCESS_FUNCTIONS[] = {
  {"shellExecute", shellExecute, 5},
  {"shellExecuteAdministrator", shellExecuteAdministrator, 5},
  {"executeProcess", executeProcess, 5},
  {"executeProcessAndWaitAsync", executeProcessAndWaitAsync, 6},
};
} // namespace

void add_process_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, LAUNCHER_PROCESS_FUNCTIONS, int(std::size(LAUNCHER_PROCESS_FUNCTIONS)));
}
