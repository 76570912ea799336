// SQRepeatedCall: one script callable called many times by native code
// (iteration callbacks), with a direct path for plain script closures.
//
// The caller writes the nargs argument values (receiver first) into the
// slots from the VM's _top without moving _top, then calls.
#pragma once

#include "sqscriptframe.h"

class SQRepeatedCall
{
public:
  SQRepeatedCall(SQVM *vm, const SQObjectPtr &closure, SQInteger nargs, SQBool raiseerror);
  SQRepeatedCall(const SQRepeatedCall &) = delete;
  SQRepeatedCall &operator=(const SQRepeatedCall &) = delete;

  // The direct path skips the debug hook, so the hook forces the generic one.
  // A plain closure (which is cached) is tested first: one test for the
  // common case.
  bool call(SQObjectPtr &result)
  {
    if (_plain && !_vm->_debug_hook_on) [[likely]]
      return callFast(result);
    return _cached && !_vm->_debug_hook_on ? callChecked(result) : callGeneric(result);
  }
  // Enters the cached closure's frame and runs the plain interpreter on it.
  // Inline, since container methods call it per element, for a closure
  // without declared types or environment whose frame needs no more room;
  // callChecked does everything else.
  __attribute__((always_inline)) bool callFast(SQObjectPtr &result)
  {
    SQVM *v = _vm;
    SQInteger base = v->_top;
    if (!_plain || v->_native_call_depth >= SQ_MAX_NATIVE_CALL_DEPTH || !sq_enter_held_root_frame(v, _cached, base))
      [[unlikely]]
      return callChecked(result);
    return v->Execute<false>(_callee, _nargs, base, result, _raiseerror, SQVM::ET_CONTINUE);
  }
  // callFast with the argument type checks, the environment and the frame
  // that needs more room.
  bool callChecked(SQObjectPtr &result);
  // As SQVM::Call.
  bool callGeneric(SQObjectPtr &result);

private:
  SQVM *_vm;
  SQObjectPtr _callee;
  SQInteger _nargs;
  SQBool _raiseerror;
  // Set when the callable is a closure that needs no argument adjustment:
  // no variable arguments, not a generator, exactly nargs parameters.
  SQClosure *_cached = nullptr;
  // A closure is cached that declares no types and has no environment.
  bool _plain = false;

  bool fail();
};
