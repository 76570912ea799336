// velorn SCRIPT [ARGS...]: runs one script file as the main module of a
// module manager, with the script's arguments as strings in its vargv. The
// script imports the standard library's native modules (registered in main)
// and script files beside it.
// Output, errors included, goes to stdout in the form the script suite's
// expected outputs use (tests/scripts/README.md); the exit status is 1 after
// an error. The engine log, fatal errors included, goes to stderr. The
// benchmark runner and the suite both run scripts through it.
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_sleep.h>
#include <startup/kvl_cmdline.h>
#include <sqapiutil.h>
#include <fsModule.h>
#include <localizeModule.h>
#include <sqEventBus.h>
#include <sqfrp.h>
#include <sqmodules.h>
#include <sqtrace.h>
#include <sqvm.h>
#include <systemModule.h>
#include <timeModule.h>
#include <workcycleModule.h>
#include <velorn.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
bool failed = false;
constexpr int EVENT_PASSES = 16;
// Longest wait between two work-cycle updates, so that the loop notices
// timers set meanwhile without spinning.
constexpr int WORKCYCLE_MAX_WAIT_MSEC = 50;
bool exit_requested = false;
int exit_code = 0;

void on_script_exit(int code)
{
  exit_requested = true;
  exit_code = code;
}

// Runs the script's deferred calls and timers until none is left or the
// script asks to exit.
void run_workcycle(HSQUIRRELVM v)
{
  for (int wait; !exit_requested && (wait = bindvelorn::workcycle_next_due_msec(v)) >= 0;)
  {
    sleep_msec(std::min(wait, WORKCYCLE_MAX_WAIT_MSEC));
    bindvelorn::update_workcycle(v);
  }
}

void printToStdout(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vprintf(fmt, a);
  va_end(a);
}

// A thrown string as it is; any other value by the VM's short description.
std::string describeError(HSQUIRRELVM v, SQInteger idx)
{
  if (sq_gettype(v, idx) == OT_STRING)
  {
    const SQChar *s = "";
    sq_getstring(v, idx, &s);
    return s;
  }
  char buf[64];
  DescribeValue(sq_stackslot(v, idx), buf, sizeof(buf));
  return buf;
}

// Runs for an error that no script code caught, with the failing frames
// still on the stack below this native one (level 0), down to the frame the
// host called: the callbacks of natives (a container method's, a sort's
// comparison) are reported with the frames that called them.
SQInteger reportRuntimeError(HSQUIRRELVM v)
{
  failed = true;
  printf("runtime error: %s\n", describeError(v, 2).c_str());
  SQStackInfos si;
  for (SQInteger level = 1; sq_stackinfos(v, level, &si) == SQ_OK; level++)
    if (si.line >= 0) // native frames have no line
      printf("  at %s (%s:%lld)\n", si.funcname, si.source, (long long)si.line);
  return 0;
}

const char kErrorSeverityPrefix[] = "ERROR: ";

void reportCompileError(HSQUIRRELVM, SQInteger severity, const SQChar *desc, const SQChar *, SQInteger line,
  SQInteger column, const SQChar *)
{
  if (severity != 2)
    return;
  failed = true;
  if (strncmp(desc, kErrorSeverityPrefix, sizeof(kErrorSeverityPrefix) - 1) == 0)
    desc += sizeof(kErrorSeverityPrefix) - 1;
  printf("compile error: %s (line %lld, column %lld)\n", desc, (long long)line, (long long)column);
}

// The script's folder becomes the current one, so that the script is
// loaded, and named in every message, by its file name alone.
bool enterScriptFolder(const char *path, std::string &file_name)
{
  const char *slash = strrchr(path, '/');
  file_name = slash ? slash + 1 : path;
  if (!slash)
    return true;
  std::string folder(path, size_t(slash - path));
  return chdir(folder.empty() ? "/" : folder.c_str()) == 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
  {
    fprintf(stderr, "usage: velorn SCRIPT [ARGS...]\n");
    return 2;
  }
  if (access(argv[1], R_OK) != 0)
  {
    fprintf(stderr, "velorn: cannot read %s\n", argv[1]);
    return 2;
  }
  std::string name;
  if (!enterScriptFolder(argv[1], name))
  {
    fprintf(stderr, "velorn: cannot enter the folder of %s\n", argv[1]);
    return 2;
  }
  add_base_path(""); // relative names as they are
  set_cmdline_args(argc - 1, argv + 1); // the script's own switches
  // The host opens no log file: without a console the reason of a fatal
  // error (memory exhausted, a failed assertion) would go nowhere before the
  // process ends.
  debug_set_console_handle(STDERR_FILENO);

  HSQUIRRELVM v = sq_open(1024);
  if (!v)
  {
    fprintf(stderr, "velorn: cannot create a VM\n");
    return 2;
  }
  sq_setprintfunc(v, printToStdout, printToStdout);
  sq_setcompilererrorhandler(v, reportCompileError);
  sq_newclosure(v, reportRuntimeError, 0);
  sq_seterrorhandler(v);

  int status = 1;
  std::unique_ptr<sqfrp::ObservablesGraph> graph;
  {
    SqModulesKorvelFileAccess fileAccess;
    SqModules modules(v, &fileAccess);
    modules.registerMathLib();
    modules.registerDebugLib();
    modules.registerIoStreamLib();
    modules.registerIoLib();
    modules.registerStringLib();
    modules.registerSystemLib();
    modules.registerDateTimeLib();
    sqfrp::bind_frp_classes(&modules);
    graph = std::make_unique<sqfrp::ObservablesGraph>(v, "velorn");
    // What a script prints must not depend on how busy the machine is: no
    // reports of slow updates, subscribers or Computed values here.
    graph->slowUpdateThresholdUsec = graph->slowSubscriberThresholdUsec = graph->slowComputedThresholdUsec = INT_MAX;
    sqeventbus::bind(&modules, "velorn", false, false);
    bindvelorn::bind_korvel_localize(&modules);
    bindvelorn::bind_korvel_workcycle(&modules, false, "velorn");
    bindvelorn::bind_korvel_time(&modules);
    bindvelorn::bind_korvel_fs(&modules);
    bindvelorn::bind_korvel_system(&modules);
    bindvelorn::bind_korvel_shell(&modules);
    bindvelorn::bind_korvel_clipboard(&modules);
    bindvelorn::sq_exit_function_ptr = on_script_exit;
    std::vector<SQObjectPtr> arguments;
    for (int i = 2; i < argc; i++)
      arguments.push_back(SQObjectPtr::FromString(v->_sharedstate, argv[i]));
    SQObjectPtr exports;
    std::string error;
    // The compile and run-time errors have been reported by the handlers;
    // what is left to say is an error that only the manager knows of.
    bool ran = modules.requireModule(name.c_str(), true, SqModules::__main__, exports, error, &arguments);
    // Events the script sent are delivered once it has returned; events
    // that handlers send, in the passes after, up to a bound.
    for (int pass = 0; ran && pass < EVENT_PASSES; pass++)
      sqeventbus::process_events(v);
    if (ran)
      run_workcycle(v);
    // The record's farewell line is no output of the script.
    debug_set_console_handle(-1);
    bindvelorn::clear_workcycle(v);
    debug_set_console_handle(STDERR_FILENO);
    if (ran && !failed)
      status = exit_code;
    else if (!failed)
      printf("error: %s\n", error.c_str());
    sqeventbus::unbind(v);
    // The graph lets go of its script values while the VM still runs.
    graph->shutdown(true);
  }
  fflush(stdout);
  sq_close(v);
  graph.reset();
  return status;
}
