// Calls of a container method's callback: `this` null and only as many of
// the operation's values as the callback declares.
#pragma once

#include "sqbaselib_shared.h"
#include "sqrepeatedcall.h"

class SqblCallback
{
public:
  // `cap` counts `this`: 4 for (value, key, container), 5 for reduce.
  // The callback's frame is kept between calls: the method pushes its
  // result, or uses the VM's stack otherwise, only after finish().
  SqblCallback(HSQUIRRELVM v, const SQObjectPtr &f, SQInteger cap) :
    _v(v), _nargs(sqbl_allowed_args(f, cap)), _call(v, f, _nargs, SQTrue)
  {
    _call.keepFrame();
  }
  // Room for the arguments above the top, emptied; call before the first
  // call. Slots above a native's top may still hold its caller's dead
  // temporaries.
  bool reserve()
  {
    if (sq_reservestack(_v, 8) < 0)
      return false;
    for (SQInteger i = 0; i < _nargs; i++)
      _v->_stack[_v->_top + i].Null();
    return true;
  }
  // Every call, whatever its end, leaves the argument slots empty (the
  // frame's exit or its emptying when kept nulls them, as do a repeated
  // call's failure and its general path), so the arguments are written into
  // empty slots: a value takes its new reference and nothing is released,
  // `this` stays null, and a value the callback does not take costs
  // nothing. The values come uncounted: their owners (the caller's copies,
  // the container) keep them alive until the argument slots hold them.
  template <typename... Args> bool call(SQObjectPtr &result, const Args &...args)
  {
    SQObjectPtr *slots = _call.args();
    SQInteger i = 1;
    ((i < _nargs ? put(slots[i++], args) : void()), ...);
    return _call.call(result);
  }

  // Takes the kept frame down; the method's frame is the VM's current again.
  void finish() { _call.finish(); }
  // The method's result, pushed once the kept frame is down.
  SQInteger push(const SQObjectPtr &o)
  {
    finish();
    return sqbl_push(_v, o);
  }
  // Empties the VM's last error before a call whose failure is told apart by
  // whether it left one; most calls find it empty already.
  void clearError()
  {
    if (sq_type(_v->_last_error) != OT_NULL)
      _v->_last_error.Null();
  }

private:
  HSQUIRRELVM _v;
  SQInteger _nargs;
  SQRepeatedCall _call;

  static void put(SQObjectPtr &slot, const SQObject &o)
  {
    static_cast<SQObject &>(slot) = o;
    if (ISREFCOUNTED(sq_type(o)))
      o._unVal.pRefCounted->_uiRef++;
  }
  // An index or a position.
  static void put(SQObjectPtr &slot, SQInteger n)
  {
    slot._type = OT_INTEGER;
    slot._flags = 0;
    slot._unVal.nInteger = n;
  }
};
