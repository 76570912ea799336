// The workers of the launcher's script modules: a named thread that holds
// the script's callback and reports back through the script-callback queue,
// unless its own stop event or the script shutdown event is set by then.
// The launcher's worker-thread list owns, starts and deletes each worker.
#pragma once

#include "script_cb.h"
#include "script_host.h"

#include <util/kvl_log.h>

#include <memory>
#include <utility>

// A holder of the callback argument at `idx`; empty for null. Main thread.
SqClosureHolderPtr hold_script_callback(HSQUIRRELVM v, SQInteger idx);

class ScriptWorker : public OvBetterThread
{
public:
  ScriptWorker(const char *name, SqClosureHolderPtr cb) : OvBetterThread(name), callback(std::move(cb)) {}

protected:
  bool stopped() const { return stopEvent.isSet() || script_shutdown_event().isSet(); }
  // Posts one record of type R with the callback and `values`; nothing
  // once stopped. A worker reports once: the record takes the callback.
  template <class R, class... V>
  void report(V &&...values)
  {
    if (stopped())
      return;
    if (!callback)
    {
      logwarn("Trying to call NULL script callback!");
      return;
    }
    ScriptCbBase::post(std::make_unique<R>(std::move(callback), std::forward<V>(values)...));
  }
  // For the destructors of subclasses whose body reads their own members.
  void stopAndWait()
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }

private:
  SqClosureHolderPtr callback;
};
