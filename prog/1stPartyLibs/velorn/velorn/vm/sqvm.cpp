// The VM object: its life (construction, initialisation, finalization,
// marking) and the generic call of every callable kind.
#include "sqbaselib.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqnativeclosure.h"
#include "sqstate.h"
#include "sqtable.h"

// Sets up, marks and tears down a script thread, and dispatches calls on callable values. Init
// must size the stack and frame records before a call runs; Finalize empties them and runs again
// from the destructor, so it has to tolerate its own results. Call sends closures to Execute and
// natives to CallNative, and turns classes and instances into further calls on the same value
// stack. TailCallFromNative prepares the frame that Call's native branch then continues.
SQVM::SQVM(SQSharedState *ss) :
  SQCollectable(ss), _stack(ss->_alloc_ctx), _frame_store(ss->_alloc_ctx), _traps(ss->_alloc_ctx)
{}

SQVM::~SQVM() { Finalize(); }

void SQVM::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  this->~SQVM();
  SQ_FREE(ss->_alloc_ctx, this, sizeof(SQVM));
  sq_release_end(ss);
}

#ifndef NDEBUG
void SQVM::AssertPushRoom() const
{
  KVL_ASSERTF(_top < SQInteger(_stack.size()), "push beyond the stack's end: top %d, stack of %d slots", _top,
    SQInteger(_stack.size()));
}
#endif

bool SQVM::Init(SQVM *friendvm, SQInteger stacksize)
{
  // The reserve lets a frame whose top is at stacksize pass HasFrameRoom without growth: 1024
  // requested gives 1536 slots, and 1024 + 512 still fits.
  _stack.resize(stacksize + SQ_STACK_GROWTH_RESERVE);
  _frame_capacity = 4;
  _frame_store.resize(_frame_capacity);
  // A cached pointer into _frame_store's buffer, so it must be set again whenever that vector
  // reallocates.
  _frames = _frame_store._vals;
  _frame_count = 0;
  _current_frame = nullptr;
  _stackbase = 0;
  _top = 0;
  if (!friendvm)
  {
    _root_table = SQTable::Create(_sharedstate, 0);
    if (!sqbaselib_constants_registered(this))
      sqbaselib_register_constants(this);
  }
  else
  {
    _root_table = friendvm->_root_table;
    _error_handler = friendvm->_error_handler;
    _debug_hook_on = friendvm->_debug_hook_on;
    _debug_hook_native = friendvm->_debug_hook_native;
    _debug_hook_closure = friendvm->_debug_hook_closure;
    _line_hook = friendvm->_line_hook;
    _owner_thread_id = friendvm->_owner_thread_id;
    _get_thread_id = friendvm->_get_thread_id;
    _watchdog_hook = friendvm->_watchdog_hook;
  }
  return true;
}

void SQVM::Finalize()
{
  // Runs while the root table, frames and stack are intact; the flag is cleared below, so a second
  // Finalize reports nothing.
  if (_debug_hook_on)
    CallDebugHook('x', 0);
  if (_release_hook)
  {
    // Cleared before the call, so neither a Finalize entered from the hook nor the later one from
    // the destructor calls it twice.
    SQRELEASEHOOK hook = _release_hook;
    _release_hook = nullptr;
    hook(this, _foreign_ptr, 0);
  }
  // Must precede nulling the stack: open outers point into its slots and copy their values when
  // closed.
  if (_open_outers)
    CloseOuters(0);
  _root_table.Null();
  _last_error.Null();
  _last_error_trace.Null();
  _error_handler.Null();
  _debug_hook_on = false;
  _debug_hook_native = nullptr;
  _line_hook = nullptr;
  _debug_hook_closure.Null();
  _get_thread_id = nullptr;
  _watchdog_hook = nullptr;
  _temp_reg.Null();
  // Frame records and traps hold closures and catch classes: a cycle
  // through a VM is only broken once they are gone.
  for (SQInteger i = 0; i < _frame_count; i++)
    if (_frames[i]._closure_borrowed)
      DropBorrowedClosure(_frames[i]);
  // Borrowed closures were blanked in the loop above, because destroying their records would
  // otherwise drop a reference the records never took.
  _frame_store.resize(0);
  _frames = _current_frame = nullptr;
  _frame_count = _frame_capacity = 0;
  _traps.resize(0);
  for (SQObjectPtr &slot : _stack)
    slot.Null();
}

void SQVM::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  SQSharedState::MarkObject(_root_table, chain);
  SQSharedState::MarkObject(_last_error, chain);
  SQSharedState::MarkObject(_last_error_trace, chain);
  SQSharedState::MarkObject(_error_handler, chain);
  SQSharedState::MarkObject(_debug_hook_closure, chain);
  SQSharedState::MarkObject(_temp_reg, chain);
  // Only the slots below the top are live. Those above it hold what the
  // frames below the running call left in their registers after an
  // expression finished: the next call overwrites them unread, and a value
  // kept there must not hold its cycle alive.
  for (SQInteger i = 0; i < _top; i++)
    SQSharedState::MarkObject(_stack[i], chain);
  for (SQInteger i = 0; i < _frame_count; i++)
    SQSharedState::MarkObject(_frames[i]._closure, chain);
  for (ExceptionTrap &t : _traps)
    SQSharedState::MarkObject(t._catch_class, chain);
  EndMark(chain);
}

bool SQVM::CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor)
{
  SQInstance *instance = theclass->CreateInstance(this);
  if (!instance)
    return false;
  inst = instance;
  // Having no constructor is not a failure; Call recognises the null and skips the constructor
  // call.
  if (!theclass->GetConstructor(constructor))
    constructor.Null();
  return true;
}

bool SQVM::Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror)
{
  switch (sq_type(closure))
  {
  case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror, ET_CALL);
  case OT_NATIVECLOSURE:
  {
    NativeCallEnd end = CallNative(_nativeclosure(closure), nparams, stackbase, -1, outres);
    // The frame has already been replaced by the callee's, so Execute continues it rather than
    // entering the callee again.
    if (end == NATIVE_TAILCALL)
      return Execute(closure, nparams, stackbase, outres, raiseerror, ET_CONTINUE);
    // A suspended native counts as success too, with its value in outres.
    return end != NATIVE_FAILED;
  }
  case OT_CLASS:
  {
    SQClass *cls = _class(closure);
    SQObjectPtr ctor;
    if (cls->IsBuiltinType())
    {
      if (!cls->GetConstructor(ctor))
      {
        const SQChar *name = GetTypeNameById(cls->_builtin_type);
        return RaiseError("built-in type '%s' has no constructor", name ? name : "null");
      }
      if (sq_type(ctor) != OT_NATIVECLOSURE)
      {
        sq_report_assert(__FILE__, __LINE__, "SQVM::Call", "sq_type(constr) == OT_NATIVECLOSURE");
        return RaiseError("attempt to call '%s'", GetTypeName(ctor));
      }
      // No instance is made beforehand: the receiver is null and the constructor's own return
      // value becomes the result.
      _stack[stackbase].Null();
      return CallNative(_nativeclosure(ctor), nparams, stackbase, -1, outres) != NATIVE_FAILED;
    }
    if (!CreateClassInstance(cls, outres, ctor))
      return false;
    // The new instance is already in outres, and the arguments go unused.
    if (sq_type(ctor) != OT_CLOSURE && sq_type(ctor) != OT_NATIVECLOSURE)
      return true;
    _stack[stackbase] = outres;
    // Takes the constructor's return value, so that outres keeps the instance.
    SQObjectPtr ignored;
    return Call(ctor, nparams, stackbase, ignored, raiseerror);
  }
  case OT_INSTANCE:
  {
    SQObjectPtr mm;
    if (!_instance(closure)->GetMetaMethod(MT_CALL, mm))
      break;
    // _call gets the instance, then the call's own receiver and arguments.
    if (_top + nparams + 1 > SQInteger(_stack.size()))
      return RaiseError("stack overflow, cannot resize stack");
    // Push does not grow the stack, hence the test above: with _top 10 and nparams 2, three pushes
    // fill slots 10 to 12 and need 13 slots.
    SQObjectPtr self = closure;
    Push(self);
    for (SQInteger i = 0; i < nparams; i++)
      Push(_stack[stackbase + i]);
    return CallMetaMethod(mm, nparams + 1, outres);
  }
  default: break;
  }
  return RaiseError("attempt to call '%s'", GetTypeName(closure));
}

bool SQVM::TailCallFromNative(SQObjectPtr &closure, SQInteger offset, SQInteger nargs)
{
  // A counted copy, since the argument move below may overwrite the slot that `closure` refers to.
  SQObjectPtr callee = closure;
  if (_current_frame->_is_root)
    return RaiseError("root calls cannot invoke tailcalls");
  // The native's record may borrow it; the call that replaces it releases it.
  OwnClosure(*_current_frame);
  if (sq_type(callee) != OT_CLOSURE)
    return RaiseError("attempt to call '%s'", GetTypeName(callee));
  // A generator function leaves no frame behind to continue in.
  if (_closure(callee)->_function->IsGenerator())
    return RaiseError("generator functions cannot be tail-called");
  // Ascending order lets the ranges overlap when offset is positive: with offset 2 and nargs 3,
  // slot 2 is read before it is overwritten.
  for (SQInteger i = 0; i < nargs; i++)
    _stack[_stackbase + i] = _stack[_stackbase + offset + i];
  SQInteger oldtop = _top;
  // Reuses the native's record and passes on its target, so the callee's result lands where the
  // native's would have gone.
  bool ok = StartCall<true>(_closure(callee), _current_frame->_target, nargs, _stackbase, true);
  // LeaveFrame nulls nothing above _top. If the top fell from 20 to 14, values the native left in
  // slots 15 to 19 would stay referenced, so the higher top is kept.
  if (_top < oldtop)
    _top = oldtop;
  return ok;
}
