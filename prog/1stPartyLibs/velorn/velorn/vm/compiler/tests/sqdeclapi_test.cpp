// Native functions bound from declaration strings: what each declaration
// gives the closure, the checks a call then runs, and the failures of the
// binding itself.
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqtable.h>
#include <sqvm.h>
#include <velorn.h>

#include <gtest/gtest.h>
#include <stdarg.h>
#include <util/kvl_fatal.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// Binds C functions into a table from declaration strings, then reads the resulting closure's
// fields or calls it from the host and compares the outcome. bind leaves the target table at stack
// index 1 and call looks the function up there, so bind has to come first. Printed text and failed
// assertions are caught in two global buffers, which SetUp empties before each test. The remaining
// tests cover bindings that fail, free variables and docstrings, and work on the stack directly.
std::string printed;
// Text is appended, so a message printed in several pieces can be searched as a whole; one piece
// is cut at 1023 characters.
void capture_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printed += buf;
}

std::vector<std::string> asserted;
// Keeps the format string without filling in its arguments, or the failed expression when there is
// no format, so tests compare against the raw text.
bool record_assert(bool, const char *, int, const char *, const char *expr, const char *fmt, const KorvelSafeArg *, int)
{
  asserted.push_back(fmt ? fmt : expr);
  return false;
}

// Pushes the count of its arguments after the receiver.
SQInteger count_args(HSQUIRRELVM v)
{
  sq_pushinteger(v, sq_gettop(v) - 1);
  return 1;
}

SQInteger return_string(HSQUIRRELVM v)
{
  sq_pushstring(v, "text", -1);
  return 1;
}

// Holds a fresh machine for each test and closes it afterwards, which also frees whatever a test
// left on its stack.
class DeclApiTest : public ::testing::Test
{
protected:
  HSQUIRRELVM v = sq_open(256);
  ~DeclApiTest() override { sq_close(v); }
  void SetUp() override
  {
    printed.clear();
    asserted.clear();
    sq_setprintfunc(v, capture_print, capture_print);
  }
  std::string last_error()
  {
    return sq_type(v->_last_error) == OT_STRING ? _stringval(v->_last_error) : std::string("<no error>");
  }
  // Binds into a fresh table left at stack index 1; the closure by name.
  SQNativeClosure *bind(const char *decl, const char *name, SQFUNCTION f = count_args)
  {
    // Emptying the stack drops the table of an earlier bind, so a closure pointer from that bind
    // must not be used any more.
    sq_settop(v, 0);
    sq_newtable(v);
    EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, f, 0, decl, "doc"), SQ_OK) << decl;
    EXPECT_EQ(sq_gettop(v), 1) << decl;
    sq_pushstring(v, name, -1);
    if (sq_rawget(v, 1) != SQ_OK || sq_gettype(v, -1) != OT_NATIVECLOSURE)
      return nullptr;
    // The pointer holds no reference of its own; after the pop, the slot in the table keeps the
    // closure alive.
    SQNativeClosure *nc = _nativeclosure(v->_stack[v->_top - 1]);
    sq_poptop(v);
    return nc;
  }
  // Calls table.name(args...) from the host; the error or the result.
  std::string call(const char *name, std::function<void()> push_args, SQInteger nargs)
  {
    sq_settop(v, 1);
    sq_pushstring(v, name, -1);
    sq_rawget(v, 1);
    // The table is passed as this, which satisfies declarations such as table.method; nargs leaves
    // it out, hence the nargs + 1 below.
    sq_push(v, 1);
    push_args();
    // Cleared so that an error from an earlier call cannot pass for this one's.
    v->_last_error.Null();
    if (sq_call(v, nargs + 1, SQTrue, SQFalse) != SQ_OK)
      return last_error();
    // Stays -1 when the result is not an integer, so a returned string shows up as "ok -1".
    SQInteger n = -1;
    if (sq_gettype(v, -1) == OT_INTEGER)
      sq_getinteger(v, -1, &n);
    return "ok " + std::to_string(n);
  }
};

TEST_F(DeclApiTest, DeclarationsGiveNameChecksMasksAndFlags)
{
  struct Case
  {
    const char *decl;
    const char *name;
    SQInteger nparamscheck;
    std::vector<SQInteger> typecheck;
    SQUnsignedInteger32 flags;
  };
  // -1 has all bits set, so as a mask it lets every type through.
  const SQInteger any = -1, num = _RT_INTEGER | _RT_FLOAT, str = _RT_STRING;
  // The parameter check counts this: a positive number is exact and a negative one a minimum. two
  // gives 3 for this, a and b, while opt gives -2 because only this and a are required. The first
  // mask belongs to this, and "..." adds no mask.
  const Case cases[] = {
    {"two(a: int, b: string): int", "two", 3, {any, _RT_INTEGER, str}, 0},
    {"opt(a: int, [b: int = 1])", "opt", -2, {any, _RT_INTEGER, _RT_INTEGER}, 0},
    {"rest(a: number, ...)", "rest", -2, {any, num}, 0},
    {"none()", "none", 1, {any}, 0},
    {"table.method(x)", "method", 2, {_RT_TABLE, any}, 0},
    {"pure nodiscard fastcall flags(x: int|null)", "flags", 2, {any, _RT_INTEGER | _RT_NULL},
      SQ_NC_FLAG_PURE | SQ_NC_FLAG_NODISCARD | SQ_NC_FLAG_FASTCALL},
  };
  for (const Case &c : cases)
  {
    SQNativeClosure *nc = bind(c.decl, c.name);
    ASSERT_NE(nc, nullptr) << c.decl;
    EXPECT_STREQ(_stringval(nc->_name), c.name) << c.decl;
    EXPECT_EQ(nc->_nparamscheck, c.nparamscheck) << c.decl;
    EXPECT_EQ(std::vector<SQInteger>(nc->_typecheck.begin(), nc->_typecheck.end()), c.typecheck) << c.decl;
    // The docstring id shares this word with the flags, so its bits are masked out before
    // comparing.
    EXPECT_EQ(nc->_flags & ~SQ_DOCSTRING_ID_MASK, c.flags) << c.decl;
    SQString *decl = v->_sharedstate->GetNativeDeclString(nc->GetDocStringId());
    ASSERT_NE(decl, nullptr) << c.decl;
    EXPECT_STREQ(decl->_val, c.decl);
    EXPECT_STREQ(v->_sharedstate->GetDocString(nc->GetDocStringId())->_val, "doc");
  }
}

TEST_F(DeclApiTest, CallsOfBoundNativesCheckCountsTypesAndResults)
{
  // The values are captured by copy because the inner function runs later, when call pushes the
  // arguments, and the list passed in is gone by then.
  auto ints = [this](std::vector<SQInteger> xs) {
    return [this, xs] {
      for (SQInteger x : xs)
        sq_pushinteger(v, x);
    };
  };
  auto mixed = [this] {
    sq_pushinteger(v, 1);
    sq_pushstring(v, "no", -1);
  };
  struct Case
  {
    const char *decl;
    const char *name;
    std::function<void()> args;
    SQInteger nargs;
    const char *outcome;
    SQFUNCTION f;
  };
  // The counts in the messages include the table passed as this: ints({1}) is reported as 2
  // passed. Parameter positions leave it out, so the string pushed second is parameter 2.
  const Case cases[] = {
    {"two(a: int, b: int): int", "two", ints({1, 2}), 2, "ok 2", count_args},
    {"two(a: int, b: int): int", "two", ints({1}), 1,
      "wrong number of parameters passed to native closure 'two' (2 passed, 3 required)", count_args},
    {"two(a: int, b: int): int", "two", ints({1, 2, 3}), 3,
      "wrong number of parameters passed to native closure 'two' (4 passed, 3 required)", count_args},
    {"two(a: int, b: int): int", "two", mixed, 2,
      "parameter 2 of 'two' has an invalid type 'string' ; expected: 'integer'", count_args},
    {"opt(a: int, [b: int = 0])", "opt", ints({1}), 1, "ok 1", count_args},
    {"opt(a: int, [b: int = 0])", "opt", ints({}), 0,
      "wrong number of parameters passed to native closure 'opt' (1 passed, at least 2 required)", count_args},
    {"rest(a: number, ...)", "rest", ints({1, 2, 3, 4}), 4, "ok 4", count_args},
    {"nullable(a: int|null)", "nullable", [this] { sq_pushnull(v); }, 1, "ok 1", count_args},
    {"strict(a: int)", "strict", [this] { sq_pushnull(v); }, 1,
      "parameter 1 of 'strict' has an invalid type 'null' ; expected: 'integer'", count_args},
    // A host call keeps no result register: the return type goes unchecked.
    {"ret(): int", "ret", ints({}), 0, "ok -1", return_string},
  };
  for (const Case &c : cases)
  {
    ASSERT_NE(bind(c.decl, c.name, c.f), nullptr) << c.decl;
    EXPECT_EQ(call(c.name, c.args, c.nargs), c.outcome) << c.decl;
  }
}

TEST_F(DeclApiTest, BindingFailsWhenTheTargetCannotTakeTheSlot)
{
  sq_newarray(v, 0);
  EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, count_args, 0, "f()", nullptr), SQ_ERROR);
  EXPECT_EQ(last_error(), "cannot add slot to 'array'");
  // A failed bind does not clean up after itself, so the caller has to reset the stack.
  EXPECT_EQ(sq_gettop(v), 3); // target, key and closure
  sq_settop(v, 0);
  EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, count_args, 0, "f()", nullptr), SQ_ERROR);
  EXPECT_EQ(last_error(), "not enough params in the stack");
  // With no target below them, just the key and the closure remain.
  EXPECT_EQ(sq_gettop(v), 2);
}

TEST_F(DeclApiTest, FreeVariablesAreTakenFromTheStack)
{
  sq_newtable(v);
  sq_pushinteger(v, 10);
  sq_pushinteger(v, 20);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, count_args, 2, "f()", nullptr), SQ_OK);
  // Both values were consumed along with the key and closure, which leaves the table.
  EXPECT_EQ(sq_gettop(v), 1);
  sq_pushstring(v, "f", -1);
  sq_rawget(v, 1);
  SQNativeClosure *nc = _nativeclosure(v->_stack[v->_top - 1]);
  ASSERT_EQ(nc->_noutervalues, 2u);
  // Values are taken from the top down, so the last one pushed, 20, becomes outer value 0.
  EXPECT_EQ(_integer(nc->_outervalues[0]), 20);
  EXPECT_EQ(_integer(nc->_outervalues[1]), 10);
}

TEST_F(DeclApiTest, AnInvalidDeclarationIsPrintedAndAsserted)
{
  // The hook is global, so it is put back at the end; the checks in between are EXPECT ones, which
  // do not leave the test early and skip that.
  auto previous = assert_failure_hook;
  assert_failure_hook = record_assert;
  sq_newtable(v);
  EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, count_args, 0, "f(a: nosuchtype)", nullptr), SQ_ERROR);
  EXPECT_EQ(last_error(), "invalid function type string");
  EXPECT_NE(printed.find(" at position "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" of type 'f(a: nosuchtype)'\n"), std::string::npos) << printed;
  EXPECT_EQ(asserted, std::vector<std::string>{"Invalid function type string, see error message in the log"});

  asserted.clear();
  // Without a print function the message has nowhere to go, which raises an assertion of its own
  // ahead of the usual one.
  sq_setprintfunc(v, nullptr, nullptr);
  EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, count_args, 0, "f(", nullptr), SQ_ERROR);
  EXPECT_EQ(asserted, (std::vector<std::string>{"set 'print error function' using sq_setprintfunc()",
                        "Invalid function type string, see error message in the log"}));
  // Unlike a bind refused by its target, a declaration that does not parse leaves nothing on the
  // stack, so only the table is there.
  EXPECT_EQ(sq_gettop(v), 1);
  assert_failure_hook = previous;
}

TEST_F(DeclApiTest, ABoundClosureKeepsItsDeclarationWhenItsDocstringChanges)
{
  SQNativeClosure *nc = bind("f(x: int)", "f");
  ASSERT_NE(nc, nullptr);
  v->Push(SQObjectPtr(nc));
  ASSERT_EQ(sq_setnativeclosuredocstring(v, -1, "new doc"), SQ_OK);
  // The id is read after the change, and under it both the new docstring and the unchanged
  // declaration must be found.
  SQUnsignedInteger32 id = nc->GetDocStringId();
  EXPECT_STREQ(v->_sharedstate->GetDocString(id)->_val, "new doc");
  EXPECT_STREQ(v->_sharedstate->GetNativeDeclString(id)->_val, "f(x: int)");
}

} // namespace
