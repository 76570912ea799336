// Repeated calls of one callable from native code.
#include "sqrepeatedcall.h"
#include "sqstate.h"
#include "sqtypemask.h"

// Sorts a callable once, then runs it on arguments the caller has put in the slots from _top. A
// script closure with exactly nargs fixed parameters is cached, and callChecked tests its types,
// sets its environment and opens its frame directly. Other callables go through SQVM::Call in
// callGeneric.
SQRepeatedCall::SQRepeatedCall(SQVM *vm, const SQObjectPtr &closure, SQInteger nargs, SQBool raiseerror) :
  _vm(vm), _callee(closure), _nargs(nargs), _raiseerror(raiseerror)
{
  if (sq_type(closure) != OT_CLOSURE)
    return;
  SQFunctionProto *f = _closure(closure)->_function;
  if (!f->_varparams && !f->IsGenerator() && f->_nparameters == nargs)
  {
    _cached = _closure(closure);
    _plain = !f->_param_type_masks && !_cached->_env;
  }
}

// For failures before a frame is open: the arguments still sit above _top, so they are emptied
// here to hold no references.
bool SQRepeatedCall::fail()
{
  for (SQInteger i = 0; i < _nargs; i++)
    _vm->_stack[_vm->_top + i].Null();
  return false;
}

bool SQRepeatedCall::callChecked(SQObjectPtr &result)
{
  SQVM *v = _vm;
  if (v->_native_call_depth + 1 > SQ_MAX_NATIVE_CALL_DEPTH)
  {
    v->RaiseError("Native stack overflow");
    return fail();
  }
  SQFunctionProto *f = _cached->_function;
  SQInteger base = v->_top;
  if (f->_param_type_masks)
  {
    // Starts at 1: the receiver in slot 0 is not tested.
    for (SQInteger j = 1; j < _nargs; j++)
    {
      const SQObjectPtr &arg = v->_stack[base + j];
      SQUnsignedInteger32 mask = f->_param_type_masks[j];
      if (!sq_type_fits_mask(mask, sq_type(arg)))
      {
        const SQObjectPtr &name = f->_name;
        v->RaiseParamTypeError(j, mask, sq_type(arg), sq_type(name) == OT_STRING ? _stringval(name) : nullptr);
        return fail();
      }
    }
  }
  if (_cached->_env)
    v->_stack[base] = _cached->_env->_obj;
  // The frame borrows the closure from _callee, which outlives the call.
  if (!sq_enter_held_root_frame(v, _cached, base) && !enter_script_frame(v, _cached, base, -1))
    return fail();
  return v->Execute<false>(_callee, _nargs, base, result, _raiseerror, SQVM::ET_CONTINUE);
}

bool SQRepeatedCall::callGeneric(SQObjectPtr &result)
{
  SQVM *v = _vm;
  // Call needs the arguments below _top, so they are counted in first and popped whatever the
  // result.
  v->_top += _nargs;
  bool ok = v->Call(_callee, _nargs, v->_top - _nargs, result, _raiseerror);
  v->Pop(_nargs);
  return ok;
}
