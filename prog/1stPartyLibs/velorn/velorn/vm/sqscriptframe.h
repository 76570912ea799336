// Opening the frame of a script closure whose arguments are in place, for
// the interpreter's calls and for native code that calls into scripts.
#pragma once

#include "sqclosure.h"
#include "sqvm.h"

// The frame record's closure: records above the current one hold none, so
// this takes one reference and releases nothing.
__attribute__((always_inline)) inline void hold_closure(SQObjectPtr &slot, SQClosure *c)
{
  SQObject o;
  o._type = OT_CLOSURE;
  o._flags = 0;
  o._unVal.raw = 0;
  o._unVal.pClosure = c;
  slot.Assign(o);
}

// Opens the frame of a script closure whose arguments are in place; the
// frame record holds the closure.
inline bool enter_script_frame(SQVM *v, SQClosure *c, SQInteger newbase, SQInt32 target,
  bool tailcall = false)
{
  SQFunctionProto *f = c->_function;
  if (!v->EnterFrame(newbase, newbase + f->_stacksize, tailcall))
    return false;
  SQVM::CallFrame *ci = v->_current_frame;
  hold_closure(ci->_closure, c);
  ci->_literals = f->_literals;
  ci->_ip = f->Instructions();
  ci->_target = target;
  return true;
}

// The root frame of a script closure that native code calls while holding
// the closure itself (in a stack slot below the frame, or a repeated call's
// reference), so that the record borrows it and no reference is taken. The
// caller has done the closure's argument work and runs the frame with
// ET_CONTINUE. False, with nothing changed, when the frame needs more stack
// or frame records, or a fastcall native runs: the general route then does,
// or fails, the same.
__attribute__((always_inline)) inline bool sq_enter_held_root_frame(SQVM *v, SQClosure *c, SQInteger base)
{
  SQFunctionProto *f = c->_function;
  SQInteger newtop = base + f->_stacksize;
  if (!v->HasFrameRoom(newtop, false)) [[unlikely]]
    return false;
  v->EnterFrame(base, newtop, false);
  SQVM::CallFrame *ci = v->_current_frame;
  // Records above the current one hold no closure: nothing to release.
  ci->_closure._type = OT_CLOSURE;
  ci->_closure._flags = 0;
  ci->_closure._unVal.raw = 0;
  ci->_closure._unVal.pClosure = c;
  ci->_closure_borrowed = true;
  ci->_literals = f->_literals;
  ci->_ip = f->Instructions();
  ci->_target = -1;
  return true;
}
