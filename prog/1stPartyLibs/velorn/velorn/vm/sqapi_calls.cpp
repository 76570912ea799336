// Calls from native code, tail calls, and suspending and waking VMs.
#include "sqapiutil.h"
#include "sqrepeatedcall.h"

#include <string.h>

namespace
{
// Pushes `res` by moving it, as a 16-byte copy and a 16-byte clear: the
// slot above the top is another place than `res` and, as every slot there,
// normally empty.
__attribute__((always_inline)) inline void move_to_top(HSQUIRRELVM v, SQObjectPtr &res)
{
  static_assert(OT_NULL == 0 && sizeof(SQObject) == 16);
  v->AssertPushRoom();
  SQObjectPtr &slot = v->_stack._vals[v->_top++];
  SQObject old = slot;
  memcpy(static_cast<void *>(&slot), &res, sizeof(SQObject));
  memset(static_cast<void *>(&res), 0, sizeof(SQObject));
  __Release(old._type, old._unVal);
}

// Pops the arguments and pushes the result (or drops it) after a call that
// succeeded; a suspended VM keeps its frames, the arguments' slots among them.
inline SQRESULT finish_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQObjectPtr &res)
{
  if (!v->_suspended)
    v->Pop(params);
  if (retval)
    move_to_top(v, res);
  else
    res.Null();
  return SQ_OK;
}

// A plain script closure (no argument filled, collected or checked, no
// environment) runs in a root frame that borrows it from its stack slot,
// which stays below the frame for the whole call. Leaving the frame clears
// the arguments with its registers, so none are popped after it. A result
// goes straight to the frame's first slot, the receiver's, which the frame
// exit then leaves as the new top. A frame that stays, in a suspended VM,
// keeps its arguments, as every call does, hands its result on as a root
// frame does, and owns its closure, since the host may drop the slot
// meanwhile.
SQRESULT call_held_closure(HSQUIRRELVM v, SQObjectPtr &callee, SQInteger params, SQBool retval, SQBool raiseerror)
{
  SQInteger root = v->_frame_count - 1;
  SQVM::CallFrame *ci = v->_current_frame;
  if (retval)
  {
    ci->_prev_top = ci->_prev_base + 1;
    ci->_target = ci->_prev_base;
  }
  else
    ci->_prev_top = ci->_prev_base;
  if (!v->Execute<false>(callee, params, v->_stackbase, v->_temp_reg, raiseerror, SQVM::ET_CONTINUE))
  {
    // The receiver's slot is still there, with the receiver.
    if (retval)
      v->Pop();
    return SQ_ERROR;
  }
  if (v->_suspended) [[unlikely]]
  {
    SQVM::CallFrame &frame = v->_frames[root];
    frame._prev_top = frame._prev_base + SQInt32(params);
    frame._target = -1;
    SQVM::OwnClosure(frame);
    if (retval)
      move_to_top(v, v->_temp_reg);
  }
  // Without a result slot the value came out through the scratch register.
  if (!retval)
    v->_temp_reg.Null();
  return SQ_OK;
}
} // namespace

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
  SQInteger base = v->_top - params;
  bool fits = params >= 0 && base > v->_stackbase;
  KVL_ASSERTF(fits, "sq_call: params exceed stack");
  if (!fits)
    return SQ_ERROR;
  // The callable stays on the stack, which keeps it alive; the VM reads the
  // slot before the stack can move.
  SQObjectPtr &callee = v->_stack._vals[base - 1];
  if (sq_type(callee) == OT_CLOSURE)
  {
    SQClosure *c = _closure(callee);
    if (params == c->_plain_nargs && !c->_env && !v->_debug_hook_on &&
        v->_native_call_depth < SQ_MAX_NATIVE_CALL_DEPTH && sq_enter_held_root_frame(v, c, base))
      return call_held_closure(v, callee, params, retval, raiseerror);
    // Straight to the interpreter, which leaves the result in its scratch
    // register when handed that for it: the value then moves to the stack
    // without a copy.
    if (!v->Execute(callee, params, base, v->_temp_reg, raiseerror))
    {
      v->Pop(params);
      return SQ_ERROR;
    }
    return finish_call(v, params, retval, v->_temp_reg);
  }
  SQObjectPtr res;
  if (!v->Call(callee, params, base, res, raiseerror))
  {
    v->Pop(params);
    return SQ_ERROR;
  }
  return finish_call(v, params, retval, res);
}

SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger params)
{
  SQObjectPtr &callee = v->_stack[v->_top - params - 1];
  if (sq_type(callee) != OT_CLOSURE)
  {
    v->RaiseError("only closure can be tail called");
    return SQ_ERROR;
  }
  if (_closure(callee)->_function->IsGenerator())
  {
    v->RaiseError("generators cannot be tail called");
    return SQ_ERROR;
  }
  SQObjectPtr closure = callee;
  if (!v->TailCallFromNative(closure, v->_top - params - v->_stackbase, params))
    return SQ_ERROR;
  return SQ_TAILCALL_FLAG;
}

SQRESULT sq_suspendvm(HSQUIRRELVM v)
{
  enum
  {
    // The interpreter's entry and the native that asks to suspend.
    SUSPENDABLE_DEPTH = 2
  };
  if (v->_suspended)
  {
    v->RaiseError("cannot suspend an already suspended vm");
    return SQ_ERROR;
  }
  if (sq_type(v->_sharedstate->_root_vm) == OT_THREAD && _thread(v->_sharedstate->_root_vm) == v)
  {
    v->RaiseError("cannot suspend the root vm");
    return SQ_ERROR;
  }
  if (v->_native_call_depth != SUSPENDABLE_DEPTH)
  {
    v->RaiseError("cannot suspend through native calls/metamethods");
    return SQ_ERROR;
  }
  return SQ_SUSPEND_FLAG;
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror)
{
  if (!v->_suspended)
  {
    v->RaiseError("cannot resume a vm that is not running any code");
    return SQ_ERROR;
  }
  SQInteger target = v->_suspended_target;
  if (wakeupret)
  {
    if (target != -1)
      v->_stack[v->_stackbase + target] = v->_stack[v->_top - 1];
    v->Pop();
  }
  else if (target != -1)
    v->_stack[v->_stackbase + target].Null();
  SQObjectPtr none, res;
  if (!v->Execute(none, -1, -1, res, raiseerror, throwerror ? SQVM::ET_RESUME_VM_THROW : SQVM::ET_RESUME_VM))
    return SQ_ERROR;
  if (retval)
    v->Push(res);
  return SQ_OK;
}
