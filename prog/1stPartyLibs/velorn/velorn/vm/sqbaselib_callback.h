// Calls of a container method's callback: `this` null and only as many of
// the operation's values as the callback declares.
#pragma once

#include "sqbaselib_shared.h"
#include "sqrepeatedcall.h"

#include <initializer_list>

class SqblCallback
{
public:
  // `cap` counts `this`: 4 for (value, key, container), 5 for reduce.
  SqblCallback(HSQUIRRELVM v, const SQObjectPtr &f, SQInteger cap) :
    _v(v), _nargs(sqbl_allowed_args(f, cap)), _call(v, f, _nargs, SQTrue)
  {}
  // Room for the arguments above the top; call before the first call.
  bool reserve() { return (sq_reservestack(_v, 8) >= 0); }
  // The values come uncounted: their owners (the caller's copies, the
  // container) keep them alive until the argument slots hold them, and a
  // value the callback does not take costs nothing.
  bool call(std::initializer_list<SQObject> args, SQObjectPtr &result)
  {
    SQInteger base = _v->_top;
    _v->_stack[base].Null();
    SQInteger i = 1;
    for (const SQObject &a : args)
    {
      if (i >= _nargs)
        break;
      _v->_stack[base + i++] = a;
    }
    return _call.call(result);
  }

private:
  HSQUIRRELVM _v;
  SQInteger _nargs;
  SQRepeatedCall _call;
};
