// Error texts, native argument checks and fastcall clean-up.
#include "shared_state_fixture.h"

#include <sqnativeclosure.h>
#include <sqtable.h>
#include <sqvm.h>

#include <string>

namespace
{
SQInteger no_op(HSQUIRRELVM) { return 0; }

class ErrorTest : public ScriptThreadTest
{
protected:

  // An error can be any value, so one that is no string yields a marker text and the comparison
  // fails readably.
  std::string lastError() const
  {
    return sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : "<not a string>";
  }
  // Without a name _name stays null, which the error texts print as '<unknown>'.
  SQObjectPtr native(const char *name)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, no_op, 0);
    if (name)
      nc->_name = str(name);
    return SQObjectPtr(nc);
  }
};
} // namespace

TEST_F(ErrorTest, RaisedTextsAreCutAtTheFormatLengthPlus256)
{
  std::string longtext(1000, 'x');
  // "%s!" is 3 characters long, so the limit is 3 + 256 = 259 bytes. The cut falls among the x's
  // and the exclamation mark is lost.
  EXPECT_FALSE(vm->RaiseError("%s!", longtext.c_str()));
  EXPECT_EQ(lastError(), std::string(258, 'x')); // 3 + 256 bytes with the terminator
  EXPECT_FALSE(vm->RaiseError("plain %d", 5));
  EXPECT_EQ(lastError(), "plain 5");
}

TEST_F(ErrorTest, ErrorValueTextQuotesNumbersAndShortStrings)
{
  // Lengths on both sides of the limit: 58 characters are shown whole, and from 59 on the first 58
  // are followed by dots.
  std::string s58(58, 'a'), s59(59, 'b');
  // Numbers and strings show value and type, other types just their name. The integer needs more
  // than 32 bits, and the float is printed with 14 significant digits, which exposes the rounding
  // of 0.1f.
  struct Case
  {
    SQObjectPtr value;
    std::string text;
  } cases[] = {
    {SQObjectPtr(SQInteger(-9000000000LL)), "'-9000000000' (type='integer')"},
    {SQObjectPtr(SQFloat(0.1f)), "'0.10000000149012' (type='float')"},
    {str("key"), "'key' (type='string')"},
    {str(s58.c_str()), "'" + s58 + "' (type='string')"},
    {str(s59.c_str()), "'" + std::string(58, 'b') + "...' (type='string')"},
    {SQObjectPtr(), "null"},
    {SQObjectPtr(true), "bool"},
    {SQObjectPtr(SQTable::Create(ss, 0)), "table"},
  };
  for (const Case &k : cases)
  {
    SQObjectPtr t = vm->ErrorValueText(k.value);
    ASSERT_EQ(sq_type(t), OT_STRING);
    EXPECT_EQ(std::string(_stringval(t)), k.text);
  }
}

TEST_F(ErrorTest, IndexCompareAndMetamethodErrors)
{
  vm->RaiseIdxError(str("missing"));
  EXPECT_EQ(lastError(), "the index 'missing' (type='string') does not exist");
  vm->RaiseCompareError(SQObjectPtr(SQInteger(3)), SQObjectPtr(SQTable::Create(ss, 0)));
  EXPECT_EQ(lastError(), "comparison between '3' (type='integer') and table");

  vm->RaiseError("inner failure");
  // Wraps whatever _last_error holds, so the original error must have been raised before this
  // call.
  vm->RaiseMetamethodError("_get");
  EXPECT_EQ(lastError(), "Error in '_get' metamethod: inner failure");
  // A thrown value that is no string is put into the text in the form ErrorValueText gives it.
  vm->RaiseErrorValue(SQObjectPtr(SQInteger(42)));
  vm->RaiseMetamethodError("_set");
  EXPECT_EQ(lastError(), "Error in '_set' metamethod: '42' (type='integer')");
}

TEST_F(ErrorTest, ParamTypeErrorListsTheMaskBitsBelow16)
{
  // The weakref bit lies at 16 or above and is left out, so the second row lists just null and
  // table. Closures and native closures share a name, and it is listed once for each bit. A null
  // and an empty function name both print as '<unknown>'.
  struct Case
  {
    SQInteger mask;
    SQInteger type;
    const char *name;
    const char *text;
  } cases[] = {
    {_RT_INTEGER | _RT_FLOAT, OT_STRING, "clamp",
      "parameter 2 of 'clamp' has an invalid type 'string' ; expected: 'integer|float'"},
    {_RT_NULL | _RT_TABLE | _RT_WEAKREF, OT_ARRAY, nullptr,
      "parameter 2 of '<unknown>' has an invalid type 'array' ; expected: 'null|table'"},
    {_RT_CLOSURE | _RT_NATIVECLOSURE, OT_NULL, "",
      "parameter 2 of '<unknown>' has an invalid type 'null' ; expected: 'function|function'"},
  };
  for (const Case &k : cases)
  {
    EXPECT_FALSE(vm->RaiseParamTypeError(2, k.mask, k.type, k.name));
    EXPECT_EQ(lastError(), k.text);
  }
}

TEST_F(ErrorTest, DescribeValueForAsyncReports)
{
  // Unlike ErrorValueText, this description gives the value of a bool and hides the contents of a
  // string.
  struct Case
  {
    SQObjectPtr value;
    const char *text;
  } cases[] = {
    {SQObjectPtr(), "null"},
    {SQObjectPtr(false), "bool false"},
    {SQObjectPtr(SQInteger(7)), "integer 7"},
    {SQObjectPtr(SQFloat(2.5f)), "float 2.5"},
    {str("text"), "<string>"},
  };
  for (const Case &k : cases)
  {
    char buf[64];
    DescribeValue(k.value, buf, sizeof(buf));
    EXPECT_STREQ(buf, k.text);
  }
}

TEST_F(ErrorTest, NativeArgumentMasksTreatNullAsBitOneAndSkipAllOnes)
{
  SQObjectPtr ncv = native("pick");
  SQNativeClosure *nc = _nativeclosure(ncv);
  nc->_typecheck.push_back(-1); // the receiver: anything
  // Null has a bit of its own like the other types, so it passes here but not for the next
  // parameter. The receiver counts as parameter 0 in the error texts.
  nc->_typecheck.push_back(_RT_NULL | _RT_INTEGER);
  nc->_typecheck.push_back(_RT_STRING);

  struct Case
  {
    SQObjectPtr args[3];
    SQInteger nargs;
    const char *error; // null: accepted
  } cases[] = {
    {{SQObjectPtr(), SQObjectPtr(), str("s")}, 3, nullptr},
    {{SQObjectPtr(true), SQObjectPtr(SQInteger(1)), str("s")}, 3, nullptr},
    {{SQObjectPtr(), SQObjectPtr(SQInteger(1)), SQObjectPtr()}, 3,
      "parameter 2 of 'pick' has an invalid type 'null' ; expected: 'string'"},
    {{SQObjectPtr(), SQObjectPtr(SQFloat(1)), str("s")}, 3,
      "parameter 1 of 'pick' has an invalid type 'float' ; expected: 'null|integer'"},
    {{SQObjectPtr(), SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(5))}, 2, nullptr}, // arg 2 not passed
  };
  for (const Case &k : cases)
  {
    // Fills all three slots even when a row passes two arguments. In the last row the third slot
    // holds an integer its mask would refuse, so the check must stop at nargs.
    for (int i = 0; i < 3; i++)
      vm->_stack[5 + i] = k.args[i];
    // Clears the text of the row before, so that a stale error cannot satisfy the comparison.
    vm->_last_error.Null();
    bool ok = vm->CheckNativeParamTypes(nc, 5, k.nargs);
    EXPECT_EQ(ok, k.error == nullptr);
    if (k.error)
    {
      EXPECT_EQ(lastError(), k.error);
    }
  }
}

TEST_F(ErrorTest, FailedFastcallFreesItsSlotsAndReportsSuspendAndTailcall)
{
  struct Case
  {
    const char *name;
    SQInteger result;
    const char *error;
  } cases[] = {
    {"fast", SQ_SUSPEND_FLAG, "fastcall function 'fast' must not suspend or tailcall"},
    {nullptr, SQ_TAILCALL_FLAG, "fastcall function '<unknown>' must not suspend or tailcall"},
    {"fast", -1, "the native's own error"},
  };
  for (const Case &k : cases)
  {
    SQObjectPtr ncv = native(k.name);
    // The call owns slots 2 to 4; slot 5 is filled as well to show that the clean-up stops before
    // the end.
    for (int i = 2; i < 6; i++)
      vm->_stack[i] = str("argument");
    // Raised beforehand, as a failing native would do. A result of -1 keeps this error, while the
    // suspend and tail call flags replace it.
    vm->RaiseError("the native's own error");
    vm->FailFastCall(_nativeclosure(ncv), 2, 5, k.result);
    EXPECT_EQ(lastError(), k.error);
    for (int i = 2; i < 5; i++)
      EXPECT_EQ(sq_type(vm->_stack[i]), OT_NULL) << "slot " << i;
    EXPECT_EQ(sq_type(vm->_stack[5]), OT_STRING) << "the end slot is not the call's";
  }
}

TEST_F(ErrorTest, RemoveStackItemShiftsTheItemsAbove)
{
  struct Case
  {
    // Negative n counts down from the top, positive n up from the receiver as 1. With base 4, top
    // 8 and values 10 to 13, n = 2 means slot 4 + 2 - 1 = 5, so 11 goes.
    SQInteger n;
    SQInteger expected[3];
  } cases[] = {
    {-1, {10, 11, 12}}, // the top item
    {-4, {11, 12, 13}}, // the lowest of the four
    {2, {10, 12, 13}},  // the item after the receiver
  };
  for (const Case &k : cases)
  {
    vm->_stackbase = 4;
    for (int i = 0; i < 4; i++)
      vm->_stack[4 + i] = SQInteger(10 + i);
    vm->_top = 8;
    vm->RemoveStackItem(k.n);
    EXPECT_EQ(vm->_top, 7);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(_integer(vm->_stack[4 + i]), k.expected[i]) << "n " << k.n << " slot " << i;
    // The slot that fell free at the top is nulled, or it would hold a second reference to the
    // last item moved down.
    EXPECT_EQ(sq_type(vm->_stack[7]), OT_NULL);
  }
  // Base and top were set by hand with no frame behind them, so they are put back before the
  // fixture tears down.
  vm->_stackbase = 0;
  vm->_top = 0;
}
