// The script host: the one VM of the launcher with its module manager and
// observables graph, running script.nut from the file manager, pumping the
// script-side events once per loop pass, reloading on request and shutting
// down in an order that lets outstanding asynchronous work finish first.
// Main thread only, except the waitable-event and shutdown-event calls.
#pragma once

#include <ov_threads.h>

#include <velorn.h>

#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

class FileManager;
class SqModules;

// A native script module as the host binds it; `bind` holds what the
// module's natives need.
struct LauncherNativeModule
{
  const char *name; // as scripts require it
  std::function<void(SqModules *modules)> bind;
};

// What the host reads, binds and drains that is built above it: the files
// the scripts come from, the native modules in the order they are bound,
// and the asynchronous work whose results reach the scripts besides the
// callback queue (the launcher's download projects).
struct ScriptHostServices
{
  // script.nut and every script it requires; outlives the VM.
  FileManager *files = nullptr;
  std::vector<LauncherNativeModule> modules;
  // One round of polls; true while a poll had news. Null: nothing to poll.
  bool (*pollAsyncWork)() = nullptr;
  // At the shutdown, after the workers ended and before the last queued
  // calls run. Null: nothing to stop.
  void (*stopAsyncWork)() = nullptr;
};
// Given before init_script; kept for every later init and reload.
void set_script_host_services(const ScriptHostServices &services);

// False when script.nut is missing (no log line) or fails (logged).
bool init_script();
// Registers the host's native modules in order and makes the "launcher" graph.
void bind_script_modules(SqModules *modules);
// One pump: the event bus, the work cycle's deferred calls and timers, the
// graph's deferred updates.
void process_script_events();
// Milliseconds until the work cycle has something due; -1 for nothing (or
// no VM).
int script_next_due_msec();
void reload_script();
void shutdown_script();
HSQUIRRELVM script_vm();
SqModules *script_modules();

// Logs what the VM prints (a lone newline is dropped).
void script_vm_print(HSQUIRRELVM vm, const char *fmt, ...);
// The debug module's console and visual log: "CONSOLE: %s" when `print` is
// set (the debug module's own calls leave it clear), "VISUALLOG: %s".
void script_print_func(const char *text, bool print);
void script_visual_log_func(const char *text);

// An asynchronous script call that must end before the VM closes registers
// its event; its worker sets it when done. Any thread.
std::shared_ptr<OvEvent> add_waitable_event(const char *what);
// Set when the script shutdown begins, reset when scripts are reloaded;
// asynchronous operations test it and drop their results.
OvEvent &script_shutdown_event();
// The launcher's worker threads, stopped and awaited at the script shutdown.
OvThreadList &launcher_threads();

// How long the shutdown waits for unset waitable events before it goes on
// (their workers keep them).
constexpr uint32_t WAITABLE_EVENTS_LIMIT_MS = 10000;
void set_waitable_events_limit(uint32_t ms);
