// velorn [--async] [--ca-bundle FILE] [--peer SCRIPT2] [--native-sender COUNT]
//   SCRIPT [ARGS...]:
// runs one script file as the main module of a module manager, with the
// script's arguments as strings in its vargv. The script imports the
// standard library's native modules (registered in main) and script files
// beside it. --async binds the async runtime (httpFetch needs it);
// --ca-bundle sets the HTTP client's CA certificates; --peer
// runs SCRIPT2 (named from SCRIPT's folder) in a second VM, bound to the
// event bus as "peer", after SCRIPT; --native-sender starts a thread that
// sends COUNT "native.tick" events and one "native.done" once both ran.
// After the scripts the host runs turns: HTTP polls, delayed actions,
// settlements, events and work-cycle timers, until nothing is left to do or
// the script calls exit of "korvel.system" (its code is the exit status).
// Output, errors included, goes to stdout in the form the script suite's
// expected outputs use (tests/scripts/README.md); the exit status is 1 after
// an error. The engine log, fatal errors included, goes to stderr. The
// suite runs scripts through it; the script benchmarks run them in the bare
// host (bench/scripts), which has none of the launcher's modules.
#include <asyncHTTPClient.h>
#include <velorn/korvelHttp.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_sleep.h>
#include <startup/kvl_cmdline.h>
#include <startup/kvl_settingsBlk.h>
#include <fsModule.h>
#include <localizeModule.h>
#include <velorn/sqEventBus.h>
#include <scriptProfiler.h>
#include <logsysModule.h>
#include <ovpfileParseModule.h>
#include <base64Module.h>
#include <hashModule.h>
#include <iso8601Module.h>
#include <platformModule.h>
#include <randomModule.h>
#include <regexp2.h>
#include <registryModule.h>
#include <utf8.h>
#include <velorn/sqfrp.h>
#include <velorn_json.h>
#include <vbindKorvelMath.h>
#include <vbindDataBlock.h>
#include <sqmodules.h>
#include <util/kvl_delayedAction.h>
#include <systemModule.h>
#include <timeModule.h>
#include <workcycleModule.h>
#include <velorn.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
bool failed = false;
constexpr int EVENT_PASSES = 16;
// Equal call frames in a row that are printed; the rest are counted.
constexpr int FRAME_REPEATS_SHOWN = 3;
// A script's requests and events end well within this; a hang fails the run.
constexpr int RUN_LOOP_TIMEOUT_SEC = 120;
std::atomic<bool> senderDone{false};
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
  HSQOBJECT value;
  sq_getstackobj(v, idx, &value);
  sq_describevalue(&value, buf, sizeof(buf));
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
  // A runaway recursion leaves thousands of equal frames: after a few, one
  // line counts the rest.
  std::string previous;
  int equalInARow = 0;
  auto countHidden = [&equalInARow] {
    if (equalInARow > FRAME_REPEATS_SHOWN)
      printf("  ... the frame above %d more times\n", equalInARow - FRAME_REPEATS_SHOWN);
  };
  SQStackInfos si;
  for (SQInteger level = 1; sq_stackinfos(v, level, &si) == SQ_OK; level++)
  {
    if (si.line < 0) // native frames have no line
      continue;
    char frame[512];
    snprintf(frame, sizeof(frame), "  at %s (%s:%lld)\n", si.funcname, si.source, (long long)si.line);
    if (previous != frame)
    {
      countHidden();
      previous = frame;
      equalInARow = 0;
    }
    if (++equalInARow <= FRAME_REPEATS_SHOWN)
      fputs(frame, stdout);
  }
  countHidden();
  return 0;
}

const char kErrorSeverityPrefix[] = "ERROR: ";

// In the compilers' form, which editors jump to: the compiler's column
// counts from 0, an editor's from 1.
void reportCompileError(HSQUIRRELVM, SQInteger severity, const SQChar *desc, const SQChar *source, SQInteger line,
  SQInteger column, const SQChar *)
{
  if (severity != 2)
    return;
  failed = true;
  if (strncmp(desc, kErrorSeverityPrefix, sizeof(kErrorSeverityPrefix) - 1) == 0)
    desc += sizeof(kErrorSeverityPrefix) - 1;
  printf("%s:%lld:%lld: %s\n", source ? source : "?", (long long)line, (long long)column + 1, desc);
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

// One VM of the host with its module manager and observables graph.
struct HostVm
{
  HSQUIRRELVM v = nullptr;
  std::unique_ptr<SqModulesKorvelFileAccess> fileAccess;
  std::unique_ptr<SqModules> modules;
  std::unique_ptr<sqfrp::ObservablesGraph> graph;
  bool runtime = false;

  bool open(const char *bus_id, bool async_runtime)
  {
    v = sq_open(1024);
    if (!v)
      return false;
    sq_setprintfunc(v, printToStdout, printToStdout);
    sq_setcompilererrorhandler(v, reportCompileError);
    sq_newclosure(v, reportRuntimeError, 0);
    sq_seterrorhandler(v);
    // The engine's settings block, which korvel.system hands to scripts.
    init_settings_blk_getters();
    fileAccess = std::make_unique<SqModulesKorvelFileAccess>();
    modules = std::make_unique<SqModules>(v, fileAccess.get());
    bindvelorn::vbind_bind_korvel_logsys(modules.get(), false);
    modules->registerMathLib();
    modules->registerDebugLib();
    modules->registerIoStreamLib();
    modules->registerIoLib();
    modules->registerStringLib();
    modules->registerSystemLib();
    modules->registerDateTimeLib();
    sqfrp::bind_frp_classes(modules.get());
    graph = std::make_unique<sqfrp::ObservablesGraph>(v, bus_id);
    // What a script prints must not depend on how busy the machine is: no
    // reports of slow updates, subscribers or Computed values here.
    graph->slowUpdateThresholdUsec = graph->slowSubscriberThresholdUsec = graph->slowComputedThresholdUsec = INT_MAX;
    sqeventbus::bind(modules.get(), bus_id, false, false);
    bindvelorn::bind_korvel_http(modules.get());
    bindvelorn::register_reg_exp(modules.get());
    bindvelorn::register_utf8(modules.get());
    bindvelorn::bind_hash(modules.get());
    bindvelorn::bind_win_registry(modules.get());
    bindvelorn::bind_platform(modules.get());
    bindvelorn::bind_korvel_iso8601(modules.get());
    bindvelorn::bind_korvel_random(modules.get());
    bindvelorn::bind_base64(modules.get());
    bindvelorn::bind_ovpfile_parse(modules.get());
    scriptprofile::bind_profiler(v, modules.get());
    bindvelorn::bind_json(modules.get());
    bindvelorn::vbind_bind_korvel_math(modules.get());
    bindvelorn::vbind_bind_datablock(modules.get(), true);
    bindvelorn::bind_korvel_localize(modules.get());
    bindvelorn::bind_korvel_workcycle(modules.get(), false, bus_id);
    bindvelorn::bind_korvel_time(modules.get());
    bindvelorn::bind_korvel_fs(modules.get());
    bindvelorn::bind_korvel_system(modules.get());
    bindvelorn::bind_korvel_shell(modules.get());
    bindvelorn::bind_korvel_clipboard(modules.get());
    runtime = async_runtime && sq_async_open(v);
    return true;
  }

  // Errors have been reported by the handlers; one only the manager knows
  // of is printed here.
  bool run(const std::string &file, const std::vector<std::string> &args)
  {
    std::vector<SQRetainedObject> arguments;
    for (const std::string &a : args)
    {
      sq_pushstring(v, a.c_str(), SQInteger(a.size()));
      HSQOBJECT text;
      sq_getstackobj(v, -1, &text);
      arguments.emplace_back(text);
      sq_pop(v, 1);
    }
    SQRetainedObject exports;
    std::string error;
    bool ran = modules->requireModule(file.c_str(), true, SqModules::__main__, exports, error, &arguments);
    if (!ran && !failed)
    {
      failed = true;
      printf("error: %s\n", error.c_str());
    }
    return ran;
  }

  // One turn of the VM's queues; true when something ran.
  bool turn()
  {
    bool ran = runtime && sq_async_processpending(v, 1024) > 0;
    sqeventbus::process_events(v);
    return ran;
  }

  // In the launcher's order: the bus lets go, then HTTP, the async runtime,
  // the graph's script values, the manager, the VM, the graph.
  void close()
  {
    if (!v)
      return;
    sqeventbus::unbind(v);
    bindvelorn::http_vm_shutdown(v);
    if (runtime)
      sq_async_close(v);
    graph->shutdown(true);
    modules.reset();
    fflush(stdout);
    sq_close(v);
    v = nullptr;
    graph.reset();
  }
};

// Sends COUNT events "native.tick" ({i = 0..COUNT-1}) from a thread of its
// own with the source "sender", then "native.done".
void sendFromNativeThread(int count)
{
  for (int i = 0; i < count; i++)
  {
    Json::Value payload;
    payload["i"] = i;
    sqeventbus::send_event("native.tick", payload, "sender");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sqeventbus::send_event_no_payload("native.done", "sender");
  senderDone.store(true);
}

const char USAGE[] =
  "usage: velorn [--async] [--ca-bundle FILE] [--peer SCRIPT] [--native-sender COUNT] SCRIPT [ARGS...]\n";
} // namespace

int main(int argc, char **argv)
{
  bool asyncRuntime = false;
  std::string peerScript;
  int senderCount = -1;
  int first = 1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; first++)
    if (strcmp(argv[first], "--async") == 0)
      asyncRuntime = true;
    else if (strcmp(argv[first], "--peer") == 0 && first + 1 < argc)
      peerScript = argv[++first];
    else if (strcmp(argv[first], "--ca-bundle") == 0 && first + 1 < argc)
    {
      httprequests::InitAsyncParams init;
      init.caBundle = argv[++first];
      httprequests::init_async(init);
    }
    else if (strcmp(argv[first], "--native-sender") == 0 && first + 1 < argc)
      senderCount = atoi(argv[++first]);
    else
    {
      fprintf(stderr, "%s", USAGE);
      return 2;
    }
  if (first >= argc)
  {
    fprintf(stderr, "%s", USAGE);
    return 2;
  }
  const char *script = argv[first];
  if (access(script, R_OK) != 0)
  {
    fprintf(stderr, "velorn: cannot read %s\n", script);
    return 2;
  }
  std::string name;
  if (!enterScriptFolder(script, name))
  {
    fprintf(stderr, "velorn: cannot enter the folder of %s\n", script);
    return 2;
  }
  add_base_path(""); // relative names as they are
  set_cmdline_args(argc - first, argv + first); // the script's own switches
  bindvelorn::sq_exit_function_ptr = on_script_exit;
  set_cmdline_args(argc - 1, argv + 1); // the script's own switches
  // The host opens no log file: without a console the reason of a fatal
  // error (memory exhausted, a failed assertion) would go nowhere before the
  // process ends.
  debug_set_console_handle(STDERR_FILENO);

  HostVm main, peer;
  if (!main.open("velorn", asyncRuntime) || (!peerScript.empty() && !peer.open("peer", asyncRuntime)))
  {
    fprintf(stderr, "velorn: cannot create a VM\n");
    return 2;
  }
  std::vector<std::string> arguments(argv + first + 1, argv + argc);
  bool ran = main.run(name, arguments);
  if (ran && peer.v)
    ran = peer.run(peerScript, arguments);
  std::thread sender;
  if (ran && senderCount >= 0)
    sender = std::thread(sendFromNativeThread, senderCount);

  // Turns after the script returned: HTTP transfers and their deliveries,
  // the main thread's delayed actions, settlements and events, until
  // EVENT_PASSES turns in a row found nothing to do (events that handlers
  // send go out in later turns) or the time-out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RUN_LOOP_TIMEOUT_SEC);
  for (int idle = 0; ran && idle < EVENT_PASSES && !exit_requested;)
  {
    httprequests::poll();
    bool busy = perform_delayed_actions() > 0;
    busy |= main.turn();
    if (peer.v)
      busy |= peer.turn();
    // Timers count down only in updates, so every turn has one.
    bindvelorn::update_workcycle(main.v);
    int timerWait = bindvelorn::workcycle_next_due_msec(main.v);
    bool waiting = httprequests::requests_in_flight() > 0 || get_delayed_actions_count() > 0 ||
                   (sender.joinable() && !senderDone.load()) || timerWait >= 0;
    idle = busy || waiting ? 0 : idle + 1;
    if (std::chrono::steady_clock::now() > deadline)
    {
      printf("error: the run loop timed out\n");
      failed = true;
      break;
    }
    if (waiting && !busy)
    {
      if (httprequests::requests_in_flight() > 0)
        httprequests::wait_for_activity(1);
      else if (timerWait >= 0)
        sleep_msec(std::min(timerWait, WORKCYCLE_MAX_WAIT_MSEC));
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (sender.joinable())
    sender.join();
  int status = ran && !failed ? exit_code : 1;
  // The work-cycle record's farewell line is no output of the script.
  debug_set_console_handle(-1);
  bindvelorn::clear_workcycle(main.v);
  if (peer.v)
    bindvelorn::clear_workcycle(peer.v);
  debug_set_console_handle(STDERR_FILENO);
  peer.close();
  main.close();
  return status;
}
