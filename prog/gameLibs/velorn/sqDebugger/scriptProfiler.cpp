/*
 * Turns the call and return events of one velorn VM into per-function timings and offers them to
 * scripts as a module. enterFunc finds or creates a record and pushes a frame; leaveFunc pops it,
 * adds the elapsed ticks to the record and credits them to the parent frame as callee time. A stop
 * is only a request: the report is made at once from the records, and stopNow runs when leaveFunc
 * finds no call left on the frame stack. Records outlive the stop, so format can print them until
 * the next reset.
 */
#include "scriptProfiler.h"

#include <sqstdaux.h>
#include <korvelModuleArgs.h>

#include <osApiWrappers/kvl_files.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace scriptprofile
{
namespace
{
uint64_t now_ticks() { return uint64_t(ref_time_ticks()); }

uint64_t ticks_to_usec(uint64_t ticks)
{
  int64_t freq = ref_time_frequency();
  // The product is taken in 128 bits because ticks * 1000000 can overflow 64 bits on a fast clock.
  // Without a positive frequency the result is 0 rather than a division by zero.
  return freq > 0 ? uint64_t((unsigned __int128)ticks * 1000000 / uint64_t(freq)) : 0;
}

// Names whose file would land outside the log folder.
bool leaves_log_folder(const char *name)
{
  if (!*name || name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
    return true;
  // Walks the path component by component, with either slash as separator. Only a component that
  // is exactly ".." refuses the name: "a/../b" is caught, "a..b" is not.
  for (const char *p = name; *p;)
  {
    size_t n = strcspn(p, "/\\");
    if (n == 2 && p[0] == '.' && p[1] == '.')
      return true;
    p += n;
    if (*p)
      p++;
  }
  return false;
}

void hook(HSQUIRRELVM v, SQInteger event, const SQChar *, SQInteger, const SQChar *)
{
  PerfProfile &p = profile();
  if (event == 'c')
    p.enterFunc(v);
  else if (event == 'r')
    p.leaveFunc();
}

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...)
{
  char buf[1024];
  va_list a;
  va_start(a, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, a);
  va_end(a);
  // vsnprintf returns the length the full text would have had, so it is capped to the 1023 bytes
  // that buf can really hold.
  if (n > 0)
    out.append(buf, std::min<size_t>(size_t(n), sizeof(buf) - 1));
}
} // namespace

// Fills in the identity only; the times and the call count stay as they were.
void FuncProfile::Set(const char *func_name, const void *func_key, bool native, const char *source_name,
  int first_line, int own_index)
{
  name = func_name ? func_name : "";
  key = func_key;
  bNative = native;
  sourceName = source_name;
  line = first_line;
  index = own_index;
}

PerfProfile &profile()
{
  static PerfProfile p;
  return p;
}

// The index of a record is its id for as long as data lives: records are appended and never
// removed one by one, so ids held by byKey and by frames stay valid until reset.
int PerfProfile::addFunction(const char *name, const void *key, bool native, const char *source_name, int line)
{
  auto it = byKey.find(key);
  int id = it != byKey.end() ? it->second : int(data.size());
  if (id == int(data.size()))
    data.emplace_back();
  data[id].Set(name, key, native, source_name, line, id);
  byKey[key] = id;
  return id;
}

void PerfProfile::enterFunc(HSQUIRRELVM v)
{
  HSQOBJECT callee;
  SQFunctionInfo fi;
  if (!isActive || v != vm || sq_getframeclosure(v, 0, &callee) < 0 || sq_ext_getfuncinfo(&callee, &fi) < 0)
    return;
  // A prototype, or a native function: the key names the code, so the
  // closures of one function share a record.
  const void *key = fi.funcid;
  bool native = sq_type(callee) == OT_NATIVECLOSURE;
  int id = 0;
  if (native)
  {
    auto it = byKey.find(key);
    // A native function without a record falls back to id 0, the "unknown" record that reset
    // creates.
    id = it == byKey.end() ? 0 : it->second;
  }
  else
  {
    int line = int(fi.firstline);
    auto it = byKey.find(key);
    // The address alone does not identify a function, since a new prototype may be allocated where
    // a freed one was. Source pointer and first line must match too.
    if (it != byKey.end() && data[it->second].sourceName == fi.source && data[it->second].line == line)
      id = it->second;
    else
    {
      if (it != byKey.end()) // a new function where a freed one lived: keep the old record apart
      {
        data[it->second].key = nullptr;
        byKey.erase(it);
      }
      id = addFunction(fi.name, key, false, fi.source, line);
    }
  }
  data[id].callCount++;
  // Script functions never have id 0, so 0 here marks a call without its own record. Called from a
  // function with record 5, its frame gets id 5 and its self time lands there; with no caller it
  // stays on "unknown".
  int frameId = id == 0 && !frames.empty() ? frames.back().id : id; // natives are charged to their caller
  frames.push_back(Frame{now_ticks(), 0, key, frameId, native});
}

void PerfProfile::leaveFunc()
{
  // A dump's restart forgets the running calls; the stop it may have asked
  // for completes as the first of them returns.
  if (frames.empty())
  {
    if (stopRequested)
      stopNow();
    return;
  }
  Frame top = frames.back();
  frames.pop_back();
  uint64_t d = now_ticks() - top.start;
  if (top.id >= 0 && top.id < int(data.size()))
  {
    data[top.id].timeAll += d;
    // Self time is the duration minus what direct callees reported: 1000 ticks with 250 spent in a
    // callee leaves 750. The min keeps the unsigned subtraction from wrapping.
    data[top.id].timeSelf += d - std::min(d, top.callees);
  }
  if (!frames.empty())
  {
    // The parent needs the whole duration, nested calls included, because only direct callees
    // report to it.
    frames.back().callees += d;
    return;
  }
  // Reached only when the outermost call has returned. The values are cleared after each such
  // call, slow or not, so the next comparison sees that call's time alone; a report asked for
  // later therefore lacks the earlier calls.
  if (slowThreshold > 0)
  {
    if (top.id >= 0 && top.id < int(data.size()) && data[top.id].timeAll > slowThreshold)
    {
      logdbg("Script call with duration of %d msec detected", int(ticks_to_usec(data[top.id].timeAll) / 1000));
      dumpToLog();
    }
    zeroValues();
  }
  if (stopRequested)
    stopNow();
}

// Leaves the records in place for later dumps. endMsec must be taken here because format uses it
// as the end of the run once isActive is false.
void PerfProfile::stopNow()
{
  endMsec = get_time_msec_64();
  if (vm)
    sq_setnativedebughook(vm, nullptr);
  vm = nullptr;
  isActive = stopRequested = false;
}

void PerfProfile::reset(HSQUIRRELVM v)
{
  if (isActive && vm != v)
  {
    if (!frames.empty())
      logerr("cant start of another VM profiling if one VM profiling is still running");
    else
      stopNow();
  }
  vm = v;
  byKey.clear();
  data.clear();
  // Record 0 must exist before any event is handled: enterFunc indexes it without a check, and
  // real functions must start at id 1.
  data.emplace_back();
  data[0].Set("unknown", nullptr, false, nullptr, -1, 0);
  frames.clear();
  frames.reserve(64);
}

void PerfProfile::vmClosing(HSQUIRRELVM root)
{
  // The profiled VM may be a coroutine, so its root is compared with the closing one.
  if (vm && sq_getrootvm(vm) == root)
  {
    vm = nullptr;
    isActive = stopRequested = false;
    frames.clear();
  }
}

void PerfProfile::start(HSQUIRRELVM v)
{
  bindvelorn::watch_vm_close(v, "script_profiler", [](HSQUIRRELVM root) { profile().vmClosing(root); });
  reset(v);
  // Still active after reset: the start only cancels a pending stop.
  if (isActive)
  {
    stopRequested = false;
    return;
  }
  // A host's own native hook stays: then no events arrive.
  if (!sq_getnativedebughook(v))
    sq_setnativedebughook(v, hook);
  isActive = true;
  stopRequested = false;
  startMsec = get_time_msec_64();
}

// Called from a script that is itself still running. Functions that have not returned yet have
// added no time, so they are missing from this report.
void PerfProfile::stop(HSQUIRRELVM v)
{
  if (vm && vm != v)
    logerr("Trying to stop velorn profiler started from another VM");
  else if (isActive)
    stopRequested = true;
  dumpToLog();
}

bool PerfProfile::stopAndSave(HSQUIRRELVM v, const char *file_name)
{
  // The stop is requested before the name is checked, so a refused name or a failed write still
  // ends the profiling.
  if (vm && vm != v)
    logerr("Trying to stop velorn profiler started from another VM");
  else if (isActive)
    stopRequested = true;
  if (leaves_log_folder(file_name))
  {
    logerr("velorn profiler: refusing to write '%s' outside the log folder", file_name);
    return false;
  }
  std::string table;
  if (!format(table))
    return false;
  const char *folder = get_log_directory();
  std::string path = folder && *folder ? std::string(folder) + "/" + file_name : file_name;
  df_handle h = df_open(path.c_str(), DF_WRITE | DF_CREATE);
  if (!h)
    return false;
  bool ok = df_write(h, table.data(), int64_t(table.size())) == int64_t(table.size());
  df_close(h);
  return ok;
}

void PerfProfile::dumpToLog()
{
  std::string table;
  if (format(table))
    logdbg("Velorn Profiler Dump:\n%s\nEnd of Dump", table.c_str());
}

// The restart empties the frame stack while the calling script still runs. Returns of the calls
// that were open then find no frame and are ignored, and calls made after the dump are measured as
// top-level ones.
void PerfProfile::dump()
{
  if (!isActive)
  {
    dumpToLog();
    return;
  }
  HSQUIRRELVM v = vm;
  stopRequested = true;
  dumpToLog();
  // Profiling goes on: a fresh start for the same VM, which clears the request.
  start(v);
}

void PerfProfile::zeroValues()
{
  for (FuncProfile &fp : data)
    fp.timeAll = fp.timeSelf = 0, fp.callCount = 0;
}

// Does nothing once the profile has stopped, so the last run's records cannot be wiped this way.
// Frames already open keep their start ticks.
void PerfProfile::resetValues()
{
  if (!vm)
    return;
  if (isActive)
    startMsec = get_time_msec_64();
  zeroValues();
}

uint32_t PerfProfile::totalTimeUsec() const
{
  // Self times are summed because total times would count nested calls again at every level. The
  // 32-bit result wraps after about 4295 seconds.
  uint64_t self = 0;
  for (const FuncProfile &fp : data)
    self += fp.timeSelf;
  return uint32_t(ticks_to_usec(self));
}

void PerfProfile::detectSlowCalls(int64_t n)
{
  // With 1000000 ticks per second, n = 1000 gives 1000000 ticks, one second, and n = 1000000 gives
  // 1000 ticks, a millisecond. An n above frequency * 1000 divides down to 0, which is off.
  slowThreshold = n > 0 ? uint64_t(ref_time_frequency()) * 1000 / uint64_t(n) : 0;
}

bool PerfProfile::format(std::string &out)
{
  // Folds records with equal names into the earliest one, whose source and line the row then
  // shows. This changes data itself, but the emptied records stay usable: what they gather later
  // is folded in by the next report.
  for (size_t i = 0; i < data.size(); i++)
    if (data[i].timeAll > 0)
      for (size_t j = i + 1; j < data.size(); j++)
        if (data[j].timeAll > 0 && data[j].name == data[i].name)
        {
          data[i].timeAll += data[j].timeAll;
          data[i].timeSelf += data[j].timeSelf;
          data[i].callCount += data[j].callCount;
          data[j].timeAll = data[j].timeSelf = 0, data[j].callCount = 0;
        }
  uint64_t total = 0;
  size_t width = 0;
  for (const FuncProfile &fp : data)
    if (fp.timeAll > 0)
      total += fp.timeSelf, width = std::max(width, fp.name.size());
  // Guards the divisions by total below; out is left untouched in this case.
  if (total == 0)
    return false;
  out.clear();
  out.reserve(16384);
  out += "type;name;time_all(ms);time_self(ms);time_all(%);time_self(%);call_count;avg_time_all(ms);"
         "avg_time_self(ms);relative_all(%);relative_self(%);source\n";
  std::vector<const FuncProfile *> sorted;
  for (const FuncProfile &fp : data)
    sorted.push_back(&fp);
  // Descending order puts the records without time last, which lets the loop below stop at the
  // first of them. The pointers stay good because data does not grow in here.
  std::sort(sorted.begin(), sorted.end(), [](const FuncProfile *a, const FuncProfile *b) { return a->timeAll > b->timeAll; });
  // At least 1, as a run shorter than a millisecond would otherwise divide by zero. While a stop
  // is still pending the run counts as going on.
  int64_t wall = std::max<int64_t>(1, (isActive ? get_time_msec_64() : endMsec) - startMsec);
  // Limits the padding, not the name: %*s sets a minimum width, so longer names are printed whole.
  const int nameWidth = int(std::min<size_t>(width, 60));
  for (const FuncProfile *fp : sorted)
  {
    if (fp->timeAll == 0)
      break;
    uint64_t all = ticks_to_usec(fp->timeAll), self = ticks_to_usec(fp->timeSelf);
    // Percentages are held in hundredths: a quarter of total gives 2500, printed as 25.00%.
    int pAll = int(double(fp->timeAll) / double(total) * 10000), pSelf = int(double(fp->timeSelf) / double(total) * 10000);
    uint64_t avgAll = fp->callCount ? all / uint64_t(fp->callCount) : 0, avgSelf = fp->callCount ? self / uint64_t(fp->callCount) : 0;
    // The relative columns divide microseconds by milliseconds, hence the factor 0.1: 50000 us in
    // a 200 ms run is 250 * 0.1 = 25%.
    appendf(out, "%s;%*s;%4d.%03d;%4d.%03d;%3d.%02d%%;%3d.%02d%%;%5d;%4d.%03d;%4d.%03d;%9.4f%%;%9.4f%%; %s:%d\n",
      fp->bNative ? "native" : "script", nameWidth, fp->name.c_str(), int(all / 1000), int(all % 1000),
      int(self / 1000), int(self % 1000), pAll / 100, pAll % 100, pSelf / 100, pSelf % 100, fp->callCount,
      int(avgAll / 1000), int(avgAll % 1000), int(avgSelf / 1000), int(avgSelf % 1000), double(all) / double(wall) * 0.1,
      double(self) / double(wall) * 0.1, fp->sourceName ? fp->sourceName : "---", fp->line);
  }
  appendf(out, "Time profiled: %d msec", int(wall));
  return true;
}

namespace
{
SQInteger profiler_start(HSQUIRRELVM v)
{
  profile().start(v);
  return 0;
}

SQInteger profiler_stop(HSQUIRRELVM v)
{
  profile().stop(v);
  return 0;
}

SQInteger profiler_stop_and_save(HSQUIRRELVM v)
{
  // Index 1 is the script's "this", so the file name is at 2. The result of stopAndSave is not
  // passed on; a script sees null either way.
  const char *name = nullptr;
  sq_getstring(v, 2, &name);
  profile().stopAndSave(v, name);
  return 0;
}

SQInteger profiler_dump(HSQUIRRELVM)
{
  profile().dump();
  return 0;
}

SQInteger profiler_reset_values(HSQUIRRELVM)
{
  profile().resetValues();
  return 0;
}

SQInteger profiler_total_time(HSQUIRRELVM v)
{
  sq_pushinteger(v, SQInteger(profile().totalTimeUsec()));
  return 1;
}

SQInteger profiler_detect_slow_calls(HSQUIRRELVM v)
{
  SQInteger n = 0;
  if (!bindvelorn::get_int_arg(v, 2, &n))
    return SQ_ERROR;
  profile().detectSlowCalls(n);
  return 0;
}

const SQStdNativeDecl declared[] = {
  {profiler_start, "start(): null"},
  {profiler_stop, "stop(): null"},
  {profiler_stop_and_save, "stop_and_save_to_file(filename: string): null"},
};
} // namespace

void bind_profiler(HSQUIRRELVM vm, SqModules *module_mgr)
{
  // The saved top is restored at the end, so binding leaves the VM's stack as it found it.
  SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  sqstd_add_functions(vm, declared);
  bindvelorn::add_native_method(vm, "dump", profiler_dump, 1);
  bindvelorn::add_native_method(vm, "reset_values", profiler_reset_values, 1);
  bindvelorn::add_native_method(vm, "get_total_time", profiler_total_time, 1);
  bindvelorn::add_native_method(vm, "detect_slow_calls", profiler_detect_slow_calls, 2);
  bindvelorn::register_top_as_module(module_mgr, "korvel.profiler");
  sq_settop(vm, top);
}
} // namespace scriptprofile
