// Three-way comparison, the comparison operators and instanceof.
#include "sqclass.h"
#include "sqstring.h"
#include "sqvalueops.h"
#include "sqvm.h"

#include <string.h>

// Orders two values for the comparison operators and tests class membership. ObjCmp reduces a pair
// to a negative, zero or positive number, which CMP_OP turns into a bool or passes on as it is.
// IsInstanceOf stands apart and raises no error itself.
static SQInteger sign_of(SQInteger r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

// An integer against a float: equal when the integer rounds to the float,
// else ordered exactly (an unordered NaN counts as greater).
static SQInteger int_float_cmp(SQInteger i, SQFloat f)
{
  // 16777217 rounds to 16777216 as a 32-bit float, so the two compare equal.
  if (SQFloat(i) == f)
    return 0;
  return (long double)i < (long double)f ? -1 : 1;
}

// A NaN gives 1 here and in int_float_cmp alike, so swapping the operands does not flip the sign.
static SQInteger float_int_cmp(SQFloat f, SQInteger i)
{
  if (SQFloat(i) == f)
    return 0;
  return (long double)f < (long double)i ? -1 : 1;
}

bool SQVM::ObjCmp(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &result)
{
  SQObjectType ta = sq_type(a), tb = sq_type(b);
  if (ta == tb)
  {
    // Identical values are equal before any type rule applies: an instance compared with itself
    // never calls its metamethod, and a table with itself raises no error.
    if (_rawval(a) == _rawval(b))
    {
      result = 0;
      return true;
    }
    switch (ta)
    {
      case OT_BOOL:
      case OT_INTEGER: result = _integer(a) < _integer(b) ? -1 : _integer(a) == _integer(b) ? 0 : 1; return true;
      case OT_FLOAT: result = _float(a) < _float(b) ? -1 : _float(a) == _float(b) ? 0 : 1; return true;
      case OT_STRING: result = sign_of(strcmp(_stringval(a), _stringval(b))); return true;
      case OT_INSTANCE:
      {
        SQObjectPtr closure;
        if (!_instance(a)->GetMetaMethod(MT_CMP, closure))
          break;
        Push(a);
        Push(b);
        SQObjectPtr res;
        if (!CallMetaMethod(closure, 2, res))
          return false;
        if (sq_type(res) != OT_INTEGER)
          return RaiseError("_cmp must return an integer");
        // The metamethod's integer is kept unreduced, so callers may rely only on its sign.
        result = _integer(res);
        return true;
      }
      default: break;
    }
    return RaiseCompareError(a, b);
  }
  if (ISNUMERIC(ta) && ISNUMERIC(tb))
  {
    // The types differ and both are numeric, so exactly one side is the integer.
    result = ta == OT_INTEGER ? int_float_cmp(_integer(a), _float(b)) : float_int_cmp(_float(a), _integer(b));
    return true;
  }
  if (ta == OT_NULL)
  {
    result = -1;
    return true;
  }
  if (tb == OT_NULL)
  {
    result = 1;
    return true;
  }
  return RaiseCompareError(a, b);
}

bool SQVM::CMP_OP(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target)
{
  SQInteger r;
  if (!ObjCmp(a, b, r))
    return false;
  switch (op)
  {
    case 1: target = r < 0; return true;
    case 3: target = r <= 0; return true;
    case 4: target = r > 0; return true;
    // The three-way form returns r itself: a metamethod result of 7 stays 7.
    case 5: target = r; return true;
    case 6: target = r >= 0; return true;
    default:
      sq_report_assert(__FILE__, __LINE__, "SQVM::CMP_OP", "0");
      return RaiseError("internal vm error comparison op failed");
  }
}

bool IsInstanceOf(const SQObject &v, SQClass *cls)
{
  if (sq_type(v) == OT_INSTANCE)
    return _instance(v)->InstanceOf(cls);
  if (!cls->IsBuiltinType())
    return false;
  // A value that is no instance matches only the class of its built-in type; native closures also
  // match the class for OT_CLOSURE.
  return sq_type(v) == cls->_builtin_type || (cls->_builtin_type == OT_CLOSURE && sq_type(v) == OT_NATIVECLOSURE);
}
