// The thread delegate: starting a thread's function, waking it up with a
// value or an error, and its state.
#include "sqbaselib_shared.h"

SQInteger sqbl_thread_getstackinfos(HSQUIRRELVM v);

namespace
{
bool get_thread(HSQUIRRELVM v, HSQUIRRELVM &t)
{
  if (sq_type(sqbl_arg(v, 1)) != OT_THREAD)
    return v->RaiseError("wrong parameter");
  t = _thread(sqbl_arg(v, 1));
  return true;
}

// The thread's error becomes the caller's.
SQInteger pass_error(HSQUIRRELVM v, HSQUIRRELVM t)
{
  v->_last_error = t->_last_error;
  return SQ_ERROR;
}

// The value on top of the thread goes to the caller.
SQInteger take_result(HSQUIRRELVM v, HSQUIRRELVM t)
{
  SQObjectPtr res = t->_stack[t->_top - 1];
  t->Pop();
  return sqbl_push(v, res);
}

// Calls the function below the arguments on top of the thread. A suspended
// thread's suspension waits under the call, which runs to its end: it looks
// like a thread that runs, and a suspend in it fails as one through a
// native call would, since the thread has one suspension only.
SQRESULT call_over_suspension(HSQUIRRELVM t, SQInteger params)
{
  if (!t->_suspended)
    return sq_call(t, params, SQTrue, SQTrue);
  SQInteger root = t->_suspended_root, target = t->_suspended_target, traps = t->_suspended_traps;
  t->_suspended = 0;
  t->_native_call_depth++;
  SQRESULT r = sq_call(t, params, SQTrue, SQTrue);
  t->_native_call_depth--;
  t->_suspended = 1;
  t->_suspended_root = root;
  t->_suspended_target = target;
  t->_suspended_traps = traps;
  return r;
}

SQInteger thread_call(HSQUIRRELVM v)
{
  HSQUIRRELVM t = nullptr;
  if (!get_thread(v, t))
    return SQ_ERROR;
  SQInteger nargs = sqbl_nargs(v) - 1;
  if ((sq_reservestack(t, nargs + 3)) < 0)
    return pass_error(v, t);
  bool suspended_before = t->_suspended != 0;
  // The thread's function lies at the bottom of its stack; whatever a
  // suspended call left above it is not called.
  t->Push(SQObjectPtr(t->_stack[0]));
  t->Push(t->_root_table);
  for (SQInteger i = 2; i <= nargs + 1; i++)
    t->Push(sqbl_arg(v, i));
  SQRESULT r = call_over_suspension(t, nargs + 1);
  if (r < 0)
  {
    t->Pop();
    return pass_error(v, t);
  }
  SQInteger n = take_result(v, t);
  // A suspended first call keeps the copy as its frame's callee.
  if (!t->_suspended || suspended_before)
    t->Pop();
  return n;
}

bool check_suspended(HSQUIRRELVM v, HSQUIRRELVM t)
{
  switch (sq_getvmstate(t))
  {
    case SQ_VMSTATE_IDLE: return v->RaiseError("cannot wakeup a idle thread");
    case SQ_VMSTATE_RUNNING: return v->RaiseError("cannot wakeup a running thread");
    default: return true;
  }
}

// After the wake-up: a finished thread keeps only its function.
SQInteger finish_wakeup(HSQUIRRELVM v, HSQUIRRELVM t)
{
  SQInteger n = take_result(v, t);
  if (sq_getvmstate(t) == SQ_VMSTATE_IDLE)
    sq_settop(t, 1);
  return n;
}

SQInteger thread_wakeup(HSQUIRRELVM v)
{
  HSQUIRRELVM t = nullptr;
  if (!get_thread(v, t) || !check_suspended(v, t))
    return SQ_ERROR;
  bool wakeupret = sqbl_nargs(v) > 1;
  if (wakeupret)
    t->Push(sqbl_arg(v, 2));
  if ((sq_wakeupvm(t, wakeupret, SQTrue, SQTrue, SQFalse)) < 0)
  {
    sq_settop(t, 1);
    return pass_error(v, t);
  }
  return finish_wakeup(v, t);
}

SQInteger thread_wakeupthrow(HSQUIRRELVM v)
{
  HSQUIRRELVM t = nullptr;
  if (!get_thread(v, t) || !check_suspended(v, t))
    return SQ_ERROR;
  bool propagate = sqbl_nargs(v) < 3 || _integer(sqbl_arg(v, 3));
  t->_last_error = sqbl_arg(v, 2);
  if ((sq_wakeupvm(t, SQFalse, SQTrue, SQTrue, SQTrue)) < 0)
  {
    sq_settop(t, 1);
    return propagate ? pass_error(v, t) : 0;
  }
  return finish_wakeup(v, t);
}

SQInteger thread_getstatus(HSQUIRRELVM v)
{
  HSQUIRRELVM t = nullptr;
  if (!get_thread(v, t))
    return SQ_ERROR;
  switch (sq_getvmstate(t))
  {
    case SQ_VMSTATE_IDLE: sq_pushstring(v, "idle", -1); return 1;
    case SQ_VMSTATE_RUNNING: sq_pushstring(v, "running", -1); return 1;
    case SQ_VMSTATE_SUSPENDED: sq_pushstring(v, "suspended", -1); return 1;
    default: return sq_throwerror(v, "internal VM error");
  }
}
} // namespace

const SQRegBuiltinMethod sqbaselib_thread_methods[] = {
  {"call", thread_call, -1, "v", nullptr, 0, 0},
  {"wakeup", thread_wakeup, -1, "v", nullptr, 0, 0},
  {"wakeupthrow", thread_wakeupthrow, -2, "v.b", nullptr, 0, 0},
  {"getstatus", thread_getstatus, 1, "v", nullptr, 0, 1},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"getstackinfos", sqbl_thread_getstackinfos, 2, "vn", nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
