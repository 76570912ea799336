// Stack manipulation, pushes and getters of the script API.
#include "sqapi_fixture.h"

#include <sqarray.h>
#include <sqtable.h>

#include <gmock/gmock.h>

#include <functional>
#include <string>

#include <stdio.h>
#include <unistd.h>

namespace
{

// Adds nothing to the fixture. It gives these tests a suite name of their own.
class StackApiTest : public ApiTest
{};

TEST_F(StackApiTest, PositiveIndicesCountFromTheFrameBaseAndNegativeFromTheTop)
{
  push_ints({10, 20, 30, 40, 50});
  // With base 2 and top 5, index 1 is slot 2 + 1 - 1 = 2 and index -3 is slot 5 - 3 = 2, so both
  // read 30. Index -1 is slot 4, which holds 50, and sq_gettop gives 5 - 2 = 3.
  vm->_stackbase = 2; // a frame of the three topmost values
  SQInteger a = 0, b = 0, c = 0;
  ASSERT_EQ(sq_getinteger(vm, 1, &a), SQ_OK);
  ASSERT_EQ(sq_getinteger(vm, -3, &b), SQ_OK);
  ASSERT_EQ(sq_getinteger(vm, -1, &c), SQ_OK);
  EXPECT_EQ(a, 30);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(c, 50);
  EXPECT_EQ(sq_gettop(vm), 3);
  vm->_stackbase = 0;
}

// Indices and pushes are unchecked; a debug build reports one that leads
// outside the stack, naming the index and the stack's extent, before it
// reads or writes there. Each case runs in a child whose assertion hook
// prints the report and ends the process.
TEST_F(StackApiTest, DebugBuildsReportIndicesAndPushesOutsideTheStack)
{
#ifdef NDEBUG
  GTEST_SKIP() << "the checks belong to debug builds";
#else
  push_ints({1, 2});
  // The reports name the stack's size, so the expected texts are built from the actual one.
  const std::string size = std::to_string(vm->_stack.size());
  struct Case
  {
    const char *name;
    std::function<void(HSQUIRRELVM)> misuse;
    std::string report;
  };
  // With the base at 0, index size + 1 is slot size, the first one past the end. With top 2, index
  // -3 is slot 2 - 3 = -1. A push writes at the top, so a top equal to the size has no slot left.
  // The string push has a row of its own to show that it makes the same check.
  const Case cases[] = {
    {"an index past the end", [](HSQUIRRELVM v) { sq_gettype(v, SQInteger(v->_stack.size()) + 1); },
      "stack index " + std::to_string(vm->_stack.size() + 1) + " outside the stack: slot " + size +
        ", frame from slot 0 to top 2, stack of " + size + " slots"},
    {"an index below the bottom", [](HSQUIRRELVM v) { sq_push(v, -3); },
      "stack index -3 outside the stack: slot -1, frame from slot 0 to top 2, stack of " + size + " slots"},
    {"a push at the end", [](HSQUIRRELVM v) { v->_top = SQInteger(v->_stack.size()); sq_pushinteger(v, 1); },
      "push beyond the stack's end: top " + size + ", stack of " + size + " slots"},
    {"a pushed string at the end", [](HSQUIRRELVM v) { v->_top = SQInteger(v->_stack.size()); sq_pushstring(v, "s", 1); },
      "push beyond the stack's end: top " + size + ", stack of " + size + " slots"},
  };
  // The child's exit code tells the outcomes apart: 3 if the hook was called, 0 if the misuse went
  // by without a report. The hook is set inside the child, so the parent keeps its own.
  for (const Case &c : cases)
    EXPECT_EXIT(
      {
        assert_failure_hook = [](bool, const char *, int, const char *, const char *, const char *fmt,
                                const KorvelSafeArg *args, int count) {
          char text[256];
          KorvelSafeArg::print_fmt(text, sizeof(text), fmt, args, count);
          // EXPECT_EXIT matches the text against what the child wrote to stderr.
          fprintf(stderr, "%s\n", text);
          // Ends the child inside the hook, before the misused call can go on to touch the slot.
          // _exit also skips exit handlers and static destructors, which have no business in a
          // forked child.
          _exit(3);
          // Not reached, but it gives the lambda its bool return type.
          return false;
        };
        c.misuse(vm);
        _exit(0);
      },
      testing::ExitedWithCode(3), testing::HasSubstr(c.report))
      << c.name;
#endif
}

TEST_F(StackApiTest, StackOperationsLeaveTheFrameAsExpected)
{
  struct Case
  {
    const char *name;
    std::function<void(HSQUIRRELVM)> op;
    const char *frame;
  };
  // sq_move takes a source and a destination VM. Here both are the same one, so the copy of index
  // -2 lands on top of the frame it came from.
  HSQUIRRELVM other = vm;
  const Case cases[] = {
    {"settop up pushes nulls", [](HSQUIRRELVM v) { sq_settop(v, 5); }, "1,2,3,null,null"},
    {"settop down pops", [](HSQUIRRELVM v) { sq_settop(v, 1); }, "1"},
    {"pop two", [](HSQUIRRELVM v) { sq_pop(v, 2); }, "1"},
    {"poptop", [](HSQUIRRELVM v) { sq_poptop(v); }, "1,2"},
    {"remove the first", [](HSQUIRRELVM v) { sq_remove(v, 1); }, "2,3"},
    {"remove the second from the top", [](HSQUIRRELVM v) { sq_remove(v, -2); }, "1,3"},
    {"push a copy of the first", [](HSQUIRRELVM v) { sq_push(v, 1); }, "1,2,3,1"},
    {"push a copy of the top", [](HSQUIRRELVM v) { sq_push(v, -1); }, "1,2,3,3"},
    {"move within one vm", [other](HSQUIRRELVM v) { sq_move(v, other, -2); }, "1,2,3,2"},
  };
  for (const Case &c : cases)
  {
    // Each row starts from 1,2,3 again. Removing index -2 from that takes out the 2 and closes the
    // gap, which leaves 1,3.
    sq_settop(vm, 0);
    push_ints({1, 2, 3});
    c.op(vm);
    EXPECT_EQ(frame(), c.frame) << c.name;
  }
}

// Strings made for a run of placeholder slots: each slot gets its text,
// zeros and all, and lets go of what it held; the prefetch hint before
// them makes no string.
TEST_F(StackApiTest, StackStringsReplaceTheirSlotsInOrder)
{
  sq_newtable(vm);
  HSQOBJECT held;
  sq_getstackobj(vm, 1, &held);
  // The handle from sq_getstackobj owns no reference. Without this one the table would be
  // destroyed when its slot is overwritten, and its count could not be read below.
  sq_retain(&held);
  push_ints({1, 2});
  static const char zeroed[] = {'c', '\0', 'd'};
  sq_prefetchstring(vm, "not made", -1);
  sq_prefetchstring(vm, zeroed, 3);
  // The string table is asked directly for the 8 characters. A null answer shows that the hint has
  // not created the string.
  EXPECT_EQ(ss->_string_table->Find("not made", 8), nullptr);
  // Each entry gives a text, its length and a stack index. Length -1 means up to the terminating
  // zero, so a text with a zero inside needs its real length. The last two entries both name the
  // top slot, and the later one must win: table,1,2 becomes 'ab',1,'twice'.
  const SQStackString strings[] = {{"ab", -1, 1}, {zeroed, 3, -1}, {"twice", 5, -1}};
  sq_setstackstrings(vm, strings, 3);
  EXPECT_EQ(frame(), "'ab',1,'twice'");
  // The slot held one reference and the test holds the other. One left means that the slot has
  // released its own.
  EXPECT_EQ(_table(held)->_uiRef, 1u);
  sq_unretain(&held);
  // Writes only the second entry, the three characters with a zero between them. A size of 3 shows
  // that the text wasn't cut at the zero.
  sq_setstackstrings(vm, strings + 1, 1);
  EXPECT_EQ(sq_getsize(vm, -1), 3);
  // A count of 0 is allowed and changes nothing.
  sq_setstackstrings(vm, strings, 0);
  EXPECT_EQ(sq_gettop(vm), 3);
}

TEST_F(StackApiTest, MoveCopiesAcrossThreadsOfOneSharedState)
{
  // A second VM on the same shared state, kept alive by hold until the test ends.
  SQVM *src = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr hold(src);
  // Pushes don't grow the stack, so a new VM needs room before the first one.
  if (src->_stack.size() < 8)
    src->_stack.resize(8);
  sq_pushstring(src, "there", -1);
  // Index -1 is counted in src, and the value is pushed on vm. The source keeps its own, as its
  // top of 1 shows.
  sq_move(vm, src, -1);
  EXPECT_EQ(frame(), "'there'");
  EXPECT_EQ(sq_gettop(src), 1);
  sq_pop(src, 1);
}

TEST_F(StackApiTest, PoppingPastTheFrameIsAnAssertedDefectThatEmptiesOnlyTheFrame)
{
  struct Case
  {
    const char *name;
    std::function<void(HSQUIRRELVM)> op;
    const char *message;
    const char *frame;
  };
  // With the base at 1 the frame holds only 2 and 3. A pop of 5 may take just those two. Lowering
  // the top with sq_settop goes through sq_pop, so its report carries that name.
  const Case cases[] = {
    {"pop", [](HSQUIRRELVM v) { sq_pop(v, 5); }, "sq_pop: stack underflow", "1"},
    {"settop below zero", [](HSQUIRRELVM v) { sq_settop(v, -1); }, "sq_pop: stack underflow", "1"},
    {"poptop of an empty frame", [](HSQUIRRELVM v) { sq_pop(v, 2); sq_poptop(v); }, "sq_poptop: stack underflow", "1"},
  };
  for (const Case &c : cases)
  {
    sq_settop(vm, 0);
    push_ints({1, 2, 3});
    vm->_stackbase = 1; // the value below the frame must survive
    {
      // Collects the assertion messages while it is in scope. The comparison with a vector of one
      // also demands that the defect is reported just once.
      AssertMessages asserts;
      c.op(vm);
      EXPECT_EQ(asserts.messages, std::vector<std::string>{c.message}) << c.name;
    }
    // With the base at 0 again, frame() shows the value that was below the frame, and the
    // sq_settop of the next row clears it too.
    vm->_stackbase = 0;
    EXPECT_EQ(frame(), c.frame) << c.name;
  }
}

// A release hook that grows the stack of this VM until it moves to a new
// buffer: the C library may first extend a block in place, but not past the
// size it serves from mapped memory.
HSQUIRRELVM growing_vm = nullptr;
// Works on growing_vm and not on its arguments, so the test must set that before the release can
// happen.
SQInteger grow_stack_on_release(HSQUIRRELVM, SQUserPointer, SQInteger)
{
  const SQObjectPtr *before = growing_vm->_stack._vals;
  // Each round asks for more slots than the stack has, with an extra of 64, then 256, then 1024
  // and so on, until the buffer's address changes. The old address is only compared, never read
  // through.
  for (SQInteger extra = 64; growing_vm->_stack._vals == before && extra <= (SQInteger(1) << 22); extra *= 4)
    sq_reservestack(growing_vm, SQInteger(growing_vm->_stack.size()) + extra);
  return 0;
}

TEST_F(StackApiTest, APopWhoseReleaseMovesTheStackClearsTheRestInTheNewBuffer)
{
  // From the top: a number, the last reference to a user data whose release
  // moves the stack, a table the test also holds, and a value below the pop.
  sq_settop(vm, 0);
  sq_pushinteger(vm, 7);
  sq_newtable(vm);
  HSQOBJECT table;
  sq_getstackobj(vm, -1, &table);
  // Keeps the table alive after the pop, so that its count can be read at the end.
  sq_addref(vm, &table);
  sq_newuserdata(vm, 8);
  sq_setreleasehook(vm, -1, grow_stack_on_release);
  sq_pushinteger(vm, 1);
  growing_vm = vm;
  const SQObjectPtr *old_buffer = vm->_stack._vals;
  // Takes the number, the user data and the table. The release of the user data runs in the middle
  // of this, so the table's slot has to be cleared in a buffer that didn't exist when the pop
  // began.
  sq_pop(vm, 3);
  if (vm->_stack._vals == old_buffer)
  {
    // GTEST_SKIP returns from the test, so the extra reference has to be given back first.
    sq_release(vm, &table);
    GTEST_SKIP() << "the C library grew the stack in place up to 64 MB (the free memory after it was enough)";
  }
  EXPECT_EQ(frame(), "7");
  // Reads the buffer directly, because slots 1 to 3 are above the top and out of reach of the
  // API's indices.
  for (SQInteger i = 1; i < 4; i++)
    EXPECT_EQ(sq_type(vm->_stack._vals[i]), OT_NULL) << i;
  // Only the test's reference may remain. A slot that still held the table would make it 2.
  EXPECT_EQ(_table(table)->_uiRef, 1u);
  sq_release(vm, &table);
}

TEST_F(StackApiTest, ReserveStackChecksSizeLimitAndMetamethodsBeforeGrowing)
{
  struct Case
  {
    SQInteger top, n, metamethod_depth;
    SQRESULT result;
    const char *error;
    SQInteger stack_size; // -1: unchanged
  };
  // The limit is on top plus n: 99990 + 11 = 100001 is refused as an overflow, while 99990 + 10 =
  // 100000 passes that check and fails only for the metamethod. INT64_MAX shows that the sum must
  // not wrap. In a metamethod 10 + 200 = 210 still fits the 256 slots, so nothing has to grow. 10
  // + 1000 grows the stack to exactly 1010.
  const Case cases[] = {
    {0, 0, 0, SQ_OK, "", -1},
    {0, -1, 0, SQ_ERROR, "stack reservation size must not be negative", -1},
    {99990, 11, 0, SQ_ERROR, "stack overflow, cannot resize stack", -1},
    {10, INT64_MAX, 0, SQ_ERROR, "stack overflow, cannot resize stack", -1},
    {99990, 10, 1, SQ_ERROR, "cannot resize stack while in a metamethod", -1},
    {10, 200, 1, SQ_OK, "", -1}, // there is room already
    {10, 1000, 0, SQ_OK, "", 1010},
  };
  for (const Case &c : cases)
  {
    // Back to 256 slots, since the row before may have grown the stack. The top set below is often
    // far beyond them, so nothing may be pushed or read until it is 0 again.
    vm->_stack.resize(256);
    vm->_last_error.Null();
    vm->_top = c.top;
    vm->_metamethod_call_depth = c.metamethod_depth;
    SQInteger before = SQInteger(vm->_stack.size());
    EXPECT_EQ(sq_reservestack(vm, c.n), c.result) << c.top << "+" << c.n;
    EXPECT_EQ(last_error(), *c.error ? c.error : "null") << c.top << "+" << c.n;
    EXPECT_EQ(SQInteger(vm->_stack.size()), c.stack_size == -1 ? before : c.stack_size) << c.top << "+" << c.n;
  }
  vm->_top = 0;
  vm->_metamethod_call_depth = 0;
}

TEST_F(StackApiTest, PushesCarryTheirTypesAndValues)
{
  sq_pushnull(vm);
  sq_pushbool(vm, 0x100000000ull); // any of the 64 bits counts
  sq_pushbool(vm, 0);
  sq_pushinteger(vm, -7);
  sq_pushfloat(vm, 2.5f);
  sq_pushstring(vm, "abcdef", 3);
  sq_pushstring(vm, "whole", -1);
  // A null pointer with a length gives null, but with length 0 it gives an empty string.
  sq_pushstring(vm, nullptr, 5);
  sq_pushstring(vm, nullptr, 0);
  // The address of the test serves as a pointer value that can be recognised when it is read back.
  // It shows in the frame as userdata.
  sq_pushuserpointer(vm, this);
  EXPECT_EQ(frame(), "null,true,false,-7,2.5,'abc','whole',null,'',userdata");
  SQUserPointer p = nullptr;
  EXPECT_EQ(sq_getuserpointer(vm, -1, &p), SQ_OK);
  EXPECT_EQ(p, this);
}

TEST_F(StackApiTest, PushedTablesAreTheVmAndSharedStateOnes)
{
  // The VM gets a new root table, so the checks below can tell it from the registry and the
  // constants. They compare identity, not contents.
  vm->_root_table = SQTable::Create(ss, 0);
  sq_pushroottable(vm);
  sq_pushregistrytable(vm);
  sq_pushconsttable(vm);
  HSQOBJECT reg;
  sq_getregistrytable(vm, &reg);
  EXPECT_TRUE(sq_issame(vm->_stack[0], vm->_root_table));
  EXPECT_TRUE(sq_issame(vm->_stack[1], ss->_registry));
  EXPECT_TRUE(sq_issame(vm->_stack[2], ss->_consts));
  EXPECT_TRUE(sq_issame(reg, ss->_registry));
}

TEST_F(StackApiTest, PushObjectAndStackObjHandleReferences)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  // t keeps the table alive throughout, so its count can be read even after the slot has let go.
  SQUnsignedInteger before = _table(t)->_uiRef;
  sq_pushobject(vm, t);
  EXPECT_EQ(_table(t)->_uiRef, before + 1); // the slot owns one
  HSQOBJECT h;
  EXPECT_EQ(sq_getstackobj(vm, -1, &h), SQ_OK);
  EXPECT_EQ(_table(t)->_uiRef, before + 1); // the handle owns none
  EXPECT_TRUE(sq_issame(h, t));
  sq_pop(vm, 1);
  EXPECT_EQ(_table(t)->_uiRef, before);
}

TEST_F(StackApiTest, NumberAndBoolGettersConvertOrFailSilently)
{
  struct Case
  {
    SQObjectPtr value;
    SQRESULT int_result;
    SQInteger int_value;
    SQRESULT float_result;
    SQFloat float_value;
    SQRESULT bool_result;
    SQBool bool_value;
  };
  // Floats are cut towards zero, so -2.7 gives -2 and not -3. A bool reads as an integer but not
  // as a float, and a number is never taken for a bool. The string "12" isn't parsed.
  const Case cases[] = {
    {SQObjectPtr(SQInteger(42)), SQ_OK, 42, SQ_OK, 42.0f, SQ_ERROR, 0},
    {SQObjectPtr(-2.7f), SQ_OK, -2, SQ_OK, -2.7f, SQ_ERROR, 0},
    {SQObjectPtr(2.7f), SQ_OK, 2, SQ_OK, 2.7f, SQ_ERROR, 0},
    // Floats no integer holds convert by a fixed rule.
    {SQObjectPtr(1e30f), SQ_OK, INT64_MAX, SQ_OK, 1e30f, SQ_ERROR, 0},
    {SQObjectPtr(-1e30f), SQ_OK, INT64_MIN, SQ_OK, -1e30f, SQ_ERROR, 0},
    {SQObjectPtr(true), SQ_OK, 1, SQ_ERROR, 0, SQ_OK, 1},
    {SQObjectPtr(false), SQ_OK, 0, SQ_ERROR, 0, SQ_OK, 0},
    {str("12"), SQ_ERROR, 0, SQ_ERROR, 0, SQ_ERROR, 0},
    {SQObjectPtr(), SQ_ERROR, 0, SQ_ERROR, 0, SQ_ERROR, 0},
  };
  // This text must still be there after the loop: the getters report a wrong type by their result
  // alone and leave the last error as it was.
  vm->_last_error = str("earlier");
  for (const Case &c : cases)
  {
    sq_pushobject(vm, c.value);
    // Rows whose getter fails expect 0, so the outputs have to start there.
    SQInteger i = 0;
    SQFloat f = 0;
    SQBool b = 0;
    EXPECT_EQ(sq_getinteger(vm, -1, &i), c.int_result) << render_value(c.value);
    EXPECT_EQ(i, c.int_value) << render_value(c.value);
    EXPECT_EQ(sq_getfloat(vm, -1, &f), c.float_result) << render_value(c.value);
    EXPECT_EQ(f, c.float_value) << render_value(c.value);
    EXPECT_EQ(sq_getbool(vm, -1, &b), c.bool_result) << render_value(c.value);
    EXPECT_EQ(b, c.bool_value) << render_value(c.value);
    sq_poptop(vm);
  }
  EXPECT_EQ(last_error(), "earlier");
  // NaN compares unequal to itself: checked apart from the table.
  sq_pushfloat(vm, __builtin_nanf(""));
  // Starts at 5 so that the 0 expected for NaN must have been written by the getter.
  SQInteger i = 5;
  EXPECT_EQ(sq_getinteger(vm, -1, &i), SQ_OK);
  EXPECT_EQ(i, 0);
  HSQOBJECT h;
  sq_getstackobj(vm, -1, &h);
  // The conversion from a handle follows the same rule as the one from the stack.
  EXPECT_EQ(sq_objtointeger(&h), 0);
  sq_poptop(vm);
}

TEST_F(StackApiTest, TypedGettersNameTheExpectedTypeAndTheValueGot)
{
  struct Case
  {
    const char *getter;
    std::function<SQRESULT(HSQUIRRELVM)> get;
    SQObjectPtr value;
    const char *error;
  };
  // The getters write here through the lambdas' references. In the rows below each of them fails,
  // so nothing reads these before the successful call at the end.
  const SQChar *s;
  SQInteger len;
  SQUserPointer p;
  // The last row passes a user pointer where a full user data is wanted. Both types print as
  // 'userdata', so the message names the same word twice. Numbers and strings are shown with their
  // value, null by its name alone.
  const Case cases[] = {
    {"string", [&](HSQUIRRELVM v) { return sq_getstring(v, -1, &s); }, SQObjectPtr(SQInteger(5)),
      "wrong argument type, expected 'string' got ''5' (type='integer')'"},
    {"string and size", [&](HSQUIRRELVM v) { return sq_getstringandsize(v, -1, &s, &len); }, SQObjectPtr(),
      "wrong argument type, expected 'string' got 'null'"},
    {"user pointer", [&](HSQUIRRELVM v) { return sq_getuserpointer(v, -1, &p); }, str("x"),
      "wrong argument type, expected 'userdata' got ''x' (type='string')'"},
    {"userdata", [&](HSQUIRRELVM v) { return sq_getuserdata(v, -1, &p, nullptr); }, SQObjectPtr(this),
      "wrong argument type, expected 'userdata' got 'userdata'"},
  };
  for (const Case &c : cases)
  {
    sq_pushobject(vm, c.value);
    EXPECT_EQ(c.get(vm), SQ_ERROR) << c.getter;
    EXPECT_EQ(last_error(), c.error) << c.getter;
    sq_poptop(vm);
  }
  // The length is given because the text has a zero inside. The comparison builds its strings by
  // length as well, otherwise both would end after the a.
  sq_pushstring(vm, "a\0b", 3);
  ASSERT_EQ(sq_getstringandsize(vm, -1, &s, &len), SQ_OK);
  EXPECT_EQ(std::string(s, len), std::string("a\0b", 3));
}

TEST_F(StackApiTest, SizesOfEveryTypeThatHasOne)
{
  sq_pushstring(vm, "four", -1);
  sq_newtable(vm);
  sq_pushinteger(vm, 1);
  sq_pushinteger(vm, 2);
  sq_rawset(vm, -3);
  sq_newarray(vm, 3);
  // Its size is expected to read 18, not the 10 asked for. Code that needs the requested size
  // can't take it from sq_getsize.
  SQUserPointer data = sq_newuserdata(vm, 10);
  sq_newclass(vm, SQFalse);
  // Set before the instance is made, so that the instance reports 24 as well as the class.
  ASSERT_EQ(sq_setclassudsize(vm, -1, 24), SQ_OK);
  ASSERT_EQ(sq_createinstance(vm, -1), SQ_OK);
  sq_pushinteger(vm, 1);
  // One size for each of the indices 1 to 6, in the order of the pushes. The integer on top has
  // none and is checked apart.
  const SQInteger expected[] = {4, 1, 3, 18, 24, 24};
  for (SQInteger i = 0; i < 6; i++)
    EXPECT_EQ(sq_getsize(vm, i + 1), expected[i]) << i;
  EXPECT_EQ(uintptr_t(data) % 8, 0u);
  EXPECT_EQ(sq_getsize(vm, -1), SQ_ERROR);
  EXPECT_EQ(last_error(), "unexpected type integer");
  HSQOBJECT h;
  sq_getstackobj(vm, -1, &h);
  // The variant for handles takes no VM and so has nowhere to leave a message. Its -1 is the only
  // sign of failure.
  EXPECT_EQ(sq_obj_getsize(&h), -1);
}

TEST_F(StackApiTest, DeepEqualityComparesContainersUpToTheirLimit)
{
  // Builds a new array of 0 to n - 1 on each call, so two of them can be equal only by their
  // contents.
  auto array_of = [&](SQInteger n) {
    SQObjectPtr a(SQArray::Create(ss, n));
    for (SQInteger i = 0; i < n; i++)
      _array(a)->_values[i] = SQObjectPtr(i);
    return a;
  };
  // Adds the slots in the order given, so one row can build the same table in two orders.
  auto table_of = [&](std::initializer_list<std::pair<const char *, SQObjectPtr>> slots) {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (auto &s : slots)
      _table(t)->NewSlot(str(s.first), s.second);
    return t;
  };
  // Used on both sides of one row, as the same object. It has one element more than the comparison
  // will walk.
  SQObjectPtr big = array_of(1025);
  SQObjectPtr nested1 = SQArray::Create(ss, 0), nested2 = SQArray::Create(ss, 0);
  _array(nested1)->Append(array_of(2));
  _array(nested2)->Append(array_of(2));
  struct Case
  {
    const char *name;
    SQObjectPtr a, b;
    SQInteger depth;
    SQBool equal;
  };
  // Depth is the number of container levels that may be opened: [[0, 1]] needs 2, and at 0 even
  // equal arrays differ unless they are one object. A container of 1024 elements is still
  // compared, one of 1025 is not and counts as different. Identity comes before both limits.
  // Numbers compare by value across integer and float, also inside tables, but 1 does not equal
  // true.
  const Case cases[] = {
    {"integer and float", SQObjectPtr(SQInteger(3)), SQObjectPtr(3.0f), 0, SQTrue},
    {"float and integer", SQObjectPtr(3.5f), SQObjectPtr(SQInteger(3)), 0, SQFalse},
    {"integer and bool", SQObjectPtr(SQInteger(1)), SQObjectPtr(true), 1, SQFalse},
    {"equal strings", str("s"), str("s"), 0, SQTrue},
    {"1024 integers", array_of(1024), array_of(1024), 1, SQTrue},
    {"1024 integers at depth 0", array_of(1024), array_of(1024), 0, SQFalse},
    {"1025 integers", array_of(1025), array_of(1025), 1, SQFalse},
    {"one array of 1025", big, big, 0, SQTrue},
    {"lengths differ", array_of(2), array_of(3), 1, SQFalse},
    {"nested at depth 1", nested1, nested2, 1, SQFalse},
    {"nested at depth 2", nested1, nested2, 2, SQTrue},
    {"tables", table_of({{"a", SQInteger(1)}, {"b", 2.0f}}), table_of({{"b", SQInteger(2)}, {"a", 1.0f}}), 1, SQTrue},
    {"table values differ", table_of({{"a", SQInteger(1)}}), table_of({{"a", SQInteger(2)}}), 1, SQFalse},
    {"table keys differ", table_of({{"a", SQInteger(1)}}), table_of({{"b", SQInteger(1)}}), 1, SQFalse},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(sq_equal_deep(&c.a, &c.b, c.depth), c.equal) << c.name;
  }
}

} // namespace
