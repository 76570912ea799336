// The async runtime: Futures, tasks that run async functions as
// generators, and the queues through which settling, resuming and work
// from other threads reach the VM's thread.
//
// One runtime serves a shared state through its runtime slot. Nothing is
// run where it is caused: settle records and posted callbacks wait in
// queues until the host calls process_pending on the VM's thread. Values
// that wait in records are held through the shared state's reference
// table, so the collector sees them.
//
// A shared state without a runtime refuses everything: async calls,
// Future creation and posts fail, processing does nothing.
#pragma once

#include "sqobject.h"

typedef SQObject HSQOBJECT;
class SQGenerator;

namespace sqasync
{

// Called on the VM's thread with the context it was posted with.
typedef void (*PostedFunc)(void *ctx);

// Binds a runtime with its Future class to the VM's shared state; false
// when one is bound already. The host that binds one also ends it with
// destroy_runtime before the shared state goes.
bool bind_runtime(HSQUIRRELVM v);
// Closes the runtime: posted callbacks still run, waiting settlements are
// dropped, unhandled rejections are reported; then the slot is empty.
void destroy_runtime(SQSharedState *ss);

// A pending Future; *out holds one reference for the caller (sq_release).
SQRESULT future_create(HSQUIRRELVM v, HSQOBJECT *out);
// Resolves a pending Future made by future_create; settled ones stay as
// they are (0).
SQRESULT future_resolve(HSQUIRRELVM v, const HSQOBJECT *future, const HSQOBJECT *value);
// Settles a Future (resolved, or rejected with the error trace that
// travels with the error) and passes the outcome on to the tasks that
// await it, iteratively.
void settle_future(HSQUIRRELVM v, const SQObject &future, const SQObject &value, bool rejected,
  const SQObjectPtr &trace);

// Any thread. -1 when the shared state has no open runtime.
SQRESULT post_from_any_thread(HSQUIRRELVM v, PostedFunc fn, void *ctx);
// VM thread: runs at most `maxcount` queued records; returns how many ran.
SQInteger process_pending(HSQUIRRELVM v, SQInteger maxcount);
// Stops settling and resuming; posts and processing go on.
void begin_shutdown(HSQUIRRELVM v);

// The interpreter's call of an async function whose generator is `gen`:
// `dest` receives the task's Future. The task starts at the next
// processing call.
SQRESULT start_async_call(HSQUIRRELVM v, SQGenerator *gen, SQObjectPtr &dest);

} // namespace sqasync
