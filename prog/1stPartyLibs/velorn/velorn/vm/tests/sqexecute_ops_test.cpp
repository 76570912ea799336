// The interpreter's arithmetic, comparison, jump, load and member opcodes on
// hand-assembled functions.
#include "interpreter_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqtable.h>

#include <math.h>
#include <stdint.h>

namespace
{
// An argument or an expected result.
struct V
{
  // The tag says which field below holds the value. ERR appears only as a wanted result, since
  // value() has no case for it and would return null.
  enum Kind
  {
    INT,
    FLT,
    BOOL,
    STR,
    ERR, // expected only: the call fails with this text
    TBL,
    NUL,
  } kind;
  // INT and BOOL share this field: B(true) stores 1 here, and expect() compares it with the
  // integer held in a script bool.
  long long i = 0;
  double f = 0;
  const char *s = nullptr;
};
// These builders fill V in member order, kind, i, f, s, so F passes a 0 for i and S and E pass
// zeros for i and f. Reordering the members of V would break them.
V I(long long i) { return {V::INT, i}; }
V F(double f) { return {V::FLT, 0, f}; }
V B(bool b) { return {V::BOOL, b}; }
V S(const char *s) { return {V::STR, 0, 0, s}; }
V E(const char *s) { return {V::ERR, 0, 0, s}; }
V T() { return {V::TBL}; }
V N() { return {V::NUL}; }

class OpsTest : public InterpreterTest
{
protected:
  // Turns a table entry into a script value. Floats are narrowed to SQFloat here, so F(0.1) enters
  // the interpreter as 0.1f, and each T() makes a new empty table, so two of them in one case are
  // different objects.
  SQObjectPtr value(const V &v)
  {
    switch (v.kind)
    {
    case V::INT: return SQObjectPtr(SQInteger(v.i));
    case V::FLT: return SQObjectPtr(SQFloat(v.f));
    case V::BOOL: return SQObjectPtr(v.i != 0);
    case V::STR: return str(v.s);
    case V::TBL: return SQObjectPtr(SQTable::Create(ss, 0));
    default: return SQObjectPtr();
    }
  }
  // Compares the outcome of run() with the wanted value. On failure `got` holds the error text
  // instead of a result. An ASSERT here leaves only this function, so the calling loop still goes
  // on to its next case.
  void expect(const SQObjectPtr &got, bool ok, const V &want, const std::string &what)
  {
    // Handled before the success check below, because this is the one kind for which a failed call
    // is the right outcome.
    if (want.kind == V::ERR)
    {
      EXPECT_FALSE(ok) << what;
      EXPECT_EQ(text_of(got), want.s) << what;
      return;
    }
    ASSERT_TRUE(ok) << what << ": " << error();
    switch (want.kind)
    {
    // The type is asserted before the payload is read, here and in the next two cases. An integer
    // 2 where 2.0 is wanted therefore fails on its type and is not read as a float.
    case V::INT:
      ASSERT_EQ(sq_type(got), OT_INTEGER) << what;
      EXPECT_EQ(_integer(got), want.i) << what;
      break;
    case V::FLT:
      ASSERT_EQ(sq_type(got), OT_FLOAT) << what;
      EXPECT_EQ(_float(got), SQFloat(want.f)) << what; // results are exact 32-bit floats
      break;
    case V::BOOL:
      ASSERT_EQ(sq_type(got), OT_BOOL) << what;
      EXPECT_EQ(_integer(got), want.i) << what;
      break;
    case V::STR: EXPECT_EQ(text_of(got), want.s) << what; break;
    case V::NUL: EXPECT_EQ(sq_type(got), OT_NULL) << what; break;
    default: break;
    }
  }
};
} // namespace

// One binary instruction on p1 and p2 into slot 3, returned.
TEST_F(OpsTest, BinaryOperatorsFastPathsAndErrors)
{
  // Slot 0 is `this`, p1 is slot 1 and p2 slot 2. C names the left operand and B the right one, so
  // SUB B=2 C=1 on INT64_MIN and 1 computes INT64_MIN - 1 and wraps to INT64_MAX. Mixed operands
  // are not rounded to float first: 16777217 - 1.0 gives 16777216.0, while a left side already
  // rounded to 16777216 would give 16777215.
  struct Case
  {
    // For ADDI, B is the number itself and not a slot: INT64_MIN + 2 with B=-5 wraps to INT64_MAX
    // - 2. With D=1 the operation is a subtraction, as its error text shows, so a string that D=0
    // would append to is refused.
    const char *instr;
    // b is still passed when the instruction has no second slot operand; those rows give N() to
    // fill slot 2. Integer division and modulo truncate towards zero, so -7 / 2 is -3 and 7 % -2
    // is 1.
    V a, b, want;
  } cases[] = {
    {"ADD A=3 B=2 C=1", I(INT64_MAX), I(1), I(INT64_MIN)},
    {"ADD A=3 B=2 C=1", I(1), F(2.5), F(3.5)},
    {"ADD A=3 B=2 C=1", F(0.1), F(0.2), F(SQFloat(double(0.1f) + double(0.2f)))},
    {"ADD A=3 B=2 C=1", S("a"), I(1), S("a1")},
    {"ADD A=3 B=2 C=1", T(), I(1), E("arith op + between 'table' and 'integer'")},
    {"SUB A=3 B=2 C=1", I(INT64_MIN), I(1), I(INT64_MAX)},
    {"SUB A=3 B=2 C=1", I(16777217), F(1.0), F(16777216.0)},
    {"MUL A=3 B=2 C=1", I(INT64_MAX), I(2), I(-2)},
    {"MUL A=3 B=2 C=1", F(1.5), I(3), F(4.5)},
    {"DIV A=3 B=2 C=1", I(INT64_MIN), I(-1), E("integer overflow")},
    {"DIV A=3 B=2 C=1", I(7), I(0), E("integer division by zero")},
    {"DIV A=3 B=2 C=1", I(-7), I(2), I(-3)},
    {"DIV A=3 B=2 C=1", F(1.0), I(0), E("float division by zero")},
    {"DIV A=3 B=2 C=1", I(1), F(-0.0), E("float division by zero")},
    {"DIV A=3 B=2 C=1", I(1), I(4), I(0)},
    {"DIV A=3 B=2 C=1", F(1.0), I(4), F(0.25)},
    {"DIV A=3 B=2 C=1", I(3), F(2.0), F(1.5)},
    {"DIV A=3 B=2 C=1", I(16777217), F(1.0), F(16777216.0)},
    {"DIV A=3 B=2 C=1", I(INT64_MIN), I(1), I(INT64_MIN)},
    {"DIV A=3 B=2 C=1", I(7), I(-1), I(-7)},
    // Two floats, each operator: the result the double computation rounds to.
    {"SUB A=3 B=2 C=1", F(0.3), F(0.1), F(SQFloat(double(0.3f) - double(0.1f)))},
    {"MUL A=3 B=2 C=1", F(0.1), F(3.3), F(SQFloat(double(0.1f) * double(3.3f)))},
    {"MUL A=3 B=2 C=1", F(3e38), F(10.0), F(SQFloat(3e39))},
    {"DIV A=3 B=2 C=1", F(1.0), F(3.0), F(SQFloat(1.0 / 3.0))},
    {"DIV A=3 B=2 C=1", F(1.0), F(-0.0), E("float division by zero")},
    {"MOD A=3 B=2 C=1", I(7), I(-2), I(1)},
    {"MOD A=3 B=2 C=1", I(INT64_MIN), I(-1), I(0)},
    {"MOD A=3 B=2 C=1", I(1), I(0), E("integer modulo by zero")},
    {"BITW A=3 B=2 C=1 D=4", I(1), I(64), I(0)},
    {"BITW A=3 B=2 C=1 D=5", I(-8), I(1), I(-4)},
    {"BITW A=3 B=2 C=1 D=0", I(6), S("x"), E("bitwise op between 'integer' and 'string'")},
    {"EQ A=3 B=2 C=1", I(1), F(1.0), B(true)},
    {"NE A=3 B=2 C=1", I(1), F(1.0), B(false)},
    {"CMP A=3 B=2 C=1 D=5", I(3), I(7), I(-1)},
    {"CMP A=3 B=2 C=1 D=6", F(2.0), I(2), B(true)},
    {"CMP A=3 B=2 C=1 D=1", S("a"), S("b"), B(true)},
    {"CMP A=3 B=2 C=1 D=1", T(), T(), E("comparison between table and table")},
    {"ADDI A=3 B=-5 C=1", I(INT64_MIN + 2), N(), I(INT64_MAX - 2)},
    {"ADDI A=3 B=2 C=1", F(0.5), N(), F(2.5)},
    {"ADDI A=3 B=-2 C=1", S("s"), N(), S("s-2")},
    {"ADDI A=3 B=2 C=1 D=1", S("s"), N(), E("arith op - between 'string' and 'integer'")},
  };
  // Each case gets its own small function. `.params 3` counts `this` along with the two arguments,
  // and slot 3 is the first one free for the result.
  for (const Case &k : cases)
  {
    std::string text = std::string(".params 3\n") + k.instr + "\nRETURN A=1 B=3\n";
    bool ok = false;
    SQObjectPtr got = run(text.c_str(), {value(k.a), value(k.b)}, &ok);
    expect(got, ok, k.want, k.instr);
  }
}

// One unary instruction on p1 into slot 2, returned.
TEST_F(OpsTest, UnaryOperatorsAndTypeChecks)
{
  // CHECKTYPE tests slot A, so those rows first MOVE the argument there, and the checked value is
  // then what RETURN hands back. In the row with B=1 null passes and 3 does not.
  struct Case
  {
    const char *instr;
    // Negating INT64_MIN wraps back to INT64_MIN, as it has no positive counterpart. LOADBOOL with
    // B=5 must store a plain 1, because expect() compares the payload of the bool with 1.
    V a, want;
  } cases[] = {
    {"NEG A=2 B=1", I(INT64_MIN), I(INT64_MIN)},
    {"NEG A=2 B=1", F(1.5), F(-1.5)},
    {"NEG A=2 B=1", S("x"), E("attempt to negate a string")},
    {"NOT A=2 B=1", F(-0.0), B(true)},
    {"NOT A=2 B=1", S(""), B(false)},
    {"BWNOT A=2 B=1", I(0), I(-1)},
    {"BWNOT A=2 B=1", F(1.0), E("attempt to perform a bitwise op on a float")},
    {"TYPEOF A=2 B=1", T(), S("table")},
    {"MOVE A=2 B=1\nCHECKTYPE A=2 B=1", N(), N()},
    {"MOVE A=2 B=1\nCHECKTYPE A=2 B=1", I(3), E("type 'integer' differs from the declared type 'null'")},
    {"MOVE A=2 B=1\nCHECKTYPE A=2 B=0x12", S("s"), S("s")},
    {"INSTANCEOF A=2 B=1 C=1", I(1), E("cannot apply instanceof between a integer and a integer")},
    {"LOADINT A=2 B=-7", N(), I(-7)},
    {"LOADFLOAT A=2 B=2.25", N(), F(2.25)},
    {"LOADBOOL A=2 B=5", N(), B(true)},
    {"LOADINT A=2 B=1\nLOADNULLS A=2 B=1", N(), N()},
    {"SETCLASSDOC A=1 B=3", I(1), E("class docstring target is not a class")},
  };
  for (const Case &k : cases)
  {
    // `.stack 3` gives room for `this`, the argument in slot 1 and the result in slot 2.
    std::string text = std::string(".params 2\n.stack 3\n") + k.instr + "\nRETURN A=1 B=2\n";
    bool ok = false;
    SQObjectPtr got = run(text.c_str(), {value(k.a)}, &ok);
    expect(got, ok, k.want, k.instr);
  }
}

TEST_F(OpsTest, IncrementsOfLocalsAndMembers)
{
  // INCL adds D to local B in place. PINCL first copies the old value to A and then steps B, so
  // the rows come in pairs that return slot 2 for the old value (41) and slot 1 for the new one
  // (42).
  struct Case
  {
    // A negative step is done as a subtraction of its magnitude: "x" with D=3 becomes "x3", but
    // with D=-3 it fails with an error that names the operator -.
    const char *code;
    V a, want;
  } cases[] = {
    {"INCL B=1 D=-1\nRETURN A=1 B=1", I(INT64_MIN), I(INT64_MAX)},
    {"INCL B=1 D=2\nRETURN A=1 B=1", F(0.5), F(2.5)},
    {"INCL B=1 D=3\nRETURN A=1 B=1", S("x"), S("x3")},
    {"INCL B=1 D=-3\nRETURN A=1 B=1", S("x"), E("arith op - between 'string' and 'integer'")},
    {"PINCL A=2 B=1 D=1\nRETURN A=1 B=2", I(41), I(41)},
    {"PINCL A=2 B=1 D=1\nRETURN A=1 B=1", I(41), I(42)},
    {"PINCL A=2 B=1 D=1\nRETURN A=1 B=2", F(1.5), F(1.5)},
    {"PINCL A=2 B=1 D=1\nRETURN A=1 B=1", F(1.5), F(2.5)},
    // Its own target: the old value goes there first, then the new one.
    {"PINCL A=1 B=1 D=1\nRETURN A=1 B=1", I(41), I(42)},
    {"LOAD A=2 B=0\nPINCL A=2 B=1 D=-1\nRETURN A=1 B=2", I(41), I(41)},
  };
  for (const Case &k : cases)
  {
    // Only the last case uses the literal. It loads the string into slot 2 first, so PINCL has to
    // replace a string object there and not an empty slot.
    std::string text = std::string(".params 2\n.stack 3\n.literal \"counted\"\n") + k.code + "\n";
    bool ok = false;
    SQObjectPtr got = run(text.c_str(), {value(k.a)}, &ok);
    expect(got, ok, k.want, k.code);
  }

  // t.n++ leaves the old value, ++t.n the new one; t.n += 5 the sum.
  SQObjectPtr t(SQTable::Create(ss, 0));
  _table(t)->NewSlot(str("n"), SQObjectPtr(SQInteger(10)));
  bool ok = false;
  // t.n starts at 10. PINC leaves 10 in slot 3 and makes the member 11, INC by -3 makes it 8 and
  // puts 8 in slot 4, and the compound add puts 8 + 5 = 13 in slot 6. A function returns one
  // value, so the three results are gathered in an array, which NEWOBJ creates when D=1.
  SQObjectPtr got = run(".params 2\n.literal \"n\"\n.literal 5\n"
                        "LOAD A=2 B=0\nPINC A=3 B=1 C=2 D=1\nINC A=4 B=1 C=2 D=-3\n"
                        "LOAD A=5 B=1\nCOMPARITHK A=6 B=1/5 C=0 D='+'\n"
                        "NEWOBJ A=7 D=1\nAPPENDARRAY A=7 B=3\nAPPENDARRAY A=7 B=4\nAPPENDARRAY A=7 B=6\nRETURN A=1 B=7\n",
    {t}, &ok);
  ASSERT_TRUE(ok) << error();
  ASSERT_EQ(sq_type(got), OT_ARRAY);
  SQArray *a = _array(got);
  // Asserted and not just expected, since the reads below index the values directly.
  ASSERT_EQ(a->Size(), 3);
  EXPECT_EQ(_integer(a->_values[0]), 10);
  EXPECT_EQ(_integer(a->_values[1]), 8);
  EXPECT_EQ(_integer(a->_values[2]), 13);
}

// a[i]++, ++a[i] and a[i]-- on the array p1: integer elements at an index in
// range are stepped in place, everything else as a member update.
TEST_F(OpsTest, IncrementsOfArrayElements)
{
  // Builds a new array on each call, because the instructions under test change it in place. The
  // elements cover a plain integer, a float, and an integer whose next step overflows.
  auto numbers = [this] {
    SQArray *a = SQArray::Create(ss, 0);
    a->Append(SQObjectPtr(SQInteger(10)));
    a->Append(SQObjectPtr(SQFloat(2.5)));
    a->Append(SQObjectPtr(SQInteger(INT64_MAX)));
    return SQObjectPtr(a);
  };
  SQObjectPtr arr = numbers();
  bool ok = false;
  // Element 0 goes 10, 11, 8, leaving 10 in slot 3 and 8 in slot 4. Element 1 leaves 2.5 in slot 5
  // and becomes 3.5. Element 2 wraps from INT64_MAX to INT64_MIN, which INC also puts in slot 6.
  SQObjectPtr got = run(".params 2\n"
                        "LOADINT A=2 B=0\nPINC A=3 B=1 C=2 D=1\nINC A=4 B=1 C=2 D=-3\n"
                        "LOADINT A=2 B=1\nPINC A=5 B=1 C=2 D=1\n"
                        "LOADINT A=2 B=2\nINC A=6 B=1 C=2 D=1\n"
                        "NEWOBJ A=7 D=1\nAPPENDARRAY A=7 B=3\nAPPENDARRAY A=7 B=4\nAPPENDARRAY A=7 B=5\n"
                        "APPENDARRAY A=7 B=6\nRETURN A=1 B=7\n",
    {arr}, &ok);
  ASSERT_TRUE(ok) << error();
  SQArray *res = _array(got), *a = _array(arr);
  ASSERT_EQ(res->Size(), 4);
  EXPECT_EQ(_integer(res->_values[0]), 10);
  EXPECT_EQ(_integer(res->_values[1]), 8);
  EXPECT_EQ(_float(res->_values[2]), 2.5f);
  EXPECT_EQ(_integer(res->_values[3]), INT64_MIN);
  // `arr` refers to the same array the function received, so the steps must show here as well as
  // in the returned values.
  EXPECT_EQ(_integer(a->_values[0]), 8);
  EXPECT_EQ(_float(a->_values[1]), 3.5f);
  EXPECT_EQ(_integer(a->_values[2]), INT64_MIN);

  // The target is the array's only holder: the element is stepped first.
  got = run(".params 1\n.stack 4\nNEWOBJ A=1 D=1\nAPPENDARRAY A=1 B=6 C=2\nLOADINT A=2 B=0\n"
            "PINC A=1 B=1 C=2 D=1\nRETURN A=1 B=1\n",
    {}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(_integer(got), 6);

  // Index 3 is one past the end of the three elements, and -1 is not counted back from the end.
  // Both give the same missing-index error as any other absent key.
  struct Case
  {
    const char *index;
    bool frozen;
    const char *error;
  } errors[] = {
    {"LOADINT A=2 B=3", false, "the index '3' (type='integer') does not exist"},
    {"LOADINT A=2 B=-1", false, "the index '-1' (type='integer') does not exist"},
    {"LOADINT A=2 B=0", true, "trying to modify immutable 'array'"},
  };
  for (const Case &k : errors)
  {
    SQObjectPtr target = numbers();
    // The flag is set on this handle, not in the array, and it travels with the handle when it is
    // passed as the argument.
    if (k.frozen)
      target._flags |= SQOBJ_FLAG_IMMUTABLE;
    std::string text = std::string(".params 2\n") + k.index + "\nPINC A=3 B=1 C=2 D=1\nRETURN A=1 B=3\n";
    got = run(text.c_str(), {target}, &ok);
    EXPECT_FALSE(ok) << k.index;
    EXPECT_EQ(text_of(got), k.error) << k.index;
    // A refused step must leave the array as it was, so element 0 still holds its first value.
    EXPECT_EQ(_integer(_array(target)->_values[0]), 10) << k.index;
  }
}

// Sums 1..p1 with a compare-and-jump loop.
TEST_F(OpsTest, LoopsRunOnCompareAndJump)
{
  const char *sum = ".params 2\n"
                    "LOADINT A=2 B=0\n" // sum
                    "LOADINT A=3 B=1\n" // i
                    "loop:\n"
                    "JCMP A=1 B=@done C=3 D=4\n" // leave when !(i > n) fails: jump when i > n
                    "ADD A=2 B=3 C=2\n"
                    "INCL B=3 D=1\n"
                    "JMP B=@loop\n"
                    "done:\n"
                    "RETURN A=1 B=2\n";
  // D=4 without bit 3 inverts: the jump is taken when i > n does not hold.
  // That is the wrong way round for a loop exit, so the inverted form is
  // checked on its own first.
  bool ok = false;
  // With i = 1 and n = 10 the jump is taken before the first ADD, so the sum is still 0.
  SQObjectPtr got = run(sum, {SQObjectPtr(SQInteger(10))}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(_integer(got), 0) << "1 > 10 does not hold: the inverted jump leaves at once";

  // Same loop with only D changed, from 4 to 12 (4 + 8). It adds i = 1 to 10 and leaves when i
  // reaches 11, giving 55.
  const char *sum_loop = ".params 2\n"
                         "LOADINT A=2 B=0\n"
                         "LOADINT A=3 B=1\n"
                         "loop:\n"
                         "JCMP A=1 B=@done C=3 D=12\n" // bit 3 set: jump when i > n
                         "ADD A=2 B=3 C=2\n"
                         "INCL B=3 D=1\n"
                         "JMP B=@loop\n"
                         "done:\n"
                         "RETURN A=1 B=2\n";
  got = run(sum_loop, {SQObjectPtr(SQInteger(10))}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(_integer(got), 55);

  // Every compare-and-jump form with its code: the result is 1 when the
  // jump was taken.
  struct Case
  {
    // In JCMP the left operand is C and the right one is slot A, here slot 2, which is preset to
    // 3. JCMPI and JCMPF carry the jump target in A and the constant in B. AND, OR and
    // NULLCOALESCE use slot 2 as their target instead.
    const char *jump;
    // The NAN row must not jump, since no ordered comparison with NaN holds. The false row shows
    // that NULLCOALESCE tests for null and not for truth: false is not null, so it jumps.
    V left;
    bool taken;
  } cases[] = {
    {"JCMP A=2 B=@yes C=1 D=3", I(5), true}, // <= inverted: taken when 5 > 3
    {"JCMP A=2 B=@yes C=1 D=11", I(5), false},
    {"JCMPI A=@yes B=5 C=1 D=10", F(5.0), true},
    {"JCMPI A=@yes B=-1 C=1 D=9", I(-2), true},
    {"JCMPF A=@yes B=0.5 C=1 D=12", I(1), true},
    {"JCMPF A=@yes B=0.5 C=1 D=9", F(NAN), false},
    {"JCMPK A=0 B=@yes C=1 D=10", S("k"), true},
    {"JCMPK A=0 B=@yes C=1 D=9", N(), true}, // null is below anything
    {"JZ A=1 B=@yes C=0", I(0), true},
    {"JZ A=1 B=@yes C=1", I(0), false},
    {"AND A=2 B=@yes C=1", F(0.0), true},
    {"OR A=2 B=@yes C=1", F(0.0), false},
    {"NULLCOALESCE A=2 B=@yes C=1", B(false), true},
  };
  for (const Case &k : cases)
  {
    // Falling through loads 0 and jumping to `yes` loads 1, so the returned number tells which
    // path ran.
    std::string text = std::string(".params 2\n.stack 4\n.literal \"k\"\nLOADINT A=2 B=3\n") + k.jump +
                       "\nLOADINT A=3 B=0\nRETURN A=1 B=3\nyes:\nLOADINT A=3 B=1\nRETURN A=1 B=3\n";
    got = run(text.c_str(), {value(k.left)}, &ok);
    ASSERT_TRUE(ok) << k.jump << ": " << error();
    EXPECT_EQ(_integer(got), k.taken ? 1 : 0) << k.jump;
  }

  // Two tables have no order, so the jump form must raise the error as CMP does. B=0 leads to the
  // next instruction either way, so a comparison that passed by mistake would return normally and
  // show up in `ok`.
  got = run(".params 3\nJCMP A=2 B=0 C=1 D=9\nRETURN A=1 B=1\n",
    {SQObjectPtr(SQTable::Create(ss, 0)), SQObjectPtr(SQTable::Create(ss, 0))}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text_of(got), "comparison between table and table");
}

TEST_F(OpsTest, LoadsAndMovesWithTheirSecondTargets)
{
  bool ok = false;
  // C tells APPENDARRAY how to read B: a slot by default, a literal index with C=1, the integer
  // itself with C=2 and a bool with C=4. So B=1 C=1 appends literal 1, which is 7, and B=-3 C=2
  // appends -3.
  SQObjectPtr got = run(".params 2\n.literal \"x\"\n.literal 7\n"
                        "LOAD_MOVE A=2 B=0 C=3 D=1\n" // s2 = "x", s3 = p1
                        "LOAD2 A=4 B=1 C=5 D=0\n"      // s4 = 7, s5 = "x"
                        "MOVE2 A=6 B=3 C=7 D=4\n"      // s6 = p1, s7 = 7
                        "NEWOBJ A=8 D=1 B=2\n"
                        "APPENDARRAY A=8 B=2\nAPPENDARRAY A=8 B=6\nAPPENDARRAY A=8 B=7\nAPPENDARRAY A=8 B=5\n"
                        "APPENDARRAY A=8 B=1 C=1\nAPPENDARRAY A=8 B=-3 C=2\nAPPENDARRAY A=8 B=1 C=4\n"
                        "LOADROOT A=9\nAPPENDARRAY A=8 B=9\nRETURN A=1 B=8\n",
    {SQObjectPtr(SQInteger(42))}, &ok);
  ASSERT_TRUE(ok) << error();
  SQArray *a = _array(got);
  ASSERT_EQ(a->Size(), 8);
  EXPECT_EQ(text_of(a->_values[0]), "x");
  EXPECT_EQ(_integer(a->_values[1]), 42);
  EXPECT_EQ(_integer(a->_values[2]), 7);
  EXPECT_EQ(text_of(a->_values[3]), "x");
  EXPECT_EQ(_integer(a->_values[4]), 7);
  EXPECT_EQ(_integer(a->_values[5]), -3);
  EXPECT_EQ(sq_type(a->_values[6]), OT_BOOL);
  // Identity is checked, not content: LOADROOT must give the VM's own root table.
  EXPECT_TRUE(sq_issame(a->_values[7], vm->_root_table));
}

TEST_F(OpsTest, GetFlagsDecideMissingKeys)
{
  struct Case
  {
    // 0 makes a missing key an error and 2 turns it into null. 6 is 2 + 4, where the added bit
    // leaves the target slot untouched.
    int flags;
    V want;
  } cases[] = {
    {0, E("the index 'nokey' (type='string') does not exist")},
    {2, N()},
    {6, I(99)}, // the target keeps its value
  };
  for (const Case &k : cases)
  {
    // Slot 2 is preset to 99 so that a target left alone can be told from one that was set to
    // null.
    std::string text = ".params 2\n.literal \"nokey\"\nLOADINT A=2 B=99\nGETK A=2 B=0 C=1 D=" + std::to_string(k.flags) +
                       "\nRETURN A=1 B=2\n";
    bool ok = false;
    SQObjectPtr got = run(text.c_str(), {SQObjectPtr(SQTable::Create(ss, 0))}, &ok);
    expect(got, ok, k.want, text);
  }
}

TEST_F(OpsTest, SlotsAreSetCreatedAndDeleted)
{
  // Both runs below work on this table: the first leaves k = 6 in it and the second deletes that
  // key.
  SQObjectPtr t(SQTable::Create(ss, 0));
  bool ok = false;
  // NEWSLOTK may create a key, while SETK and SETI only assign to one that exists, which is why
  // t[0] fails on this table. SETK also copies the assigned value to slot A; A=255 stands where no
  // copy is wanted. The RETURN is not reached.
  SQObjectPtr got = run(".params 2\n.literal \"k\"\n.literal \"gone\"\n"
                        "LOADINT A=2 B=5\nNEWSLOTK A=255 B=0 C=1 D=2\n" // t.k <- 5
                        "LOADINT A=3 B=6\nSETK A=4 B=0 C=1 D=3\n"       // t.k = 6, s4 = 6
                        "SETI A=255 B=0 C=1 D=3\n"                      // t[0] = 6 fails: no such key
                        "RETURN A=1 B=4\n",
    {t}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text_of(got), "the index '0' (type='integer') does not exist");
  SQObjectPtr v;
  ASSERT_TRUE(_table(t)->Get(str("k"), v));
  EXPECT_EQ(_integer(v), 6) << "the steps before the failing one took effect";

  // DELETE puts the removed value, 6, in slot 3. EXISTS then finds nothing and gives false, read
  // below as 0.
  got = run(".params 2\n.literal \"k\"\nLOAD A=2 B=0\nDELETE A=3 B=1 C=2\nEXISTS A=4 B=1 C=2\n"
            "NEWOBJ A=5 D=1\nAPPENDARRAY A=5 B=3\nAPPENDARRAY A=5 B=4\nRETURN A=1 B=5\n",
    {t}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(_integer(_array(got)->_values[0]), 6);
  EXPECT_EQ(_integer(_array(got)->_values[1]), 0);
  EXPECT_EQ(_table(t)->CountUsed(), 0);
}

// The second word of a cached member instruction remembers the node of a
// table layout or the member of a class, and a different layout is still
// read correctly.
TEST_F(OpsTest, CachedMemberAccessRewritesItsCacheWord)
{
  const char *text = ".params 2\n.literal \"b\"\nGETK_CACHED A=2 B=0 C=1\nRETURN A=1 B=2\n";
  // The cache is part of the function's code, so the same closure has to be called again and again
  // for one call to see what an earlier one stored.
  SQObjectPtr c = closure(text);
  // GETK_CACHED is the first instruction, so its cache word is at index 1. The pointer stays
  // useful because the interpreter rewrites that word in place.
  const SQInstruction *cacheword = _closure(c)->_function->Instructions() + 1;
  auto cache_is_zero = [&] { return cacheword->_arg1 == 0 && cacheword->op == 0 && cacheword->_arg0 == 0; };

  // Both tables get the same keys in the same order and so share a layout. Only the value of b
  // differs, 2 and 3: a cache that kept the value and not its position would return 2 for the
  // second table.
  SQObjectPtr t1(SQTable::Create(ss, 0)), t2(SQTable::Create(ss, 0));
  for (SQObjectPtr *t : {&t1, &t2})
  {
    _table(*t)->NewSlot(str("a"), SQObjectPtr(SQInteger(1)));
    _table(*t)->NewSlot(str("b"), SQObjectPtr(SQInteger(t == &t1 ? 2 : 3)));
  }
  // A hash of 0 means the table has no layout id, and then the cache would not be filled and the
  // checks below would prove nothing.
  ASSERT_NE(_table(t1)->_layout_hash, 0u);
  SQObjectPtr res;
  ASSERT_TRUE(call(c, {t1}, res)) << error();
  EXPECT_EQ(_integer(res), 2);
  EXPECT_FALSE(cache_is_zero());
  ASSERT_TRUE(call(c, {t2}, res)) << error();
  EXPECT_EQ(_integer(res), 3) << "same layout: the cached node of the other table";

  // Here b is the first and only key, so the position remembered for the a, b layout must not be
  // used.
  SQObjectPtr other(SQTable::Create(ss, 0));
  _table(other)->NewSlot(str("b"), SQObjectPtr(SQInteger(4)));
  ASSERT_TRUE(call(c, {other}, res)) << error();
  EXPECT_EQ(_integer(res), 4);

  // Instances: a field through the class's member cache, then a set.
  SQObjectPtr cls(SQClass::Create(vm, nullptr));
  _class(cls)->NewSlot(ss, str("b"), SQObjectPtr(SQInteger(7)), false);
  SQObjectPtr inst(_class(cls)->CreateInstance(vm));
  // Called twice on purpose: the cache word still describes a table at the first call, and the
  // second can use what the first one stored for the class.
  ASSERT_TRUE(call(c, {inst}, res)) << error();
  EXPECT_EQ(_integer(res), 7);
  ASSERT_TRUE(call(c, {inst}, res)) << error();
  EXPECT_EQ(_integer(res), 7);
  // The setter is another function with a cache word of its own. Its second call, with 9, can go
  // through the cache filled by the first, and the getter must then see 9 and not 8.
  SQObjectPtr set = closure(".params 3\n.literal \"b\"\nSETK_CACHED A=255 B=0 C=1 D=2\nRETURN A=1 B=2\n");
  ASSERT_TRUE(call(set, {inst, SQObjectPtr(SQInteger(8))}, res)) << error();
  ASSERT_TRUE(call(set, {inst, SQObjectPtr(SQInteger(9))}, res)) << error();
  ASSERT_TRUE(call(c, {inst}, res)) << error();
  EXPECT_EQ(_integer(res), 9);

  // Another class at the same site has the member at another index; an
  // immutable handle is not written through the cache.
  SQObjectPtr cls2(SQClass::Create(vm, nullptr));
  // Adding a first moves b behind it, whereas b is the only member of cls. An index cached for one
  // class would therefore pick the wrong member, or none, in the other.
  _class(cls2)->NewSlot(ss, str("a"), SQObjectPtr(SQInteger(5)), false);
  _class(cls2)->NewSlot(ss, str("b"), SQObjectPtr(SQInteger(6)), false);
  SQObjectPtr inst2(_class(cls2)->CreateInstance(vm));
  // Alternating the two classes means each call finds the cache filled for the other one, so every
  // read has to check the class before using the index.
  for (int round = 0; round < 2; round++)
  {
    ASSERT_TRUE(call(c, {inst2}, res)) << error();
    EXPECT_EQ(_integer(res), 6);
    ASSERT_TRUE(call(c, {inst}, res)) << error();
    EXPECT_EQ(_integer(res), 9);
  }
  // Copying the handle and flagging the copy leaves `inst` writable, though both refer to one
  // instance. The setter's cache already matches this class, so the flag has to be checked on the
  // cached path too.
  SQObjectPtr frozen = inst;
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(call(set, {frozen, SQObjectPtr(SQInteger(1))}, res));
  ASSERT_TRUE(call(c, {inst}, res)) << error();
  EXPECT_EQ(_integer(res), 9);

  // A missing member of an instance: the index error with the key.
  SQObjectPtr missing = closure(".params 2\n.literal \"zz\"\nGETK_CACHED A=2 B=0 C=1\nRETURN A=1 B=2\n");
  EXPECT_FALSE(call(missing, {inst}, res));
  EXPECT_EQ(error(), "the index 'zz' (type='string') does not exist");
}

TEST_F(OpsTest, ObjectOpcodesCallMethodsCloneSpreadAndBuildClasses)
{
  // t.twice(5) through PREPCALLK: the receiver goes to the `this` register.
  SQObjectPtr t(SQTable::Create(ss, 0));
  // Inside the method slot 0 is `this` and slot 1 the argument, so ADD with both operands on slot
  // 1 doubles it.
  _table(t)->NewSlot(str("twice"), closure(".params 2\nADD A=2 B=1 C=1\nRETURN A=1 B=2\n"));
  _table(t)->NewSlot(str("k"), SQObjectPtr(SQInteger(1)));
  bool ok = false;
  // PREPCALLK puts the method in slot 2 and the receiver in slot 3, right before the argument in
  // slot 4. CALL takes its arguments from slot 3 on, and D=2 counts `this` as one of them. 5 + 5
  // gives 10.
  SQObjectPtr got = run(".params 2\n.stack 6\n.literal \"twice\"\nPREPCALLK A=2 B=0 C=1 D=3\nLOADINT A=4 B=5\n"
                        "CALL A=5 B=2 C=3 D=2\nRETURN A=1 B=5\n",
    {t}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(_integer(got), 10);
  got = run(".params 2\n.literal \"nope\"\nPREPCALLK A=2 B=0 C=1 D=3\nRETURN A=1 B=2\n", {t}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text_of(got), "the index 'nope' (type='string') does not exist");

  // A clone is a new table; spreading a table into a fresh one copies it.
  got = run(".params 2\nCLONE A=2 B=1\nRETURN A=1 B=2\n", {t}, &ok);
  ASSERT_TRUE(ok) << error();
  ASSERT_EQ(sq_type(got), OT_TABLE);
  // Equal counts alone would also hold if CLONE returned the same table, so the pointers are
  // compared first.
  EXPECT_NE(_table(got), _table(t));
  EXPECT_EQ(_table(got)->CountUsed(), 2);
  got = run(".params 2\nNEWOBJ A=2 D=0\nSPREAD A=2 B=1\nRETURN A=1 B=2\n", {t}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(_table(got)->CountUsed(), 2);
  // D=1 makes the target an array, where D=0 above made a table. A table has no element order to
  // append by, so SPREAD refuses it.
  got = run(".params 2\nNEWOBJ A=2 D=1\nSPREAD A=2 B=1\nRETURN A=1 B=2\n", {t}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text_of(got), "only an array can be spread into an array, got table");

  // A class from a base, a static member through NEWSLOTA, instanceof.
  got = run(".params 2\n.stack 6\n.literal \"s\"\nNEWOBJ A=2 B=-1 D=2\nNEWOBJ A=3 B=2 D=2\n"
            "LOAD A=4 B=0\nNEWSLOTA A=2 B=3 C=4 D=1\nCALL A=5 B=3 C=0 D=1\n"
            "INSTANCEOF A=4 B=2 C=5\nRETURN A=1 B=4\n",
    {SQObjectPtr(SQInteger(9))}, &ok);
  ASSERT_TRUE(ok) << error();
  EXPECT_EQ(sq_type(got), OT_BOOL);
  EXPECT_EQ(_integer(got), 1) << "an instance of the derived class is one of the base";
  // B=1 names the slot holding the integer 9 as the base.
  got = run(".params 2\nNEWOBJ A=2 B=1 D=2\nRETURN A=1 B=2\n", {SQObjectPtr(SQInteger(9))}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text_of(got), "trying to inherit from a integer");
}

TEST_F(OpsTest, OuterCellsCloseAtTheirBlockAndUnknownOpcodesAreSkipped)
{
  // CLOSE closes the cells of a block: the closure keeps the value it saw
  // then, while the slot goes on changing.
  SQObjectPtr getter(sq_test_assemble(ss, ".outer local 2 \"x\"\n.stack 4\nGETOUTER A=1 B=0 C=2 D=1\nRETURN A=1 B=2\n", nullptr));
  SQObjectPtr maker = closure(".functions 1\n.stack 4\nLOADINT A=2 B=1\nCLOSURE A=3 B=0\nCLOSE B=2\nLOADINT A=2 B=2\nRETURN A=1 B=3\n");
  // `.functions 1` only reserves the place. It has to be filled before the call, since CLOSURE B=0
  // builds the closure from this entry.
  _closure(maker)->_function->_functions[0] = getter;
  SQObjectPtr get, res;
  ASSERT_TRUE(call(maker, {}, get)) << error();
  ASSERT_TRUE(call(get, {}, res)) << error();
  // CLOSE ran while slot 2 held 1. Had the cell still been tied to the slot, the later LOADINT
  // would have made this 2.
  EXPECT_EQ(_integer(res), 1) << "GETOUTER's second target copied the cell's value";

  SQObjectPtr skip = closure(".stack 3\nLOADINT A=1 B=4\nNOP\nRETURN A=1 B=1\n");
  SQInstruction *code = _closure(skip)->_function->Instructions();
  // Index 1 is the NOP, which is there to be overwritten with a number the interpreter has no
  // opcode for. Execution must go on to the RETURN behind it with slot 1 unchanged.
  code[1].op = 200;
  ASSERT_TRUE(call(skip, {}, res)) << error();
  EXPECT_EQ(_integer(res), 4);
}

TEST_F(OpsTest, LocalIncrementOfAnInstanceCallsItsMetamethodWithTheMagnitude)
{
  // _sub(other) returns [this-marker, other]: which metamethod ran and with what.
  SQObjectPtr cls(SQClass::Create(vm, nullptr));
  // The literal "sub" is appended first and then slot 1, the operand, so the returned array
  // records both that `_sub` ran and what it was given.
  _class(cls)->NewSlot(ss, str("_sub"), closure(".params 2\n.literal \"sub\"\nNEWOBJ A=2 D=1\nAPPENDARRAY A=2 B=0 C=1\n"
                                                "APPENDARRAY A=2 B=1\nRETURN A=1 B=2\n"),
    false);
  SQObjectPtr inst(_class(cls)->CreateInstance(vm));
  bool ok = false;
  // INCL stores the metamethod's result back in the local, so slot 1 holds the array and no longer
  // the instance. The step of -3 reaches `_sub` as 3, because the sign has already chosen the
  // operator.
  SQObjectPtr got = run(".params 2\nINCL B=1 D=-3\nRETURN A=1 B=1\n", {inst}, &ok);
  ASSERT_TRUE(ok) << error();
  ASSERT_EQ(sq_type(got), OT_ARRAY);
  EXPECT_EQ(text_of(_array(got)->_values[0]), "sub");
  EXPECT_EQ(_integer(_array(got)->_values[1]), 3);
}

TEST_F(OpsTest, TablesWithoutALayoutIdLeaveTheCacheAlone)
{
  SQObjectPtr c = closure(".params 2\n.literal \"b\"\nGETK_CACHED A=2 B=0 C=1\nRETURN A=1 B=2\n");
  const SQInstruction *cacheword = _closure(c)->_function->Instructions() + 1;
  SQObjectPtr t(SQTable::Create(ss, 0));
  // One key that is not a string is enough to leave the layout hash at 0, even though b is added
  // as a normal string key afterwards.
  _table(t)->NewSlot(SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(1))); // a key that is no string
  _table(t)->NewSlot(str("b"), SQObjectPtr(SQInteger(2)));
  ASSERT_EQ(_table(t)->_layout_hash, 0u);
  SQObjectPtr res;
  ASSERT_TRUE(call(c, {t}, res)) << error();
  // The value must still be found by an ordinary lookup, with nothing remembered for the next
  // call.
  EXPECT_EQ(_integer(res), 2);
  EXPECT_EQ(cacheword->_arg1, 0);
  EXPECT_EQ(cacheword->op, 0);
  // The OR is zero only if all three fields are, so together with the two checks above the whole
  // word is shown to be untouched.
  EXPECT_EQ(cacheword->_arg0 | cacheword->_arg2 | cacheword->_arg3, 0);
}
