// SQRepeatedCall: one script callable called many times by native code
// (iteration callbacks), with a direct path for plain script closures.
//
// The caller writes the nargs argument values (receiver first) into the
// slots from the VM's _top without moving _top, then calls.
#pragma once

#include "sqvm.h"

class SQRepeatedCall
{
public:
  SQRepeatedCall(SQVM *vm, const SQObjectPtr &closure, SQInteger nargs, SQBool raiseerror);
  SQRepeatedCall(const SQRepeatedCall &) = delete;
  SQRepeatedCall &operator=(const SQRepeatedCall &) = delete;

  // The direct path skips the debug hook, so the hook forces the generic one.
  bool call(SQObjectPtr &result)
  {
    return _cached && !_vm->_debug_hook_on ? callFast(result) : callGeneric(result);
  }
  // Enters the cached closure's frame and runs the plain interpreter on it.
  bool callFast(SQObjectPtr &result);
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

  bool fail();
};
