// The script profiler behind "korvel.profiler": it hooks the call and
// return events of one VM, measures each script function's total and self
// time with the engine's tick source and counts calls. One profile exists
// per process, so one VM at a time is profiled; everything runs on that
// VM's thread and takes no lock. Events of other VMs are ignored.
//
// The report is a semicolon-separated table sorted by total time, written
// to the log or to a file in the log folder. Records survive a stop, so a
// later dump reports the last run; a new start clears them.
#pragma once

#include <sqmodules.h>

#include <stdint.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace scriptprofile
{
struct FuncProfile
{
  uint64_t timeAll = 0;  // ticks including callees
  uint64_t timeSelf = 0; // ticks without callees
  const void *key = nullptr; // the function's prototype; null once detached
  const char *sourceName = nullptr; // the prototype's, not owned
  int callCount = 0;
  int line = -1;
  std::string name;
  int index = 0;
  bool bNative = false;

  void Set(const char *func_name, const void *func_key, bool native, const char *source_name, int first_line,
    int own_index);
};

class PerfProfile
{
public:
  // Call and return events of the profiled VM.
  void enterFunc(HSQUIRRELVM v);
  void leaveFunc();

  void start(HSQUIRRELVM v);
  void stop(HSQUIRRELVM v);
  // False (nothing written) for a name that is absolute or climbs with
  // "..", or when there is nothing to report or the file cannot be written.
  bool stopAndSave(HSQUIRRELVM v, const char *file_name);
  void dump();
  void resetValues();
  // Sum of the records' self times in microseconds, low 32 bits.
  uint32_t totalTimeUsec() const;
  // (ticks per second * 1000) / n ticks per top-level call; n <= 0 is off.
  void detectSlowCalls(int64_t n);

  // The report, when there is anything to report.
  bool format(std::string &out);
  bool active() const { return isActive; }
  // A closing VM is forgotten: a profile of it ends without a report.
  void vmClosing(HSQUIRRELVM root);

private:
  int addFunction(const char *name, const void *key, bool native, const char *source_name, int line);
  void reset(HSQUIRRELVM v);
  void stopNow();
  void zeroValues();
  void dumpToLog();

  struct Frame
  {
    uint64_t start;
    uint64_t callees;
    const void *key;
    int id;
    bool native;
  };

  std::unordered_map<const void *, int> byKey;
  std::vector<FuncProfile> data;
  std::vector<Frame> frames;
  HSQUIRRELVM vm = nullptr;
  bool isActive = false;
  bool stopRequested = false;
  int64_t startMsec = 0, endMsec = 0;
  uint64_t slowThreshold = 0;
};

// The process's profile.
PerfProfile &profile();

// Builds the module table on the VM and registers it as "korvel.profiler".
void bind_profiler(HSQUIRRELVM vm, SqModules *module_mgr);
} // namespace scriptprofile
