// Errors, hooks, the print functions, call-frame inspection, the watchdog
// and the compilation options.
#include "sqapiutil.h"
#include "sqclosure.h"

// The throw functions leave the error with the VM and return SQ_ERROR, which the native then
// returns in turn. The last error, the error handler and the hooks belong to one VM, while the
// print functions, the compiler error handler, the watchdog timeout and the compilation options
// sit in the shared state and so change for each VM that shares it. Frame inspection counts levels
// from the newest frame down.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err)
{
  v->_last_error = SQObjectPtr::FromString(v->_sharedstate, err);
  return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v)
{
  v->_last_error = v->_stack[v->_top - 1];
  v->Pop();
  return SQ_ERROR;
}

SQRESULT sq_throwparamtypeerror(HSQUIRRELVM v, SQInteger nparam, SQInteger typemask, SQObjectType type,
  const SQChar *funcname)
{
  v->RaiseParamTypeError(nparam, typemask, type, funcname);
  return SQ_ERROR;
}

void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_last_error); }

void sq_reseterror(HSQUIRRELVM v) { v->_last_error.Null(); }

namespace
{
bool is_hook_value(const SQObject &o)
{
  // Null is accepted too, as it is how a script handler or hook is switched off.
  return sq_type(o) == OT_NULL || sq_type(o) == OT_CLOSURE || sq_type(o) == OT_NATIVECLOSURE;
}
} // namespace

void sq_seterrorhandler(HSQUIRRELVM v)
{
  SQObjectPtr &o = v->_stack[v->_top - 1];
  // A value of another type stays on the stack and the old handler stays in force; only an
  // accepted value is popped.
  if (!is_hook_value(o))
    return;
  v->_error_handler = o;
  v->Pop();
}

void sq_setdebughook(HSQUIRRELVM v)
{
  SQObjectPtr &o = v->_stack[v->_top - 1];
  if (!is_hook_value(o))
    return;
  // Script hook and native hook exclude each other: setting one clears the other. The type of o is
  // read before the pop, since o refers to the slot being popped.
  v->_debug_hook_closure = o;
  v->_debug_hook_native = nullptr;
  v->_debug_hook_on = sq_type(o) != OT_NULL;
  v->Pop();
}

void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook)
{
  v->_debug_hook_native = hook;
  v->_debug_hook_closure.Null();
  v->_debug_hook_on = hook != nullptr;
}

SQDEBUGHOOK sq_getnativedebughook(HSQUIRRELVM v) { return v->_debug_hook_native; }

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc)
{
  v->_sharedstate->_print_func = printfunc;
  v->_sharedstate->_error_func = errfunc;
}

SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->_sharedstate->_print_func; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->_sharedstate->_error_func; }

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->_sharedstate->_compiler_error_handler = f; }
SQCOMPILERERROR sq_getcompilererrorhandler(HSQUIRRELVM v) { return v->_sharedstate->_compiler_error_handler; }

SQRESULT sq_getcallee(HSQUIRRELVM v)
{
  // The newest frame is the running native's own, so its caller sits at _frame_count - 2: with 3
  // frames, index 1.
  if (v->_frame_count < 2)
  {
    v->RaiseError("no closure in the calls stack");
    return SQ_ERROR;
  }
  v->Push(v->_frames[v->_frame_count - 2]._closure);
  return SQ_OK;
}

const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx)
{
  SQUnsignedInteger nframes = SQUnsignedInteger(v->_frame_count);
  if (level >= nframes)
    return nullptr;
  SQInteger stackbase = v->_stackbase;
  // _prev_base is a distance, not a slot, so older bases are found by subtracting: with a current
  // base of 20 and 6 in the newest frame, level 1 starts at slot 14.
  for (SQUnsignedInteger i = 0; i < level; i++)
    stackbase -= v->_frames[nframes - 1 - i]._prev_base;
  const SQVM::CallFrame &ci = v->_frames[nframes - 1 - level];
  if (sq_type(ci._closure) != OT_CLOSURE)
    return nullptr;
  SQClosure *c = _closure(ci._closure);
  SQFunctionProto *func = c->_function;
  // Indices run over the closure's outer values first and its locals after them: with 2 outers,
  // idx 3 asks for local 1.
  if (idx < SQUnsignedInteger(func->_noutervalues))
  {
    const SQObjectPtr &outer = c->_outervalues[idx];
    v->Push(sq_type(outer) == OT_OUTER ? *_outer(outer)->_valptr : outer);
    const SQObjectPtr &name = func->_outervalues[idx]._name;
    return sq_type(name) == OT_STRING ? _stringval(name) : "";
  }
  idx -= SQUnsignedInteger(func->_noutervalues);
  // The frame's instruction pointer is already past its current instruction.
  SQInteger nop = ci._ip ? SQInteger(ci._ip - func->Instructions()) - 1 : 0;
  return func->GetLocal(v, stackbase, SQInteger(idx), nop);
}

SQWATCHDOGHOOK sq_set_watchdog_hook(HSQUIRRELVM v, SQWATCHDOGHOOK hook)
{
  SQWATCHDOGHOOK previous = v->_watchdog_hook;
  v->_watchdog_hook = hook;
  return previous;
}

SQInt32 sq_set_watchdog_timeout_msec(HSQUIRRELVM v, SQInt32 timeout)
{
  SQInt32 previous = v->_sharedstate->_watchdog_timeout_msec;
  // A negative timeout is stored as 0. The kick comes after the store, so the hook runs with the
  // new timeout in place.
  v->_sharedstate->_watchdog_timeout_msec = timeout < 0 ? 0 : timeout;
  sq_kick_watchdog(v);
  return previous;
}

void sq_kick_watchdog(HSQUIRRELVM v)
{
  if (v->_watchdog_hook)
    v->_watchdog_hook(v, 1);
}

void sq_setcompilationoptions(HSQUIRRELVM v, SQUnsignedInteger options)
{
  v->_sharedstate->_compilation_options = options;
}

SQBool sq_checkcompilationoption(HSQUIRRELVM v, SQUnsignedInteger option)
{
  return (v->_sharedstate->_compilation_options & option) != 0 ? SQTrue : SQFalse;
}
