// SQRepeatedCall: one script callable called many times by native code
// (iteration callbacks), with a direct path for plain script closures.
//
// The caller writes the nargs argument values (receiver first) into the
// slots from the VM's _top without moving _top, then calls; a caller that
// lets the frame be kept writes them from args() instead.
#pragma once

#include "sqscriptframe.h"

class SQRepeatedCall
{
public:
  SQRepeatedCall(SQVM *vm, const SQObjectPtr &closure, SQInteger nargs, SQBool raiseerror);
  ~SQRepeatedCall() { finish(); }
  SQRepeatedCall(const SQRepeatedCall &) = delete;
  SQRepeatedCall &operator=(const SQRepeatedCall &) = delete;

  // Lets the direct path keep the plain closure's frame between calls: the
  // interpreter empties it when it returns, and the next call runs it again
  // with only its arguments and its first instruction set, which saves
  // opening and closing a frame per call. While a frame is kept it is the
  // VM's current frame, so the caller touches the VM's stack and frames only
  // through this object until finish() (the destructor calls it too).
  void keepFrame() { _keep = _plain; }
  // Where the next call's arguments go: the kept frame's slots, or those
  // from the VM's top. The debug hook takes a kept frame down, since the
  // hooked calls go the general way.
  SQObjectPtr *args()
  {
    SQVM *v = _vm;
    if (_kept_frames != 0)
    {
      if (!v->_debug_hook_on) [[likely]]
        return v->_stack._vals + v->_stackbase;
      finish();
    }
    return v->_stack._vals + v->_top;
  }
  // Takes a kept frame down; its slots are already empty.
  void finish()
  {
    if (_kept_frames != 0)
      _vm->LeaveFrame();
    _kept_frames = 0;
  }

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
    if (_kept_frames != 0) [[likely]]
    {
      v->_current_frame->_ip = _cached->_function->Instructions();
      bool ok = v->Execute<false>(_callee, _nargs, v->_stackbase, result, _raiseerror, SQVM::ET_REPEAT);
      return noteKept(ok, _kept_frames - 1);
    }
    SQInteger base = v->_top;
    if (!_plain || v->_native_call_depth >= SQ_MAX_NATIVE_CALL_DEPTH || !sq_enter_held_root_frame(v, _cached, base))
      [[unlikely]]
      return callChecked(result);
    if (!_keep)
      return v->Execute<false>(_callee, _nargs, base, result, _raiseerror, SQVM::ET_CONTINUE);
    SQInteger below = v->_frame_count - 1;
    bool ok = v->Execute<false>(_callee, _nargs, base, result, _raiseerror, SQVM::ET_REPEAT);
    return noteKept(ok, below);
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
  // The caller lets the plain closure's frame be kept between calls.
  bool _keep = false;
  // The VM's frame count while the frame is kept; 0 when none is.
  SQInteger _kept_frames = 0;

  bool fail();
  // The interpreter keeps the frame unless the call failed or the frame
  // ended another way (a trap or a tail call in it): then the VM is back at
  // `below` frames.
  bool noteKept(bool ok, SQInteger below)
  {
    _kept_frames = _vm->_frame_count > below ? _vm->_frame_count : 0;
    return ok;
  }
};
