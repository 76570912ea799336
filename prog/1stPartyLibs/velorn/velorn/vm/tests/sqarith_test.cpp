// Arithmetic, bitwise, comparison and negation over every operand type,
// with their exact errors and the instance metamethods.
#include <assert_recorder.h>
#include "value_ops_fixture.h"

#include <limits.h>
#include <math.h>

namespace
{
// Calls the VM's operators directly, without compiled script: arithmetic, bitwise, comparison,
// negation, increment, type tests and typed assignment. Several tests walk a table of operands in
// which a row gives the expected value or the exact error text. Native functions serve as
// metamethods of instances, and some tests check that the stack top is back at 0 after such calls,
// so that no argument or result is left behind.
const SQInteger MIN_INT = INT64_MIN, MAX_INT = INT64_MAX;

struct BinaryCase
{
  // ARITH_OP takes the operator's character here, BW_OP a small number.
  SQInteger op;
  Val a, b;
  Val expect;
  const char *error; // null: success with `expect`
};

SQInteger tostring_I(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr::FromString(_ss(v), "I"));
  return 1;
}

// _add returns (second argument) + 100; _sub fails.
SQInteger add_hundred(HSQUIRRELVM v)
{
  // Argument 1 is the right-hand operand, so an instance plus 1 gives 101.
  v->Push(SQObjectPtr(_integer(native_arg(v, 1)) + 100));
  return 1;
}
// Returning -1 after RaiseError marks the call as failed, and ARITH_OP then fails with this
// message unchanged.
SQInteger failing(HSQUIRRELVM v)
{
  v->RaiseError("mm failed");
  return -1;
}
SQInteger negate_to_seven(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(SQInteger(7)));
  return 1;
}
// A value other than -1, 0 or 1 shows that ObjCmp passes the metamethod's integer on without
// reducing it to a sign.
SQInteger cmp_by_integer(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(SQInteger(-42)));
  return 1;
}
SQInteger cmp_returns_string(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr::FromString(_ss(v), "x"));
  return 1;
}
} // namespace

class ArithTest : public ValueOpsTest
{};

TEST_F(ArithTest, ArithmeticTable)
{
  // Integer results wrap: MAX_INT + 1 is MIN_INT and MAX_INT * 2 is -2. MIN_INT / -1 is refused
  // instead, while MIN_INT % -1 gives 0. Division truncates toward zero, so 7 / -2 is -3, and the
  // remainder takes the sign of the dividend. One float operand makes the operation a float one,
  // with its own zero errors. A string on either side of + joins the two texts, but gives no
  // meaning to the other operators.
  const BinaryCase cases[] = {
    {'+', I(2), I(3), I(5), nullptr},
    {'+', I(MAX_INT), I(1), I(MIN_INT), nullptr},
    {'*', I(MAX_INT), I(2), I(-2), nullptr},
    {'-', I(MIN_INT), I(1), I(MAX_INT), nullptr},
    {'/', I(7), I(-2), I(-3), nullptr},
    {'/', I(MIN_INT), I(-1), N(), "integer overflow"},
    {'/', I(1), I(0), N(), "integer division by zero"},
    {'%', I(7), I(-2), I(1), nullptr},
    {'%', I(-7), I(2), I(-1), nullptr},
    {'%', I(MIN_INT), I(-1), I(0), nullptr},
    {'%', I(1), I(0), N(), "integer modulo by zero"},
    {'+', I(1), F(2.5), F(3.5), nullptr},
    {'*', F(1.5), F(2), F(3), nullptr},
    {'/', I(1), F(0.0), N(), "float division by zero"},
    {'/', I(1), F(-0.0), N(), "float division by zero"},
    {'/', F(1), I(0), N(), "float division by zero"},
    {'%', F(5.5), I(2), F(1.5), nullptr},
    {'%', F(5.5), F(0), N(), "float modulo by zero"},
    {'+', S("a"), I(1), S("a1"), nullptr},
    {'+', I(1), S("a"), S("1a"), nullptr},
    {'+', N(), S("x"), S("nullx"), nullptr},
    {'+', B(true), S("x"), S("truex"), nullptr},
    {'+', F(0.5), S("x"), S("0.5x"), nullptr},
    {'-', S("a"), I(1), N(), "arith op - between 'string' and 'integer'"},
    {'+', T(), I(1), N(), "arith op + between 'table' and 'integer'"},
    {'*', N(), N(), N(), "arith op * between 'null' and 'null'"},
    {'+', B(true), I(1), N(), "arith op + between 'bool' and 'integer'"},
  };
  for (const BinaryCase &c : cases)
  {
    SCOPED_TRACE(testing::Message() << char(c.op) << " " << show(make(c.a)) << ", " << show(make(c.b)));
    SQObjectPtr res;
    bool ok = vm->ARITH_OP(c.op, res, make(c.a), make(c.b));
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error(), c.error);
    }
    else
    {
      ASSERT_TRUE(ok) << error();
      EXPECT_TRUE(same_value(res, make(c.expect))) << show(res);
    }
  }
}

// The target may be the same object as one or both operands, so ARITH_OP must finish reading them
// before it overwrites the target. In the string case s is target, left and right at once.
TEST_F(ArithTest, TargetMayBeAnOperandSlot)
{
  SQObjectPtr a(SQInteger(40));
  ASSERT_TRUE(vm->ARITH_OP('+', a, a, SQObjectPtr(SQInteger(2))));
  EXPECT_EQ(_integer(a), 42);
  SQObjectPtr s = str("ab");
  ASSERT_TRUE(vm->ARITH_OP('+', s, s, s));
  EXPECT_EQ(text(s), "abab");
}

TEST_F(ArithTest, BitwiseTable)
{
  // Ops 0, 2 and 3 are and, or and xor: 12 with 10 gives 8, 14 and 6. Ops 4, 5 and 6 shift left,
  // right keeping the sign, and right filling with zeros, so -8 by 60 under op 6 leaves 15. A
  // negative count shifts the other way: op 5 turns 1 by -2 into 4. Counts of 64 or more give 0,
  // except that op 5 keeps -1 at -1. MIN_INT as a count has no positive counterpart and also gives
  // 0.
  const BinaryCase cases[] = {
    {0, I(12), I(10), I(8), nullptr},
    {2, I(12), I(10), I(14), nullptr},
    {3, I(12), I(10), I(6), nullptr},
    {4, I(1), I(3), I(8), nullptr},
    {4, I(1), I(63), I(MIN_INT), nullptr},
    {4, I(1), I(64), I(0), nullptr},
    {4, I(1), I(-1), I(0), nullptr},
    {4, I(-8), I(-1), I(-4), nullptr},
    {5, I(-8), I(1), I(-4), nullptr},
    {5, I(-1), I(70), I(-1), nullptr},
    {5, I(5), I(64), I(0), nullptr},
    {5, I(1), I(-2), I(4), nullptr},
    {6, I(-8), I(60), I(15), nullptr},
    {6, I(-8), I(64), I(0), nullptr},
    {6, I(1), I(-3), I(8), nullptr},
    {4, I(1), I(MIN_INT), I(0), nullptr},
    {0, I(1), F(1), N(), "bitwise op between 'integer' and 'float'"},
    {2, S("a"), I(1), N(), "bitwise op between 'string' and 'integer'"},
    {1, I(1), I(1), N(), "internal vm error bitwise op failed"},
    {7, I(1), I(1), N(), "internal vm error bitwise op failed"},
  };
  for (const BinaryCase &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " " << show(make(c.a)) << ", " << show(make(c.b)));
    SQObjectPtr res;
    bool ok = vm->BW_OP(c.op, res, make(c.a), make(c.b));
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error(), c.error);
    }
    else
    {
      ASSERT_TRUE(ok) << error();
      EXPECT_TRUE(same_value(res, make(c.expect))) << show(res);
    }
  }
}

TEST_F(ArithTest, ThreeWayComparisonTable)
{
  // Null sorts below other values and equals itself. A NaN on either side gives 1, unless both
  // hold the same payload, which gives 0. 16777217 is 2^24 + 1, which a 32-bit float cannot hold,
  // so it compares equal to 16777216.0. Pairs with no order, such as two tables or a string and an
  // integer, fail with an error naming both sides.
  struct Case
  {
    Val a, b;
    SQInteger expect;
    const char *error;
  } cases[] = {
    {I(1), I(2), -1, nullptr},
    {I(2), I(2), 0, nullptr},
    {B(true), B(false), 1, nullptr},
    {F(1.5), F(0.5), 1, nullptr},
    {F(NAN), F(1), 1, nullptr},
    {F(NAN), F(NAN), 0, nullptr}, // the same payload
    {S("abc"), S("abd"), -1, nullptr},
    {S("\xC3"), S("a"), 1, nullptr}, // bytes compare unsigned
    {S("b"), S("b"), 0, nullptr},
    {I(16777217), F(16777216.0), 0, nullptr},
    {I(3), F(2.5), 1, nullptr},
    {F(2.5), I(3), -1, nullptr},
    {I(MAX_INT), F(NAN), 1, nullptr},
    {N(), I(1), -1, nullptr},
    {T(), N(), 1, nullptr},
    {N(), N(), 0, nullptr},
    {T(), T(), 0, "comparison between table and table"},
    {S("a"), I(1), 0, "comparison between 'a' (type='string') and '1' (type='integer')"},
    {B(true), I(1), 0, "comparison between bool and '1' (type='integer')"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << show(make(c.a)) << " <=> " << show(make(c.b)));
    // 99 is no row's expected result, so a successful ObjCmp that forgot to write r would be
    // noticed.
    SQInteger r = 99;
    bool ok = vm->ObjCmp(make(c.a), make(c.b), r);
    if (c.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error(), c.error);
    }
    else
    {
      ASSERT_TRUE(ok) << error();
      EXPECT_EQ(r, c.expect);
    }
  }
}

TEST_F(ArithTest, ComparisonOperatorsFromTheThreeWayResult)
{
  // Ops 1 and 4 are strict and give false for 2 against 2, whereas 3 and 6 accept equal operands.
  // Op 5 returns the three-way result itself as an integer, -1 for 1 against 2.
  struct Case
  {
    SQInteger op;
    SQInteger a, b;
    const char *expect;
  } cases[] = {
    {1, 1, 2, "true"}, {1, 2, 2, "false"}, {3, 2, 2, "true"}, {4, 3, 2, "true"},
    {4, 2, 2, "false"}, {6, 2, 2, "true"}, {6, 1, 2, "false"}, {5, 1, 2, "int -1"},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr res;
    ASSERT_TRUE(vm->CMP_OP(c.op, SQObjectPtr(c.a), SQObjectPtr(c.b), res));
    EXPECT_EQ(show(res), c.expect) << "op " << c.op << " " << c.a << ", " << c.b;
  }
  // Op 2 is no comparison: CMP_OP returns false and raises one assertion, which the recorder has
  // to be in place to count.
  AssertRecorder rec;
  SQObjectPtr res;
  EXPECT_FALSE(vm->CMP_OP(2, SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(1)), res));
  EXPECT_EQ(rec.reports.size(), 1u);
}

TEST_F(ArithTest, CompareMasks)
{
  SQObjectPtr i5(SQInteger(5)), f5(SQFloat(5)), big(SQInteger(16777217)), fbig(SQFloat(16777216.0f)),
    nan(SQFloat(NAN)), s = str("x");
  // The mask has one bit per outcome: 1 for less, 2 for equal, 4 for greater. A NaN against an
  // ordinary number counts as greater.
  SQInteger m = 0;
  EXPECT_TRUE(sq_cmp_mask(i5, SQObjectPtr(SQInteger(6)), m)); EXPECT_EQ(m, 1);
  EXPECT_TRUE(sq_cmp_mask(i5, f5, m)); EXPECT_EQ(m, 2);
  EXPECT_TRUE(sq_cmp_mask(big, fbig, m)); EXPECT_EQ(m, 2); // the integer rounds to a 32-bit float
  EXPECT_TRUE(sq_cmp_mask(nan, nan, m)); EXPECT_EQ(m, 2);  // identical payloads
  EXPECT_TRUE(sq_cmp_mask(nan, f5, m)); EXPECT_EQ(m, 4);
  // 77 is no possible mask, so finding it again shows that a refused pair leaves m untouched.
  m = 77;
  EXPECT_FALSE(sq_cmp_mask(s, i5, m)); EXPECT_EQ(m, 77);
  EXPECT_TRUE(sq_cmp_mask_float(big, 16777216.0f, m)); EXPECT_EQ(m, 4); // compared exactly
  EXPECT_TRUE(sq_cmp_mask_float(i5, 5.5f, m)); EXPECT_EQ(m, 1);
  EXPECT_TRUE(sq_cmp_mask_int(f5, 5, m)); EXPECT_EQ(m, 2);
  EXPECT_TRUE(sq_cmp_mask_int(SQObjectPtr(SQFloat(4.5f)), 4, m)); EXPECT_EQ(m, 4);
  EXPECT_TRUE(sq_cmp_mask_int(nan, 4, m)); EXPECT_EQ(m, 4);
  EXPECT_FALSE(sq_cmp_mask_int(SQObjectPtr(), 4, m));
  EXPECT_FALSE(sq_cmp_mask_float(s, 4, m));
}

TEST_F(ArithTest, NegationTable)
{
  SQObjectPtr res;
  ASSERT_TRUE(vm->NEG_OP(res, SQObjectPtr(SQInteger(5))));
  EXPECT_EQ(show(res), "int -5");
  ASSERT_TRUE(vm->NEG_OP(res, SQObjectPtr(MIN_INT)));
  // MIN_INT has no positive counterpart in 64 bits, so negation wraps back to the same value.
  EXPECT_EQ(_integer(res), MIN_INT);
  ASSERT_TRUE(vm->NEG_OP(res, SQObjectPtr(SQFloat(0.0f))));
  // -0.0 compares equal to 0.0, so only the sign bit can show that the negation happened.
  EXPECT_TRUE(signbit(_float(res)));
  EXPECT_FALSE(vm->NEG_OP(res, str("a")));
  EXPECT_EQ(error(), "attempt to negate a string");
  EXPECT_FALSE(vm->NEG_OP(res, instance_with({})));
  EXPECT_EQ(error(), "attempt to negate a instance");
  SQObjectPtr inst = instance_with({{"_unm", negate_to_seven}});
  ASSERT_TRUE(vm->NEG_OP(res, inst));
  EXPECT_EQ(show(res), "int 7");
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(ArithTest, TruthAndEquality)
{
  // Null, false and zero of either number type and sign are false; NaN and the empty string count
  // as true.
  struct Case
  {
    Val v;
    bool is_false;
  } truth[] = {{N(), true}, {B(false), true}, {I(0), true}, {F(0.0), true}, {F(-0.0), true},
    {I(1), false}, {F(NAN), false}, {S(""), false}, {T(), false}, {B(true), false}};
  for (const Case &c : truth)
    EXPECT_EQ(IsFalse(make(c.v)), c.is_false) << show(make(c.v));

  // Here NaN differs from itself, although ObjCmp and sq_cmp_mask call identical payloads equal.
  // Integers and floats compare by value, but null and bool never equal an integer in these rows.
  // Two separate empty tables are unequal because tables compare by identity.
  struct Eq
  {
    Val a, b;
    bool equal;
  } eq[] = {{I(1), F(1.0), true}, {I(16777217), F(16777216.0), true}, {F(NAN), F(NAN), false},
    {F(0.0), F(-0.0), true}, {S("a"), S("a"), true}, {T(), T(), false}, {I(0), N(), false}, {I(1), B(true), false}};
  for (const Eq &c : eq)
    EXPECT_EQ(IsEqual(make(c.a), make(c.b)), c.equal) << show(make(c.a)) << " == " << show(make(c.b));
  SQObjectPtr t = make(T()), frozen = t;
  // The flag sits on this one reference and not on the table, so equality has to ignore it.
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_TRUE(IsEqual(t, frozen));
}

TEST_F(ArithTest, PostIncrementOfALocal)
{
  SQObjectPtr local(SQInteger(5)), target;
  // The target receives the old value, 5, and the local the new one, 6.
  ASSERT_TRUE(vm->PostIncLocal('+', target, local, SQObjectPtr(SQInteger(1))));
  EXPECT_EQ(show(target), "int 5");
  EXPECT_EQ(show(local), "int 6");
  local = str("s");
  // With '+' the string would be joined with 1 and the call would succeed, so '-' is used to reach
  // the error. The failure must leave the local as it was.
  EXPECT_FALSE(vm->PostIncLocal('-', target, local, SQObjectPtr(SQInteger(1))));
  EXPECT_EQ(show(local), "str s");
}

TEST_F(ArithTest, InstanceMetamethods)
{
  SQObjectPtr inst = instance_with({{"_add", add_hundred}, {"_sub", failing}, {"_tostring", tostring_I}});
  SQObjectPtr res;
  ASSERT_TRUE(vm->ARITH_OP('+', res, inst, SQObjectPtr(SQInteger(1)))) << error();
  EXPECT_EQ(show(res), "int 101");
  EXPECT_FALSE(vm->ARITH_OP('-', res, inst, SQObjectPtr(SQInteger(1))));
  EXPECT_EQ(error(), "mm failed");
  // A metamethod only of the left operand counts.
  EXPECT_FALSE(vm->ARITH_OP('+', res, SQObjectPtr(SQInteger(1)), inst));
  EXPECT_EQ(error(), "arith op + between 'integer' and 'instance'");
  EXPECT_FALSE(vm->ARITH_OP('*', res, inst, inst));
  EXPECT_EQ(error(), "arith op * between 'instance' and 'instance'");
  // _tostring takes part in concatenation.
  ASSERT_TRUE(vm->ARITH_OP('+', res, inst, str("x")));
  // The instance also has _add, so "Ix" shows that a string operand selects concatenation ahead of
  // it.
  EXPECT_EQ(text(res), "Ix");
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(ArithTest, CmpMetamethodResultMustBeAnInteger)
{
  SQObjectPtr a = instance_with({{"_cmp", cmp_by_integer}});
  SQInteger r = 0;
  // A second instance of the same class makes the operands two distinct objects; one object
  // compared with itself never reaches _cmp.
  ASSERT_TRUE(vm->ObjCmp(a, make_instance(SQObjectPtr(_instance(a)->_class)), r));
  EXPECT_EQ(r, -42);
  ASSERT_TRUE(vm->ObjCmp(a, a, r)); // the same object needs no call
  EXPECT_EQ(r, 0);
  SQObjectPtr b = instance_with({{"_cmp", cmp_returns_string}});
  EXPECT_FALSE(vm->ObjCmp(b, make_instance(SQObjectPtr(_instance(b)->_class)), r));
  EXPECT_EQ(error(), "_cmp must return an integer");
  SQObjectPtr c = instance_with({});
  EXPECT_FALSE(vm->ObjCmp(c, make_instance(SQObjectPtr(_instance(c)->_class)), r));
  EXPECT_EQ(error(), "comparison between instance and instance");
}

TEST_F(ArithTest, InstanceOfClassChainsAndBuiltInTypes)
{
  SQObjectPtr base = make_class({});
  SQObjectPtr derived(SQClass::Create(vm, _class(base)));
  SQObjectPtr inst = make_instance(derived);
  EXPECT_TRUE(IsInstanceOf(inst, _class(base)));
  EXPECT_TRUE(IsInstanceOf(inst, _class(derived)));
  // The relation runs one way: an instance of the base is not an instance of the derived class.
  EXPECT_FALSE(IsInstanceOf(make_instance(base), _class(derived)));
  EXPECT_FALSE(IsInstanceOf(SQObjectPtr(SQInteger(1)), _class(base)));

  SQClass *integer = _class(ss->_type_classes[SQ_BTC_INTEGER]);
  SQClass *function = _class(ss->_type_classes[SQ_BTC_FUNCTION]);
  SQClass *instance = _class(ss->_type_classes[SQ_BTC_INSTANCE]);
  // Built-in classes match by the value's own type, so the integer 1 belongs to the integer class
  // and the float 1 does not.
  EXPECT_TRUE(IsInstanceOf(SQObjectPtr(SQInteger(1)), integer));
  EXPECT_FALSE(IsInstanceOf(SQObjectPtr(SQFloat(1)), integer));
  EXPECT_TRUE(IsInstanceOf(native(tostring_I), function));
  // An instance of a script class belongs to its own class chain only, not to the built-in
  // instance class.
  EXPECT_FALSE(IsInstanceOf(inst, instance));
}

TEST_F(ArithTest, TypedAssignmentsClearFlagsAndKeepAValueOwnedByTheOldOne)
{
  SQObjectPtr outer = make(T()), inner = make(T());
  _table(outer)->NewSlot(str("inner"), inner);
  // A raw pointer that adds no reference. AssignTable has to take its own reference to this table
  // before it releases the old value, or the table would be destroyed along with outer.
  SQTable *kept = _table(inner);
  inner.Null(); // only outer holds it now
  SQObjectPtr slot = outer;
  slot._flags |= SQOBJ_FLAG_IMMUTABLE;
  outer.Null();
  slot.AssignTable(kept); // releases outer, which held the only other reference
  ASSERT_EQ(sq_type(slot), OT_TABLE);
  EXPECT_EQ(_table(slot), kept);
  // One reference, held by slot, shows that the one from outer was given up and none was taken
  // twice.
  EXPECT_EQ(kept->_uiRef, 1u);
  EXPECT_FALSE(sq_isimmutable(slot));

  slot.AssignInteger(-3);
  EXPECT_EQ(show(slot), "int -3");
  slot.AssignFloat(1.5f);
  EXPECT_EQ(show(slot), "float 1.500000");
  // The float fills the low 32 bits of the 64-bit value, and the -3 before it had set the high
  // half, which AssignFloat has to clear.
  EXPECT_EQ(slot._unVal.raw >> 32, 0u); // no stale high bits under a float
  slot.AssignBool(true);
  EXPECT_EQ(show(slot), "true");
  SQObjectPtr s = str("txt");
  slot.AssignString(_string(s));
  EXPECT_EQ(text(slot), "txt");
  SQObjectPtr a = make(A());
  slot.AssignArray(_array(a));
  // The variable a and slot hold one reference each.
  EXPECT_EQ(_array(slot)->_uiRef, 2u);
}
