// Arithmetic, bitwise operators, negation and the increment of a local.
//
// Integers wrap (computed unsigned, so the wrap is defined); the one
// integer result that does not exist, the minimum divided by -1, is an
// error. Floats are computed in double and stored back as 32-bit.
#include "sqclass.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqvalueops.h"
#include "sqvm.h"

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <utility>

// Computes the results of the script's arithmetic, bitwise and negation operators. ARITH_OP sorts
// the operands by type: numbers go to integer_arith or float_arith, a '+' with a string on either
// side to ConcatStrings, and the rest to ArithMetaMethod, which looks for a handler in the left
// operand's class. BW_OP takes integers only, and NEG_OP does its own metamethod lookup. A false
// return means failure, and target then holds no result to use.
static bool integer_arith(SQVM *v, SQInteger op, SQObjectPtr &target, SQInteger a, SQInteger b)
{
  SQUnsignedInteger ua = SQUnsignedInteger(a), ub = SQUnsignedInteger(b);
  SQInteger res;
  switch (op)
  {
    case '+': res = SQInteger(ua + ub); break;
    case '-': res = SQInteger(ua - ub); break;
    case '*': res = SQInteger(ua * ub); break;
    case '/':
      if (b == 0)
        return v->RaiseError("integer division by zero");
      if (b == -1 && a == INT64_MIN)
        return v->RaiseError("integer overflow");
      res = a / b;
      break;
    case '%':
      if (b == 0)
        return v->RaiseError("integer modulo by zero");
      // The remainder by -1 is 0 for every a, while INT64_MIN % -1 computed directly is undefined
      // in C++ and can trap.
      res = b == -1 ? 0 : a % b;
      break;
    // Neither operand is an instance, so an unknown operator code ends in ArithMetaMethod's error.
    default: return v->ArithMetaMethod(op, SQObjectPtr(a), SQObjectPtr(b), target);
  }
  target.AssignInteger(res);
  return true;
}

static bool float_arith(SQVM *v, SQInteger op, SQObjectPtr &target, double a, double b)
{
  double res;
  switch (op)
  {
    case '+': res = a + b; break;
    case '-': res = a - b; break;
    case '*': res = a * b; break;
    case '/':
      if (b == 0.0)
        return v->RaiseError("float division by zero");
      res = a / b;
      break;
    case '%':
      if (b == 0.0)
        return v->RaiseError("float modulo by zero");
      // fmod keeps the sign of the dividend: -7.5 by 2 gives -1.5.
      res = fmod(a, b);
      break;
    default: res = 15.0; break;
  }
  target.AssignFloat(SQFloat(res));
  return true;
}

bool SQVM::ARITH_OP(SQInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b)
{
  // ANDing the type tags tests both operands at once: two integers leave OT_INTEGER, two floats
  // OT_FLOAT, and one of each only the shared SQOBJECT_NUMERIC bits.
  SQUnsignedInteger32 both = SQUnsignedInteger32(sq_type(a)) & SQUnsignedInteger32(sq_type(b));
  if (both == OT_INTEGER)
    return integer_arith(this, op, target, _integer(a), _integer(b));
  if (both == SQOBJECT_NUMERIC || both == OT_FLOAT)
    return float_arith(this, op, target, AsDouble(a), AsDouble(b));
  if (op == '+' && (sq_type(a) == OT_STRING || sq_type(b) == OT_STRING))
    return ConcatStrings(a, b, target);
  return ArithMetaMethod(op, a, b, target);
}

bool SQVM::ArithMetaMethod(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target)
{
  SQMetaMethod mm;
  switch (op)
  {
    case '+': mm = MT_ADD; break;
    case '-': mm = MT_SUB; break;
    case '*': mm = MT_MUL; break;
    case '/': mm = MT_DIV; break;
    case '%': mm = MT_MODULO; break;
    default:
      sq_report_assert(__FILE__, __LINE__, "SQVM::ArithMetaMethod", "0");
      mm = MT_ADD;
      break;
  }
  SQObjectPtr closure;
  // Only the left operand is asked: an instance plus 5 can reach its handler, but 5 plus that
  // instance raises the error below.
  if (sq_type(a) == OT_INSTANCE && _instance(a)->GetMetaMethod(mm, closure))
  {
    // The order matters: a lands in the call's first slot and b in its second. CallMetaMethod pops
    // both, even when the call fails.
    Push(a);
    Push(b);
    return CallMetaMethod(closure, 2, target);
  }
  return RaiseError("arith op %c between '%s' and '%s'", int(op), GetTypeName(a), GetTypeName(b));
}

// Shifts by any count: 64 or more shifts every bit out.
static SQInteger shift_left(SQInteger a, SQUnsignedInteger n) { return n >= 64 ? 0 : SQInteger(SQUnsignedInteger(a) << n); }
// The sign fills the vacated bits: -8 by 1 gives -4, and by 64 gives -1. The count is tested first
// because C++ leaves shifts of 64 or more undefined.
static SQInteger shift_right_arith(SQInteger a, SQUnsignedInteger n) { return n >= 64 ? (a < 0 ? -1 : 0) : a >> n; }
// Zeros enter from the top, so -1 by 60 gives 15.
static SQInteger shift_right_logical(SQInteger a, SQUnsignedInteger n) { return n >= 64 ? 0 : SQInteger(SQUnsignedInteger(a) >> n); }

bool SQVM::BW_OP(SQInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b)
{
  // Floats are refused rather than converted, and instances get no metamethod lookup.
  if ((SQUnsignedInteger32(sq_type(a)) & SQUnsignedInteger32(sq_type(b))) != OT_INTEGER)
    return RaiseError("bitwise op between '%s' and '%s'", GetTypeName(a), GetTypeName(b));
  SQInteger i1 = _integer(a), i2 = _integer(b);
  // A negative count shifts the other way; the magnitude is taken unsigned
  // so that the minimum integer has one too.
  SQUnsignedInteger n = SQUnsignedInteger(i2), m = i2 < 0 ? 0 - SQUnsignedInteger(i2) : n;
  SQInteger res;
  switch (op)
  {
    case 0: res = i1 & i2; break;
    case 2: res = i1 | i2; break;
    case 3: res = i1 ^ i2; break;
    // With i1 = 16 and i2 = -2, m is 2 and the left shift becomes a right shift that gives 4.
    case 4: res = i2 >= 0 ? shift_left(i1, n) : shift_right_arith(i1, m); break;
    case 5: res = i2 >= 0 ? shift_right_arith(i1, n) : shift_left(i1, m); break;
    case 6: res = i2 >= 0 ? shift_right_logical(i1, n) : shift_left(i1, m); break;
    default: return RaiseError("internal vm error bitwise op failed");
  }
  target.AssignInteger(res);
  return true;
}

bool SQVM::NEG_OP(SQObjectPtr &target, const SQObjectPtr &v)
{
  switch (sq_type(v))
  {
    // The unsigned subtraction wraps, so the minimum integer negates to itself.
    case OT_INTEGER: target = SQInteger(0 - SQUnsignedInteger(_integer(v))); return true;
    case OT_FLOAT: target = -_float(v); return true;
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_instance(v)->GetMetaMethod(MT_UNM, closure))
        break;
      Push(v);
      if (!CallMetaMethod(closure, 1, _temp_reg))
        return false;
      // These moves swap target and _temp_reg: target gets the result, and its old value is parked
      // in the scratch register instead of being released here.
      SQObjectPtr old(std::move(target));
      target = std::move(_temp_reg);
      _temp_reg = std::move(old);
      return true;
    }
    default: break;
  }
  return RaiseError("attempt to negate a %s", GetTypeName(v));
}

bool SQVM::PostIncLocal(SQInteger op, SQObjectPtr &target, SQObjectPtr &local, const SQObjectPtr &incr)
{
  SQObjectPtr res;
  if (!ARITH_OP(op, res, local, incr))
    return false;
  // The old value must be copied before local is overwritten: 5 stepped by 1 leaves 5 in target
  // and 6 in local. Holding the sum in res until now means a failed ARITH_OP leaves this method's
  // writes undone.
  target = local;
  local = std::move(res);
  return true;
}
