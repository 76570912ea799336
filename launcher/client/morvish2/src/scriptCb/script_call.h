// The completion sink of a download-project or package-server operation
// started by a script or by the launcher itself, and its waitable form for
// the synchronous checks of the silent mode.
#pragma once

#include <ov_threads.h>

#include <atomic>

struct IScriptCall
{
  virtual ~IScriptCall() = default;
  // `ok` false: the operation failed; otherwise `result` is its answer.
  virtual void done(bool ok, bool result) = 0;
};

// Stores 1 or 0 for a successful answer and 2 for a failure, then sets its
// event; the creator waits on the event and reads the result.
class SyncScriptCall final : public IScriptCall
{
public:
  void done(bool ok, bool result) override
  {
    value.store(ok ? (result ? 1 : 0) : 2, std::memory_order_relaxed);
    event.set();
  }
  // Waits without a limit unless `ms` is given; -1 when nothing came in time.
  int wait(uint32_t ms = OV_WAIT_INFINITE) const { return event.wait(ms) ? value.load(std::memory_order_relaxed) : -1; }

private:
  std::atomic<int> value{2};
  OvEvent event;
};
