// Parking a generator's frame at a yield and continuing it at a resume.
#include "sqclosure.h"
#include "sqstate.h"

// Moves the frame from the VM's stack into this generator, where Resume later picks it up. It
// leaves v->_current_frame in place.
bool SQGenerator::Yield(SQVM *v, SQInteger target)
{
  if (_state == eSuspended)
    return v->RaiseError("internal vm error, yielding suspended generator");
  if (_state == eDead)
    return v->RaiseError("internal vm error, yielding a dead generator");

  SQInteger base = v->_stackbase;
  SQInteger size = v->_top - base;
  _stack.resize(size);
  // A parked generator must not keep its receiver alive.
  const SQObjectPtr &self = v->_stack[base];
  // The weak reference keeps the receiver's flags, so Resume gives back the same handle. If the
  // receiver dies while parked, it comes back as null.
  if (ISREFCOUNTED(sq_type(self)))
    _stack[0] = _refcounted(self)->GetWeakRef(_sharedstate->_alloc_ctx, sq_type(self), self._flags);
  else
    _stack[0] = self;
  for (SQInteger i = 1; i < size; i++)
    _stack[i] = v->_stack[base + i];
  // Cleared only after the whole copy, so every value but the receiver stays owned throughout.
  for (SQInteger i = 0; i < size; i++)
    v->_stack[base + i].Null();

  _ci = *v->_current_frame;
  _ci._generator = nullptr;
  _resume_target = target;
  // The frame's traps are the last _trap_count entries of _traps. They are stored relative to the
  // base: _stacksize 47 at base 40 is parked as 7, and a resume at base 100 makes it 107.
  for (SQInt32 i = 0; i < _ci._trap_count; i++)
  {
    SQVM::ExceptionTrap &t = v->_traps.back();
    t._stacksize -= base;
    t._base -= base;
    _etraps.push_back(t);
    v->_traps.pop_back();
  }
  _state = eSuspended;
  return true;
}

bool SQGenerator::Resume(SQVM *v, SQObjectPtr &dest)
{
  // Taken before entering the frame: the stack may move.
  SQInteger target = &dest - &v->_stack._vals[v->_stackbase];
  if (_state == eSuspended && (target < 0 || target > 255))
    sq_report_assert(__FILE__, __LINE__, "SQGenerator::Resume", "target>=0 && target<=255");
  return Resume(v, target);
}

bool SQGenerator::Resume(SQVM *v, SQInteger target)
{
  if (_state == eDead)
    return v->RaiseError("resuming dead generator");
  if (_state == eRunning)
    return v->RaiseError("resuming active generator");

  SQInteger size = SQInteger(_stack.size());
  SQInteger newbase = v->_top;
  // Nothing parked has been touched yet, so after a failure the generator is still suspended with
  // its frame whole.
  if (!v->EnterFrame(newbase, newbase + size, false))
    return false;
  SQVM::CallFrame *ci = v->_current_frame;
  ci->_ip = _ci._ip;
  ci->_literals = _ci._literals;
  ci->_closure = _ci._closure;
  ci->_trap_count = _ci._trap_count;
  ci->_call_count = _ci._call_count;
  ci->_generator = this;
  ci->_target = SQInt32(target);

  // Parked newest first: restored oldest first.
  for (SQInteger i = SQInteger(_etraps.size()) - 1; i >= 0; i--)
  {
    SQVM::ExceptionTrap &t = _etraps[i];
    t._stacksize += newbase;
    t._base += newbase;
    v->_traps.push_back(t);
  }
  // Emptied so that the next Yield does not append to traps already restored.
  _etraps.resize(0);

  if (size > 0)
  {
    SQObjectPtr &self = _stack[0];
    // The stack slot takes its own reference before the weak one is dropped. A receiver that was
    // itself a weak reference was wrapped once more by Yield, so one unwrapping restores it.
    v->_stack[newbase] = sq_type(self) == OT_WEAKREF ? SQObjectPtr(_weakref(self)->_obj) : self;
    self.Null();
  }
  for (SQInteger i = 1; i < size; i++)
    v->_stack[newbase + i].MoveAssign(_stack[i]);

  _state = eRunning;
  if (v->_debug_hook_on)
    v->CallDebugHook('c');
  return true;
}
