// The delegates of functions, generators, classes, instances, weak
// references and user data: calls with an explicit environment, bound
// environments and class reflection.
#include "sqbaselib_shared.h"

#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqtable.h"
#include "sqvalueops.h"

namespace
{
// Calls `this` with the values from argument 2 on (the environment first).
SQInteger call_with_stack_args(HSQUIRRELVM v, SQBool raiseerror)
{
  // The callable is copied out of its slot, because the call can grow the VM's stack and a
  // reference into it would then dangle.
  SQObjectPtr fn = sqbl_arg(v, 1), res;
  // The environment counts as a parameter. For f.call(env, 1, 2) there are 4 arguments with
  // `this`, so nparams is 3 and the call's window starts at env, one slot above _stackbase.
  SQInteger nparams = sqbl_nargs(v) - 1;
  if (!v->Call(fn, nparams, v->_stackbase + 1, res, raiseerror))
    return SQ_ERROR;
  return sqbl_push(v, res);
}

// A script function that is no generator replaces the native's frame, so
// `call` adds no native level to the call stack.
SQInteger function_call(HSQUIRRELVM v)
{
  const SQObjectPtr &fn = sqbl_arg(v, 1);
  // Native closures and generator functions take the ordinary nested call at the end.
  if (sq_type(fn) == OT_CLOSURE && !_closure(fn)->_function->IsGenerator())
  {
    SQInteger nparams = sqbl_nargs(v) - 1;
    // The tail call expects the function with its parameters right above it, so both are pushed
    // again on top: f.call(env, 1) pushes slot 1, then slots 2 and 3.
    sq_push(v, 1);
    for (SQInteger i = 2; i <= nparams + 1; i++)
      sq_push(v, i);
    // The result has to be returned as it is, since it tells the VM to run the prepared call in
    // place of this frame.
    return sq_tailcall(v, nparams);
  }
  return call_with_stack_args(v, SQTrue);
}

// With SQFalse the VM does not invoke its error handler. A failure still comes back as SQ_ERROR,
// so the script sees the exception.
SQInteger function_pcall(HSQUIRRELVM v) { return call_with_stack_args(v, SQFalse); }
SQInteger class_call(HSQUIRRELVM v) { return call_with_stack_args(v, SQTrue); }

// Calls `this` with the environment and arguments taken from an array.
SQInteger call_with_array(HSQUIRRELVM v, SQBool raiseerror)
{
  SQObjectPtr fn = sqbl_arg(v, 1), args = sqbl_arg(v, 2), res;
  // An empty array calls without an environment, as `call` without arguments
  // does, and fails with the VM's parameter-count error.
  SQInteger n = _array(args)->Size();
  // The array's length is up to the script, so room is reserved before the pushes. A failure here
  // leaves nothing on the stack to undo.
  if ((sq_reservestack(v, n)) < 0)
    return SQ_ERROR;
  for (SQInteger i = 0; i < n; i++)
    v->Push(_array(args)->_values[i]);
  // The parameters are the n slots just pushed. They are copies, so the callee may change the
  // array without affecting its own arguments.
  bool ok = v->Call(fn, n, v->_top - n, res, raiseerror);
  // The pushed values are dropped before the outcome is tested, so that success and failure leave
  // the same stack.
  v->Pop(n);
  if (!ok)
    return SQ_ERROR;
  return sqbl_push(v, res);
}

SQInteger function_acall(HSQUIRRELVM v) { return call_with_array(v, SQTrue); }
SQInteger function_pacall(HSQUIRRELVM v) { return call_with_array(v, SQFalse); }

SQInteger function_bindenv(HSQUIRRELVM v)
{
  sq_push(v, 1);
  sq_push(v, 2);
  // sq_bindenv takes the environment from the top and leaves a bound copy of the function there,
  // which becomes the result. The original function keeps its own environment.
  if ((sq_bindenv(v, -2)) < 0)
    return SQ_ERROR;
  return 1;
}

SQInteger generator_getstatus(HSQUIRRELVM v)
{
  // Indexed by the generator's state, so the order has to follow the values of SQGeneratorState.
  static const SQChar *const names[] = {"running", "suspended", "dead"};
  SQGeneratorState s = _generator(sqbl_arg(v, 1))->_state;
  return sqbl_push(v, SQObjectPtr(SQString::Create(_ss(v), names[s])));
}

SQInteger class_instance(HSQUIRRELVM v)
{
  // This makes an instance without running the constructor; calling the class is what runs it.
  SQInstance *inst = _class(sqbl_arg(v, 1))->CreateInstance(v);
  if (!inst)
    return SQ_ERROR;
  return sqbl_push(v, SQObjectPtr(inst));
}

SQInteger class_getbase(HSQUIRRELVM v)
{
  SQClass *base = _class(sqbl_arg(v, 1))->_base;
  return base ? sqbl_push(v, SQObjectPtr(base)) : 0;
}

SQInteger class_newmember(HSQUIRRELVM v)
{
  // The static flag is optional, so the argument count is tested before slot 4 is read.
  bool bstatic = sqbl_nargs(v) > 3 && !IsFalse(sqbl_arg(v, 4));
  if (!v->NewSlot(sqbl_arg(v, 1), sqbl_arg(v, 2), sqbl_arg(v, 3), bstatic))
    return SQ_ERROR;
  // Handing back the class lets calls be chained.
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger metamethod_of(HSQUIRRELVM v, SQClass *cls)
{
  // A name that is no metamethod raises an error; a known name returns whatever the class holds in
  // that slot.
  SQInteger idx = _ss(v)->GetMetaMethodIdxByName(sqbl_arg(v, 2));
  if (idx < 0)
    return sq_throwerror(v, "Unknown metamethod");
  return sqbl_push(v, cls->_metamethods[idx]);
}

SQInteger class_getmetamethod(HSQUIRRELVM v) { return metamethod_of(v, _class(sqbl_arg(v, 1))); }
SQInteger instance_getmetamethod(HSQUIRRELVM v) { return metamethod_of(v, _instance(sqbl_arg(v, 1))->_class); }

SQInteger class_lock(HSQUIRRELVM v)
{
  SQClass *cls = _class(sqbl_arg(v, 1));
  // A class that is already locked skips Lock and is returned, so the method may be called
  // repeatedly.
  if (!cls->IsLocked() && !cls->Lock(v))
    return SQ_ERROR;
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger instance_getclass(HSQUIRRELVM v) { return sqbl_push(v, SQObjectPtr(_instance(sqbl_arg(v, 1))->_class)); }

SQInteger weakref_constructor(HSQUIRRELVM v)
{
  // Slot 1 is `this`, so the target is argument 2. sq_weakref pushes its result, which the return
  // value 1 hands to the script.
  sq_weakref(v, 2);
  return 1;
}

SQInteger weakref_ref(HSQUIRRELVM v) { return (sq_getweakrefval(v, 1) >= 0) ? 1 : SQ_ERROR; }

// The null name marks the end of a table, so each table below has to close with this entry.
const SQRegBuiltinMethod end_of_table = {nullptr, nullptr, 0, nullptr, nullptr, 0, 0};
} // namespace

// The third field counts parameters with `this`, negative for a minimum; the fourth gives a type
// per parameter. The functions rely on both: call_with_array reads argument 2 as an array
// unchecked, which holds only because "ca" and "ya" demand one. Loosening an entry therefore needs
// a check in its function.
const SQRegBuiltinMethod sqbaselib_function_methods[] = {
  {"call", function_call, -1, "c", nullptr, 0, 0},
  {"pcall", function_pcall, -1, "c", nullptr, 0, 0},
  {"acall", function_acall, 2, "ca", nullptr, 0, 0},
  {"pacall", function_pacall, 2, "ca", nullptr, 0, 0},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"bindenv", function_bindenv, 2, "c x|y|t", nullptr, 0, 1},
  {"getfuncinfos", sqbl_getfuncinfos, 1, "c", nullptr, 0, 1},
  {"getarity", sqbl_getarity, 1, "c", nullptr, 0, 1},
  {"getfreevar", sqbl_getfreevar, 2, "ci", nullptr, 0, 1},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  end_of_table,
};

const SQRegBuiltinMethod sqbaselib_generator_methods[] = {
  {"getstatus", generator_getstatus, 1, "g", nullptr, 0, 1},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  end_of_table,
};

// For newmember, -3 asks for at least the class, a key and a value, leaving the static flag
// optional. pcall, acall and pacall are the same functions that the function table uses.
const SQRegBuiltinMethod sqbaselib_class_methods[] = {
  {"rawget", sqbl_rawget, 2, "y", nullptr, 1, 0},
  {"rawset", sqbl_rawset, 3, "y", nullptr, 0, 0},
  {"rawin", sqbl_rawin, 2, "y", nullptr, 1, 0},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"instance", class_instance, 1, "y", nullptr, 0, 1},
  {"getbase", class_getbase, 1, "y", nullptr, 1, 0},
  {"newmember", class_newmember, -3, "y", nullptr, 0, 0},
  {"getfuncinfos", sqbl_getfuncinfos, 1, "y", nullptr, 0, 1},
  {"getarity", sqbl_getarity, 1, "y", nullptr, 0, 1},
  {"call", class_call, -1, "y", nullptr, 0, 0},
  {"pcall", function_pcall, -1, "y", nullptr, 0, 0},
  {"acall", function_acall, 2, "ya", nullptr, 0, 0},
  {"pacall", function_pacall, 2, "ya", nullptr, 0, 0},
  {"__update", sqbl_update, -2, "t|yt|y|x", nullptr, 0, 0},
  {"__merge", sqbl_merge, -2, "t|yt|y|x", nullptr, 1, 0},
  {"getmetamethod", class_getmetamethod, 2, "ys", nullptr, 0, 1},
  {"hasindex", sqbl_hasindex, 2, "y.", nullptr, 1, 0},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 0},
  {"is_frozen", sqbl_is_frozen, 1, ".", nullptr, 0, 1},
  {"lock", class_lock, 1, "y", nullptr, 0, 0},
  end_of_table,
};

// The "x" masks let instance_getclass and instance_getmetamethod read `this` as an instance
// without testing it.
const SQRegBuiltinMethod sqbaselib_instance_methods[] = {
  {"getclass", instance_getclass, 1, "x", nullptr, 1, 0},
  {"rawget", sqbl_rawget, 2, "x", nullptr, 1, 0},
  {"rawset", sqbl_rawset, 3, "x", nullptr, 0, 0},
  {"rawin", sqbl_rawin, 2, "x", nullptr, 1, 0},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"getfuncinfos", sqbl_getfuncinfos, 1, "x", nullptr, 0, 1},
  {"getarity", sqbl_getarity, 1, "x", nullptr, 0, 1},
  {"getmetamethod", instance_getmetamethod, 2, "xs", nullptr, 0, 1},
  {"hasindex", sqbl_hasindex, 2, "x.", nullptr, 1, 0},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  {"is_frozen", sqbl_is_frozen, 1, ".", nullptr, 0, 1},
  {"swap", sqbl_swap, 3, "x..", nullptr, 0, 0},
  end_of_table,
};

const SQRegBuiltinMethod sqbaselib_weakref_methods[] = {
  {"constructor", weakref_constructor, 2, nullptr, nullptr, 0, 0},
  {"ref", weakref_ref, 1, "r", nullptr, 0, 1},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  end_of_table,
};

const SQRegBuiltinMethod sqbaselib_userdata_methods[] = {
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 0},
  {"is_frozen", sqbl_is_frozen, 1, ".", nullptr, 0, 1},
  end_of_table,
};
