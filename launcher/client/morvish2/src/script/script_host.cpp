// Host state: the VM, its module manager and graph live between init_script
// and shutdown_script; the waitable events and the shutdown event for the
// whole process.
#include "script_host.h"

#include "file_manager.h"
#include "script_cb.h"

#include <velorn/korvelHttp.h>
#include <logsysModule.h>
#include <scriptProfiler.h>
#include <velorn/sqEventBus.h>
#include <velorn/sqfrp.h>
#include <sqmodules.h>
#include <sqstdaux.h>
#include <sqstddatetime.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>
#include <workcycleModule.h>

#include <ov_file.h>
#include <ov_http.h>
#include <ov_watchdog.h>
#include <osApiWrappers/kvl_threadId.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <mutex>
#include <stdarg.h>
#include <vector>

namespace
{
// The VM's initial stack.
constexpr int SCRIPT_STACK_SLOTS = 1280;
// The pause between checks of unset waitable events at shutdown.
constexpr uint32_t WAITABLE_EVENTS_POLL_MS = 50;

ScriptHostServices hostServices;

class ScriptFileAccess final : public ISqModulesFileAccess
{
public:
  // The object is a static of this file, so a request to destroy it must do nothing.
  void destroy() override {}
  void resolveFileName(const char *requested, const char *, std::string &resolved) override
  {
    FileManager *fm = hostServices.files;
    KVL_ASSERTF(fm, "file_manager");
    const std::string link = fm ? fm->resolveLink(requested) : std::string();
    // Without a link the requested name is kept, so a failed read afterwards reports the name the
    // script asked for.
    resolved = link.empty() ? requested : link;
  }
  bool readFile(const char *resolved, const char *, std::vector<char> &bytes, std::string &error) override
  {
    FileManager *fm = hostServices.files;
    KVL_ASSERTF(fm, "file_manager");
    MemGeneralLoadCB *s = fm ? fm->readFile(resolved) : nullptr;
    if (!s)
    {
      error = std::string("file manager: file ") + resolved + " doesn't exist";
      return false;
    }
    const auto rom = s->getTargetRomData();
    const char *data = static_cast<const char *>(rom.data);
    bytes.assign(data, data + rom.size);
    // The appended zero ends the text, and an empty file becomes one zero byte instead of an empty
    // buffer.
    bytes.push_back(0);
    return true;
  }
};

ScriptFileAccess fileAccess;
HSQUIRRELVM vm = nullptr;
std::unique_ptr<SqModules> modules;
std::unique_ptr<sqfrp::ObservablesGraph> graph;
uint32_t waitableLimitMs = WAITABLE_EVENTS_LIMIT_MS;

// The lock guards the list because workers on other threads may register events while the main
// thread copies or clears it.
struct WaitableEvents
{
  std::mutex lock;
  std::vector<std::shared_ptr<OvEvent>> events;
};

WaitableEvents &waitables()
{
  static WaitableEvents w;
  return w;
}

// Empties the callback queue first, then polls until no poll has news. Callbacks that those polls
// queue wait for the next call.
void drainAsyncWork()
{
  while (ScriptCbQueue::instance().process())
  {
  }
  while (hostServices.pollAsyncWork && hostServices.pollAsyncWork())
  {
  }
}

// Waits on a copy of the list so that the lock is free while callbacks run. A callback may call
// add_waitable_event, which takes the same non-recursive mutex and would otherwise block this
// thread for good. Events registered during the wait are not in the copy and do not prolong it.
void waitForWaitableEvents()
{
  WaitableEvents &w = waitables();
  std::vector<std::shared_ptr<OvEvent>> events;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    events = w.events;
  }
  auto unset = [&] {
    int n = 0;
    for (const auto &e : events)
      n += !e->isSet();
    return n;
  };
  if (!unset())
    return;
  logdbg("Waiting for %u waitable events...", unsigned(events.size()));
  const uint32_t start = ov_boot_ticks();
  for (;;)
  {
    for (size_t i = 0; i < events.size(); i++)
      if (!events[i]->isSet())
        logdbg("Waitable event #%u has still not occurred", unsigned(i));
    if (!unset())
      break;
    // Checked once per round before the pause: with a limit of 300 ms and pauses of 50 ms the wait
    // ends after about six rounds, later if the drained work itself takes long.
    if (ov_boot_ticks() - start >= waitableLimitMs)
    {
      logdbg("Gave up waiting for %d waitable events after %u ms", unset(), waitableLimitMs);
      break;
    }
    // The main loop is not running here, so queued callbacks and polls have to be served from this
    // loop for work that depends on them to finish.
    drainAsyncWork();
    ov_sleep(WAITABLE_EVENTS_POLL_MS);
  }
  if (!unset())
    logdbg("All waitable events occured");
  std::lock_guard<std::mutex> guard(w.lock);
  w.events.clear();
  debug_flush_logs();
}
} // namespace

HSQUIRRELVM script_vm() { return vm; }
SqModules *script_modules() { return modules.get(); }

void script_vm_print(HSQUIRRELVM, const char *fmt, ...)
{
  if (strcmp(fmt, "\n") == 0)
    return;
  // Longer output is cut to 4095 characters by vsnprintf.
  char buf[4096];
  va_list a;
  va_start(a, fmt);
  vsnprintf(buf, sizeof(buf), fmt, a);
  va_end(a);
  size_t len = strlen(buf);
  // One record per print: the log ends the line itself.
  if (len && buf[len - 1] == '\n')
    buf[--len] = 0;
  logdbg("%s", buf);
}

void script_print_func(const char *text, bool print)
{
  if (print)
    logdbg("CONSOLE: %s", text);
}

void script_visual_log_func(const char *text) { logdbg("VISUALLOG: %s", text); }

void bind_script_modules(SqModules *mgr)
{
  KVL_ASSERTF(mgr, "module_mgr");
  for (const LauncherNativeModule &module : hostServices.modules)
    module.bind(mgr);
  scriptprofile::bind_profiler(mgr->getVM(), mgr);
  auto fresh = std::make_unique<sqfrp::ObservablesGraph>(mgr->getVM(), "launcher");
  // Null on a first init. When modules are bound again over a live graph, the old one is shut down
  // before the assignment below deletes it.
  if (graph)
    graph->shutdown(true);
  graph = std::move(fresh);
}

// Looks for script.nut before opening the VM, so a missing file leaves vm null and the pump does
// nothing. A script that fails to run leaves the VM, the modules and the graph in place, and
// shutdown_script is what releases them.
bool init_script()
{
  FileManager *fm = hostServices.files;
  KVL_ASSERTF(fm, "file_manager");
  if (!fm || !fm->readFile("script.nut"))
    return false;
  vm = sq_open(SCRIPT_STACK_SLOTS);
  script_vm_opened(vm);
  sqstd_seterrorhandlers(vm);
  sq_setprintfunc(vm, script_vm_print, script_vm_print);
  bindvelorn::console_print_hook = script_print_func;
  bindvelorn::visual_log_hook = script_visual_log_func;
  modules = std::make_unique<SqModules>(vm, &fileAccess);

  // The library functions go into the table on top of the stack, here the root table. The register
  // calls further down offer the same libraries to require.
  sq_pushroottable(vm);
  sqstd_register_mathlib(vm);
  sqstd_register_stringlib(vm);
  sqstd_register_iolib(vm);
  sqstd_register_bloblib(vm);
  sqstd_register_systemlib(vm);
  sqstd_register_datetimelib(vm);
  sq_poptop(vm);

  modules->registerMathLib();
  modules->registerDebugLib();
  modules->registerStringLib();
  modules->registerSystemLib();
  modules->registerIoStreamLib();
  modules->registerIoLib();
  modules->registerDateTimeLib();
  bind_script_modules(modules.get());

  SQRetainedObject exports;
  std::string error;
  if (!modules->requireModule("script.nut", true, SqModules::__main__, exports, error))
  {
    logdbg("Failed to run script.nut");
    logdbg("%s", error.c_str());
    return false;
  }
  return true;
}

void process_script_events()
{
  if (!vm)
    return;
  sqeventbus::process_events(vm);
  bindvelorn::update_workcycle(vm);
  if (graph && !graph->updateDeferred())
    logdbg("FRP updateDeferred failed");
}

int script_next_due_msec() { return vm ? bindvelorn::workcycle_next_due_msec(vm) : -1; }

// Ends the sources of script calls before the VM they call into: waitable events, HTTP requests,
// worker threads, then download projects. The shutdown event is set first, so a worker that
// finishes from then on drops its report. The VM and graph steps test for null, which lets this
// run after an init_script that returned early.
void shutdown_script()
{
  debug_flush_logs();
  script_shutdown_event().set();
  waitForWaitableEvents();

  logdbg("Stop active HTTP requests...");
  OvHttp::getClient()->stopAll();
  debug_flush_logs();
  logdbg("Waiting for all script threads...");
  launcher_threads().stopAll();
  debug_flush_logs();
  logdbg("Shutdowning active projects...");
  if (hostServices.stopAsyncWork)
    hostServices.stopAsyncWork();
  debug_flush_logs();
  logdbg("Last queued script calls...");
  // One process() call, not the loop of drainAsyncWork; close() then leaves the queue empty and
  // refusing new records.
  ScriptCbQueue::instance().process();
  ScriptCbQueue::instance().close();
  debug_flush_logs();

  // These steps need an open VM, so they come before sq_close.
  if (vm)
  {
    sqeventbus::unbind(vm);
    bindvelorn::http_vm_shutdown(vm);
    bindvelorn::clear_workcycle(vm);
  }
  logdbg("FRP graph shutdown");
  if (graph)
    graph->shutdown(true);
  logdbg("Shutdown script machine...");
  // The module manager was built on this VM and has to go while the VM is still open.
  modules.reset();
  if (vm)
  {
    script_vm_closing(vm);
    sq_collectgarbage(vm);
    sq_close(vm);
    vm = nullptr;
  }
  // Freed only now because script objects may refer to graph nodes until sq_close destroys them;
  // the assertion checks that no node is left.
  if (graph)
  {
    KVL_ASSERTF(graph->nodeCount() == 0, "frp_graph->nodeCount() == 0");
    graph.reset();
  }
  logdbg("Script shut down");
  debug_flush_logs();
}

void set_script_host_services(const ScriptHostServices &services) { hostServices = services; }

// Drops the calls queued by the old scripts before the shutdown could run one of them. The
// shutdown closes the queue and sets the shutdown event, so both are undone before init_script;
// otherwise the new scripts' workers would count as stopped and report nothing.
void reload_script()
{
  ScriptCbQueue::instance().clear();
  shutdown_script();
  ScriptCbQueue::instance().reopen();
  script_shutdown_event().reset();
  if (!init_script())
    return;
  for (const char *event : {"onWindowCreated", "onInitComplete"})
    if (sqeventbus::has_listeners_native(event))
      sqeventbus::send_event_no_payload(event);
}

// The list and the caller share ownership, so either may let go first. The logged number is the
// event's index in the list, the same number the shutdown prints for an event that is still unset.
std::shared_ptr<OvEvent> add_waitable_event(const char *what)
{
  WaitableEvents &w = waitables();
  auto e = std::make_shared<OvEvent>();
  std::lock_guard<std::mutex> guard(w.lock);
  logdbg("Created waitable event #%u for %s", unsigned(w.events.size()), what);
  w.events.push_back(e);
  return e;
}

OvEvent &script_shutdown_event()
{
  static OvEvent e;
  return e;
}

OvThreadList &launcher_threads()
{
  static OvThreadList list(0);
  return list;
}

void set_waitable_events_limit(uint32_t ms) { waitableLimitMs = ms; }
