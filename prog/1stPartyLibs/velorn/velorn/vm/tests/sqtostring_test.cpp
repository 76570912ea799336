// Value texts, typeof and cloning.
#include "value_ops_fixture.h"

#include <sqnumtext.h>

#include <math.h>
#include <string.h>

namespace
{
// Builds the float from its raw bits, so a test can pick the sign, quiet bit and payload of a NaN.
// The copy reads sizeof(SQFloat) bytes out of a 32-bit integer, so it relies on a 32-bit SQFloat.
SQFloat float_of_bits(SQUnsignedInteger32 bits)
{
  SQFloat f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// Returning 1 tells the VM that the pushed value is the result; cloned_bumps_field returns 0
// because it has none.
SQInteger tostring_I(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr::FromString(_ss(v), "I"));
  return 1;
}
SQInteger tostring_integer(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(SQInteger(3)));
  return 1;
}
// Leaves its text as the VM's error and returns -1, so the operation that called the metamethod
// has to fail and pass the text on.
SQInteger failing(HSQUIRRELVM v)
{
  v->RaiseError("mm failed");
  return -1;
}
SQInteger typeof_point(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr::FromString(_ss(v), "Point"));
  return 1;
}
// _cloned(new, source): copies field 0 of the source plus one into the new instance.
SQInteger cloned_bumps_field(HSQUIRRELVM v)
{
  // Both arguments are used as instances with an integer in field 0, without a type check, so a
  // class using this needs such a field.
  SQInstance *copy = _instance(native_arg(v, 0)), *src = _instance(native_arg(v, 1));
  copy->_values[0] = SQObjectPtr(_integer(src->_values[0]) + 1);
  return 0;
}
} // namespace

class ToStringTest : public ValueOpsTest
{
protected:
  // Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
  // value; a failed conversion is reported and the test goes on.
  std::string as_text(const SQObjectPtr &v)
  {
    SQObjectPtr out;
    EXPECT_TRUE(vm->ToString(v, out)) << error();
    return text(out);
  }
};

TEST_F(ToStringTest, NumberTexts)
{
  // The float rows sit at the edges of a six-digit %g style: 100000 stays plain but 1e6 turns to
  // an exponent, 0.0001 stays plain but 1e-5 does not. INT64_MIN has no positive counterpart, so
  // negating it before printing the digits would overflow.
  struct Case
  {
    Val v;
    const char *expect;
  } cases[] = {
    {I(0), "0"}, {I(-17), "-17"}, {I(INT64_MIN), "-9223372036854775808"}, {I(INT64_MAX), "9223372036854775807"},
    {F(0.1), "0.1"}, {F(0.5), "0.5"}, {F(100000.0), "100000"}, {F(1e6), "1e+06"}, {F(3.0), "3"},
    {F(-0.0), "-0"}, {F(1.0 / 3), "0.333333"}, {F(123456789.0), "1.23457e+08"}, {F(1e-5), "1e-05"},
    {F(0.0001), "0.0001"}, {F(-2.5), "-2.5"}, {F(INFINITY), "inf"}, {F(-INFINITY), "-inf"},
    {B(true), "true"}, {B(false), "false"}, {N(), "null"}, {S("text"), "text"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(as_text(make(c.v)), c.expect);
}

TEST_F(ToStringTest, NanSpellings)
{
  // The text depends on three parts of the pattern. With the quiet bit 0x00400000 clear, as in
  // 0x7F800001, it is a signaling NaN; the sign bit adds the minus; and a negative quiet NaN is
  // "ind" only when its payload is zero, so 0xFFC00001 is plain "-nan".
  struct Case
  {
    SQUnsignedInteger32 bits;
    const char *expect;
  } cases[] = {
    {0x7FC00000u, "nan"}, {0x7FC00001u, "nan"}, {0x7F800001u, "nan(snan)"},
    {0xFFC00000u, "-nan(ind)"}, {0xFFC00001u, "-nan"}, {0xFF800001u, "-nan(snan)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(as_text(SQObjectPtr(float_of_bits(c.bits))), c.expect) << std::hex << c.bits;
}

TEST_F(ToStringTest, ObjectsPrintTheirTypeAndAddress)
{
  SQObjectPtr t = make(T());
  SQChar addr[SQ_POINTER_TEXT_SIZE];
  // Writes the bare digits, padded to 16, so the expected text has to add the 0x itself.
  sq_pointer_text(_table(t), addr);
  EXPECT_EQ(as_text(t), std::string("(table : 0x") + addr + ")");
  EXPECT_EQ(strlen(addr), 16u);
  // The closure is a temporary whose address is unknown here, so only the first 15 characters are
  // compared; the last of them is a padding zero.
  EXPECT_EQ(as_text(native(tostring_I)).substr(0, 15), "(function : 0x0");
}

TEST_F(ToStringTest, InstanceTostringMetamethod)
{
  EXPECT_EQ(as_text(instance_with({{"_tostring", tostring_I}})), "I");
  // A result that is not a string falls back to the default text.
  SQObjectPtr other = instance_with({{"_tostring", tostring_integer}});
  EXPECT_EQ(as_text(other).substr(0, 14), "(instance : 0x");
  SQObjectPtr out;
  EXPECT_FALSE(vm->ToString(instance_with({{"_tostring", failing}}), out));
  EXPECT_EQ(error(), "mm failed");
  // The output may be the instance's own slot.
  SQObjectPtr self = instance_with({{"_tostring", tostring_I}});
  // Storing the result overwrites the reference to the instance being converted, so ToString must
  // be done with the instance by then.
  ASSERT_TRUE(vm->ToString(self, self));
  EXPECT_EQ(text(self), "I");
  // The stack top is back at zero even after the failed call above.
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(ToStringTest, ConcatSpellsEachOperandAsToStringDoes)
{
  // Expected texts come from ToString itself, so this checks that the two conversions agree, with
  // the operand on either side; NumberTexts checks the spelling.
  const Val operands[] = {I(-42), I(INT64_MIN), F(0.1), F(1e6), F(-INFINITY), B(true), N(), S(""), S("s")};
  for (const Val &o : operands)
  {
    SQObjectPtr v = make(o), left, right;
    std::string t = as_text(v);
    ASSERT_TRUE(vm->ConcatStrings(str("<"), v, left));
    EXPECT_EQ(text(left), "<" + t);
    ASSERT_TRUE(vm->ConcatStrings(v, str(">"), right));
    EXPECT_EQ(text(right), t + ">");
  }
}

TEST_F(ToStringTest, ConcatKeepsEmbeddedZeros)
{
  SQObjectPtr out;
  // The explicit length 3 keeps the bytes after the zero; with "7" appended the result is four
  // bytes long.
  ASSERT_TRUE(vm->ConcatStrings(str("a\0b", 3), SQObjectPtr(SQInteger(7)), out));
  EXPECT_EQ(text(out), std::string("a\0b7", 4));
  EXPECT_FALSE(vm->ConcatStrings(str("a"), instance_with({{"_tostring", failing}}), out));
}

TEST_F(ToStringTest, TypeOf)
{
  struct Case
  {
    Val v;
    const char *expect;
  } cases[] = {{N(), "null"}, {I(1), "integer"}, {F(1), "float"}, {B(true), "bool"}, {S("s"), "string"},
    {T(), "table"}, {A(), "array"}};
  SQObjectPtr out;
  for (const Case &c : cases)
  {
    ASSERT_TRUE(vm->TypeOf(make(c.v), out));
    EXPECT_EQ(text(out), c.expect);
  }
  ASSERT_TRUE(vm->TypeOf(native(tostring_I), out));
  EXPECT_EQ(text(out), "function");
  ASSERT_TRUE(vm->TypeOf(instance_with({}), out));
  EXPECT_EQ(text(out), "instance");
  // A string from _typeof replaces the built-in name "instance", and a failing one makes TypeOf
  // fail.
  ASSERT_TRUE(vm->TypeOf(instance_with({{"_typeof", typeof_point}}), out));
  EXPECT_EQ(text(out), "Point");
  EXPECT_FALSE(vm->TypeOf(instance_with({{"_typeof", failing}}), out));
}

TEST_F(ToStringTest, CloneOfEachType)
{
  SQObjectPtr t = make(T());
  _table(t)->NewSlot(str("k"), SQObjectPtr(SQInteger(1)));
  // The flag sits on this reference, not on the table, and the clone's reference must come back
  // without it so the copy can be changed.
  t._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr out;
  ASSERT_TRUE(vm->Clone(t, out));
  ASSERT_EQ(sq_type(out), OT_TABLE);
  EXPECT_NE(_table(out), _table(t));
  EXPECT_FALSE(sq_isimmutable(out));
  EXPECT_TRUE(_table(out)->IsRawEqual(_table(t)));

  SQObjectPtr a = make(A());
  _array(a)->Append(t);
  a._flags |= SQOBJ_FLAG_IMMUTABLE;
  ASSERT_TRUE(vm->Clone(a, out));
  EXPECT_FALSE(sq_isimmutable(out));
  ASSERT_EQ(_array(out)->Size(), 1);
  EXPECT_EQ(_table(_array(out)->_values[0]), _table(t)); // shallow

  // A string clones to the very same object, unlike the table and array above, which get new ones.
  SQObjectPtr s = str("same");
  ASSERT_TRUE(vm->Clone(s, out));
  EXPECT_EQ(_string(out), _string(s));

  SQObjectPtr cls = make_class({});
  EXPECT_FALSE(vm->Clone(cls, out));
  EXPECT_EQ(error(), "cloning a class");
}

TEST_F(ToStringTest, CloneOfAnInstanceRunsCloned)
{
  SQObjectPtr cls = make_class({{"_cloned", cloned_bumps_field}});
  // The field must be added before the instance is made, so that the instance has a value slot 0
  // for _cloned to read and write.
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("n"), SQObjectPtr(SQInteger(0)), false));
  SQObjectPtr src = make_instance(cls);
  _instance(src)->_values[0] = SQObjectPtr(SQInteger(41));
  SQObjectPtr out;
  ASSERT_TRUE(vm->Clone(src, out)) << error();
  ASSERT_EQ(sq_type(out), OT_INSTANCE);
  EXPECT_NE(_instance(out), _instance(src));
  EXPECT_EQ(_integer(_instance(out)->_values[0]), 42);
  EXPECT_EQ(_integer(_instance(src)->_values[0]), 41);

  SQObjectPtr failing_cls = make_class({{"_cloned", failing}});
  // Holds a known value beforehand to show that a failed clone leaves the output untouched.
  SQObjectPtr keep(SQInteger(5));
  EXPECT_FALSE(vm->Clone(make_instance(failing_cls), keep));
  EXPECT_EQ(show(keep), "int 5");
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(ToStringTest, CloneCarriesTheNativeFields)
{
  SQObjectPtr cls = make_class({});
  // The size has to be set before an instance exists. An int64 at offset 8 takes bytes 8 to 15,
  // the end of the 16-byte block.
  _class(cls)->_udsize = 16;
  ASSERT_TRUE(_class(cls)->NewNativeField(ss, str("x"), 8, SQNFT_INT64));
  SQObjectPtr src = make_instance(cls);
  ASSERT_TRUE(_instance(src)->SetNativeField(0, SQObjectPtr(SQInteger(1234))));
  SQObjectPtr out, x;
  ASSERT_TRUE(vm->Clone(src, out));
  ASSERT_NE(_instance(out)->_userpointer, nullptr);
  // The clone needs its own block holding the same bytes; a shared pointer would let a write
  // through one instance change the other.
  EXPECT_NE(_instance(out)->_userpointer, _instance(src)->_userpointer);
  _instance(out)->GetNativeField(0, x);
  EXPECT_EQ(show(x), "int 1234");
}
