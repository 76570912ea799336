// Value handles kept outside the stack: references, conversions, sizes and
// function descriptions.
#include "sqapi_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

namespace
{

// Exercises the API calls that take a value by handle instead of by stack index. Objects are
// mostly built directly through their internals and then read back through the API, or changed
// through it and checked inside. A plain HSQOBJECT holds no reference of its own, so an object
// lives through an SQObjectPtr, the stack, or an explicit addref or retain, and several tests read
// _uiRef to see exactly who holds it. Outputs are often preset to odd values, so that a refused
// call that writes to them is noticed.
class HandleApiTest : public ApiTest
{};

TEST_F(HandleApiTest, AddRefKeepsTheObjectAliveUntilTheLastRelease)
{
  sq_newtable(vm);
  HSQOBJECT h;
  sq_getstackobj(vm, -1, &h);
  // Two addrefs make one entry counted twice in the reference table, while the object's own count
  // rises only once. That is why the first release below returns false and the second, the last,
  // true.
  sq_addref(vm, &h);
  sq_addref(vm, &h);
  // Takes away the stack's reference, so that only the reference table keeps the object alive.
  sq_poptop(vm);
  EXPECT_EQ(_table(h)->_uiRef, 1u); // the reference table's one entry
  EXPECT_FALSE(sq_release(vm, &h));
  EXPECT_TRUE(sq_release(vm, &h));
}

TEST_F(HandleApiTest, AddRefOfAPlainValueIsAnAssertedDefect)
{
  AssertMessages asserts;
  // The temporary is gone after this line, which is fine for an integer: it has no object behind
  // it.
  HSQOBJECT h = SQObjectPtr(SQInteger(3));
  sq_addref(vm, &h);
  EXPECT_FALSE(sq_release(vm, &h));
  EXPECT_EQ(asserts.messages, (std::vector<std::string>{"ISREFCOUNTED(sq_type(*po))", "ISREFCOUNTED(sq_type(*po))"}));
}

TEST_F(HandleApiTest, ConversionsOfHandles)
{
  // One value with what each conversion must give for it; a value of the wrong type gives false, 0
  // or null and not an error.
  struct Case
  {
    SQObjectPtr value;
    SQBool as_bool;
    SQInteger as_integer;
    SQFloat as_float;
    const char *as_string; // null: not a string
  };
  // Conversions are strict except between numbers. The integer -5 is not true as a bool, true is 0
  // as an integer, and "12" is not parsed. The float -2.75 becomes -2, cut towards zero.
  const Case cases[] = {
    {SQObjectPtr(true), SQTrue, 0, 0.0f, nullptr},
    {SQObjectPtr(false), SQFalse, 0, 0.0f, nullptr},
    {SQObjectPtr(SQInteger(-5)), SQFalse, -5, -5.0f, nullptr},
    {SQObjectPtr(-2.75f), SQFalse, -2, -2.75f, nullptr},
    {str("12"), SQFalse, 0, 0.0f, "12"},
    {SQObjectPtr(), SQFalse, 0, 0.0f, nullptr},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(sq_objtobool(&c.value), c.as_bool) << render_value(c.value);
    EXPECT_EQ(sq_objtointeger(&c.value), c.as_integer) << render_value(c.value);
    EXPECT_EQ(sq_objtofloat(&c.value), c.as_float) << render_value(c.value);
    if (c.as_string)
      EXPECT_STREQ(sq_objtostring(&c.value), c.as_string);
    else
      EXPECT_EQ(sq_objtostring(&c.value), nullptr) << render_value(c.value);
  }
  EXPECT_STREQ(sq_objtypestr(OT_NATIVECLOSURE), "function");
  // A type value without a name still gives a text, not null.
  EXPECT_STREQ(sq_objtypestr(SQObjectType(0x00400000)), "<unknown>");
}

TEST_F(HandleApiTest, DescriptionsNameNumbersAndTypesAndFitTheBuffer)
{
  struct Case
  {
    SQObjectPtr value;
    SQInteger size;
    const char *described;
  };
  // In the last row the buffer size of 8 leaves room for seven characters and the terminator, so
  // "integer 123456" is cut to "integer".
  const Case cases[] = {
    {SQObjectPtr(), 64, "null"},
    {SQObjectPtr(true), 64, "bool true"},
    {SQObjectPtr(SQInteger(-5)), 64, "integer -5"},
    {SQObjectPtr(2.5f), 64, "float 2.5"},
    {str("text"), 64, "<string>"},
    {SQObjectPtr(SQTable::Create(ss, 0)), 64, "<table>"},
    {SQObjectPtr(SQInteger(123456)), 8, "integer"},
  };
  for (const Case &c : cases)
  {
    char buf[64];
    // No zero byte is left in the buffer, so a description without its terminator would not
    // compare equal.
    memset(buf, 'x', sizeof(buf));
    sq_describevalue(&c.value, buf, c.size);
    EXPECT_STREQ(buf, c.described) << render_value(c.value);
  }
}

TEST_F(HandleApiTest, UserdataHandlesGiveTheirBlockAndTag)
{
  // Only its address matters, as the type tag.
  static int tag;
  // The userdata stays on the stack, which keeps the handle taken from it valid.
  SQUserPointer data = sq_newuserdata(vm, 4);
  sq_settypetag(vm, -1, &tag);
  HSQOBJECT h;
  sq_getstackobj(vm, -1, &h);
  SQUserPointer p = nullptr, t = nullptr;
  EXPECT_EQ(sq_obj_getuserdata(&h, &p, &t), SQ_OK);
  EXPECT_EQ(p, data);
  EXPECT_EQ(t, &tag);
  EXPECT_EQ(sq_getobjtypetag(&h, &t), SQ_OK);
  // A value that is neither userdata nor instance is refused by all three readers.
  HSQOBJECT i = SQObjectPtr(SQInteger(1));
  EXPECT_EQ(sq_obj_getuserdata(&i, &p, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_obj_getinstanceup(&i, &p, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_getobjtypetag(&i, &t), SQ_ERROR);
}

TEST_F(HandleApiTest, ArrayFloatsConvertNumbersAndBoolsWithinTheArray)
{
  SQObjectPtr a(SQArray::Create(ss, 0));
  // A number is converted, true becomes 1, and the string and the null both become 0 without
  // failing the call.
  for (const SQObjectPtr &e : {SQObjectPtr(SQInteger(2)), SQObjectPtr(0.5f), SQObjectPtr(true), str("x"), SQObjectPtr()})
    _array(a)->Append(e);
  // Preset to 9, so the two zeros expected at the end must really have been written.
  float out[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(sq_ext_getarrayfloats(&a, 0, 5, out), SQ_OK);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{2.0f, 0.5f, 1.0f, 0.0f, 0.0f}));
  // The array has 5 elements: 4 + 1 ends exactly there and is accepted, 4 + 2 runs past it and is
  // refused as a whole.
  ASSERT_EQ(sq_ext_getarrayfloats(&a, 4, 1, out), SQ_OK);
  EXPECT_EQ(sq_ext_getarrayfloats(&a, 4, 2, out), SQ_ERROR);
  EXPECT_EQ(sq_ext_getarrayfloats(&a, 0, 1, nullptr), SQ_ERROR);
  SQObjectPtr t(SQTable::Create(ss, 0));
  EXPECT_EQ(sq_ext_getarrayfloats(&t, 0, 0, out), SQ_ERROR);
}

// Entries and elements read in bulk hold a reference each until they are
// let go of together; a table's come in its iteration order.
TEST_F(HandleApiTest, BulkReadsOfTablesAndArraysHoldWhatTheyRead)
{
  // Its reference count tells who holds it: one from here and five from the slots with string keys
  // make 6. The weak slot added after them does not count.
  SQObjectPtr target(SQTable::Create(ss, 0));
  SQObjectPtr t(SQTable::Create(ss, 0));
  for (const char *k : {"a", "b", "c", "d", "e"})
    _table(t)->NewSlot(str(k), target);
  _table(t)->NewSlot(SQObjectPtr(SQInteger(7)), SQObjectPtr(_table(target)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0)));
  // Room for 6 entries, each a key followed by its value.
  HSQOBJECT out[12];
  // Six values read as the target add six references to the 6 it had, which gives the 12 expected
  // next.
  ASSERT_EQ(sq_obj_gettableentries(&t, out, 6), 6);
  EXPECT_EQ(_table(target)->_uiRef, 12u) << "the weak reference is read as its target";
  {
    // Scoped so that `v`, which ends up holding the target, is gone before the count is read
    // again.
    SQObjectPtr it, k, v;
    SQInteger n = 0;
    for (SQInteger i; (i = _table(t)->Next(false, it, k, v)) != -1; it = i, n++)
    {
      EXPECT_TRUE(sq_issame(out[2 * n], k)) << n;
      EXPECT_TRUE(sq_issame(out[2 * n + 1], v)) << n;
    }
    EXPECT_EQ(n, 6);
  }
  // Counts handles, not entries: 6 entries are 12 handles. The target is back at 6.
  sq_unretainmany(out, 12);
  EXPECT_EQ(_table(target)->_uiRef, 6u);
  // The limit is in entries, so 2 entries fill 4 handles, all of which must be released.
  EXPECT_EQ(sq_obj_gettableentries(&t, out, 2), 2);
  sq_unretainmany(out, 4);

  SQObjectPtr a(SQArray::Create(ss, 0));
  // The array adds a seventh reference to the target, at index 2.
  for (const SQObjectPtr &e : {SQObjectPtr(SQInteger(1)), str("s"), target})
    _array(a)->Append(e);
  struct Case
  {
    SQInteger start, count, got;
  };
  // A count past the end is cut to what is there: from 1, 5 items give 2. A start at or past the
  // end gives 0, and a negative start or count gives -1.
  for (const Case &c : {Case{0, 3, 3}, Case{1, 5, 2}, Case{2, 1, 1}, Case{3, 1, 0}, Case{9, 1, 0}, Case{0, 0, 0},
         Case{-1, 1, -1}, Case{0, -1, -1}})
  {
    // Three are enough even for a count of 5, since the array has no more than three items to
    // give.
    HSQOBJECT items[3];
    SQInteger got = sq_obj_getarrayitems(&a, c.start, c.count, items);
    EXPECT_EQ(got, c.got) << c.start << "," << c.count;
    for (SQInteger i = 0; i < got; i++)
      EXPECT_TRUE(sq_issame(items[i], _array(a)->_values[c.start + i])) << c.start << "," << i;
    // True when the range read includes index 2. From 3 with nothing read, start + got is also 3,
    // which is why the start is checked too.
    bool holdsTarget = c.start <= 2 && c.start + got >= 3;
    EXPECT_EQ(_table(target)->_uiRef, holdsTarget ? 8u : 7u) << c.start << "," << c.count;
    // A refused read returns -1 and filled nothing, so there is nothing to release.
    sq_unretainmany(items, got > 0 ? got : 0);
  }
  EXPECT_EQ(sq_obj_gettableentries(&a, out, 1), -1);
  EXPECT_EQ(sq_obj_gettableentries(&t, out, -1), -1);
  EXPECT_EQ(sq_obj_getarrayitems(&t, 0, 1, out), -1);
}

TEST_F(HandleApiTest, StringHandlesGiveTheirTextAndLength)
{
  const SQChar *text = nullptr;
  SQInteger len = -1;
  // The length is given because the text contains a zero byte; the comparison below uses the
  // returned length for the same reason.
  SQObjectPtr zeroed = SQObjectPtr::FromString(ss, "a\0b", 3);
  ASSERT_EQ(sq_obj_getstringandsize(&zeroed, &text, &len), SQ_OK);
  EXPECT_EQ(std::string(text, size_t(len)), std::string("a\0b", 3));
  SQObjectPtr i(SQInteger(1));
  EXPECT_EQ(sq_obj_getstringandsize(&i, &text, &len), SQ_ERROR);
  EXPECT_EQ(len, 3) << "a failed read writes nothing";
}

// Never called: only its address is used.
SQInteger some_native(HSQUIRRELVM) { return 0; }

TEST_F(HandleApiTest, FunctionInfoOfClosuresAndNativeClosures)
{
  SQFuncProtoCounts counts;
  counts.ninstructions = 1;
  counts.nlineinfos = 1;
  SQFunctionProto *f = SQFunctionProto::Create(ss, counts);
  SQObjectPtr fhold(f);
  f->_sourcename = str("dir/main.nut");
  f->_lineinfos->_word = 12;
  f->FullLineInfos()[0]._line_flag = 3; // the body starts below the declaration
  SQObjectPtr c(SQClosure::Create(ss, f));
  SQFunctionInfo fi;
  ASSERT_EQ(sq_ext_getfuncinfo(&c, &fi), SQ_OK);
  EXPECT_EQ(fi.funcid, f);
  // A function without a name is described by its file, without the directory, and its line.
  EXPECT_STREQ(fi.name, "(main.nut:12)");
  EXPECT_STREQ(fi.source, "dir/main.nut");
  EXPECT_EQ(fi.line, 12);
  EXPECT_EQ(fi.lastline, 0);
  EXPECT_EQ(fi.firstline, 15);

  SQObjectPtr nc(SQNativeClosure::Create(ss, some_native, 0));
  ASSERT_EQ(sq_ext_getfuncinfo(&nc, &fi), SQ_OK);
  // The id of a native closure is the address of its C function, whereas a script closure gives
  // its prototype.
  EXPECT_EQ(fi.funcid, (SQUserPointer)some_native);
  EXPECT_STREQ(fi.name, "unknown");
  EXPECT_STREQ(fi.source, "native");
  EXPECT_EQ(fi.line, -1);
  EXPECT_EQ(fi.lastline, -1);
  EXPECT_EQ(fi.firstline, -1);
  _nativeclosure(nc)->_name = str("named");
  ASSERT_EQ(sq_ext_getfuncinfo(&nc, &fi), SQ_OK);
  EXPECT_STREQ(fi.name, "named");

  EXPECT_EQ(sq_ext_getfuncinfo(&nc, nullptr), SQ_ERROR);
  SQObjectPtr i(SQInteger(1));
  EXPECT_EQ(sq_ext_getfuncinfo(&i, &fi), SQ_ERROR);
}

TEST_F(HandleApiTest, FunctionContentsListConstantsAndNestedPrototypes)
{
  SQFuncProtoCounts innerCounts;
  // One string literal and nothing nested, so that this prototype can be told apart from the outer
  // one.
  innerCounts.nliterals = 1;
  SQFunctionProto *inner = SQFunctionProto::Create(ss, innerCounts);
  SQObjectPtr innerHold(inner);
  inner->_literals[0] = str("deep");
  SQFuncProtoCounts outerCounts;
  outerCounts.nliterals = 2;
  outerCounts.nfunctions = 1;
  SQFunctionProto *outer = SQFunctionProto::Create(ss, outerCounts);
  SQObjectPtr outerHold(outer);
  outer->_literals[0] = str("k");
  outer->_literals[1] = SQObjectPtr(2.5f);
  outer->_functions[0] = innerHold;
  SQObjectPtr closure(SQClosure::Create(ss, outer));
  SQObjectPtr native(SQNativeClosure::Create(ss, some_native, 0));
  SQObjectPtr integer(SQInteger(4));

  struct Case
  {
    const char *name;
    // A reference to one of the objects above, which must outlive the table of cases.
    const SQObjectPtr &value;
    SQRESULT result;
    const void *funcid;           // when read
    const char *constants;        // rendered, comma-separated
    const SQFunctionProto *first; // the first nested prototype, or null
  };
  const Case cases[] = {
    {"closure", closure, SQ_OK, outer, "'k',2.5", inner},
    {"nested prototype", innerHold, SQ_OK, inner, "'deep'", nullptr},
    {"native closure", native, SQ_ERROR, nullptr, "", nullptr},
    {"integer", integer, SQ_ERROR, nullptr, "", nullptr},
  };
  for (const Case &c : cases)
  {
    SQFunctionContents fc;
    // Preset so that a refused call that writes to the record is noticed.
    fc.nconstants = -7;
    ASSERT_EQ(sq_ext_getfunccontents(&c.value, &fc), c.result) << c.name;
    if (c.result != SQ_OK)
    {
      EXPECT_EQ(fc.nconstants, -7) << c.name << ": the record was written";
      // Nothing was filled in, so the other fields must not be read.
      continue;
    }
    EXPECT_EQ(fc.funcid, c.funcid) << c.name;
    std::string constants;
    for (SQInteger i = 0; i < fc.nconstants; i++)
      constants += (i ? "," : "") + render_value(fc.constants[i]);
    EXPECT_EQ(constants, c.constants) << c.name;
    EXPECT_EQ(fc.nfunctions, c.first ? 1 : 0) << c.name;
    if (c.first)
    {
      EXPECT_EQ(sq_type(fc.functions[0]), OT_FUNCPROTO) << c.name;
      EXPECT_EQ(sq_rawaddress(fc.functions[0]), c.first) << c.name;
    }
  }
  EXPECT_EQ(sq_ext_getfunccontents(&closure, nullptr), SQ_ERROR);
}

TEST_F(HandleApiTest, TableWalkByHandleStepsAsForeachDoesAndReadsWeakValuesAsTargets)
{
  SQObjectPtr t(SQTable::Create(ss, 0)), target(SQArray::Create(ss, 0));
  // Twenty integer keys and the string key below make the 21 entries expected from both walks.
  for (SQInteger i = 0; i < 20; i++)
    _table(t)->NewSlot(SQObjectPtr(i * 7), SQObjectPtr(i));
  _table(t)->NewSlot(str("weak"), SQObjectPtr(_array(target)->GetWeakRef(ss->_alloc_ctx, OT_ARRAY, 0)));
  std::vector<std::string> by_handle, by_stack;
  HSQOBJECT key, val;
  // Starts at 0, and each call returns the position to pass next, until a negative value ends the
  // walk.
  for (SQInteger pos = 0; (pos = sq_obj_tablenext(&t, pos, &key, &val)) >= 0;)
  {
    by_handle.push_back(render_value(SQObjectPtr(key)) + "=" + render_value(SQObjectPtr(val)));
    if (sq_type(key) == OT_STRING)
    {
      EXPECT_TRUE(sq_issame(val, target)) << "a weak reference reads as its target";
    }
  }
  sq_pushobject(vm, t);
  // A null iterator starts the walk. Each step pushes a key and a value above it, which must be
  // popped before the next step so that -2 is the table again.
  sq_pushnull(vm);
  while (sq_iterate(vm, -2) == 1)
  {
    by_stack.push_back(render_value(vm->_stack[vm->_top - 2]) + "=" + render_value(vm->_stack[vm->_top - 1]));
    sq_pop(vm, 2);
  }
  // Removes the iterator and the table.
  sq_pop(vm, 2);
  EXPECT_EQ(by_handle.size(), 21u);
  EXPECT_EQ(by_handle, by_stack);

  // Stays 5 through all the refused calls below, which is checked at the end.
  key = sq_integerhandle(5);
  SQObjectPtr empty(SQTable::Create(ss, 0)), a(SQArray::Create(ss, 0)), i(SQInteger(1));
  for (const SQObjectPtr *none : {&empty, &a, &i})
    EXPECT_EQ(sq_obj_tablenext(none, 0, &key, &val), -1) << render_value(*none);
  EXPECT_EQ(sq_obj_tablenext(&t, -1, &key, &val), -1);
  // The low 32 bits of this position are all zero: if it were cut to 32 bits, the walk would start
  // again at the first entry.
  EXPECT_EQ(sq_obj_tablenext(&t, SQInteger(1) << 40, &key, &val), -1);
  EXPECT_EQ(sq_rawinteger(key), 5) << "nothing is written past the end";
}

TEST_F(HandleApiTest, ArrayItemsByHandleAreReadAsStoredWithinTheArray)
{
  SQObjectPtr a(SQArray::Create(ss, 0)), target(SQTable::Create(ss, 0));
  _array(a)->Append(SQObjectPtr(SQInteger(4)));
  // Unlike the table walk, this read gives the weak reference itself and not its target.
  _array(a)->Append(SQObjectPtr(_table(target)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0)));
  HSQOBJECT out;
  ASSERT_EQ(sq_obj_getarrayitem(&a, 0, &out), SQ_OK);
  EXPECT_EQ(sq_rawinteger(out), 4);
  ASSERT_EQ(sq_obj_getarrayitem(&a, 1, &out), SQ_OK);
  EXPECT_EQ(sq_type(out), OT_WEAKREF);
  out = sq_integerhandle(9);
  // The array has two items, so these are the indices just before and just after it.
  for (SQInteger outside : {SQInteger(-1), SQInteger(2)})
    EXPECT_EQ(sq_obj_getarrayitem(&a, outside, &out), SQ_ERROR) << outside;
  EXPECT_EQ(sq_obj_getarrayitem(&target, 0, &out), SQ_ERROR);
  EXPECT_EQ(sq_rawinteger(out), 9);
}

TEST_F(HandleApiTest, BuildersAppendAndSetOutsideTheStackAndRefuseWhatScriptsCannotChange)
{
  SQObjectPtr a(SQArray::Create(ss, 0)), t(SQTable::Create(ss, 0)), child(SQTable::Create(ss, 0));
  ASSERT_EQ(sq_obj_arrayappend(&a, &child), SQ_OK);
  SQObjectPtr k = str("k");
  // Plain handles take no reference; `k` keeps the key string alive. The float serves both as a
  // value and, in the next call, as a key.
  HSQOBJECT key = k, f = sq_floathandle(2.5f), yes = sq_boolhandle(true);
  ASSERT_EQ(sq_obj_rawnewslot(&t, &key, &f), SQ_OK);
  ASSERT_EQ(sq_obj_rawnewslot(&t, &f, &yes), SQ_OK);
  EXPECT_EQ(_table(child)->_uiRef, 2u) << "the array holds what it was given";
  EXPECT_EQ(render_value(_array(a)->_values[0]), "table");
  SQObjectPtr v;
  ASSERT_TRUE(_table(t)->Get(str("k"), v));
  EXPECT_TRUE(sq_issame(v, SQObjectPtr(2.5f)));
  ASSERT_TRUE(_table(t)->Get(SQObjectPtr(2.5f), v));
  EXPECT_TRUE(sq_issame(v, SQObjectPtr(true)));
  EXPECT_TRUE(sq_issame(sq_boolhandle(false), SQObjectPtr(false)));

  // The immutable flag is set on copies of the handles. The objects are the same, but `a` and `t`
  // can still be changed through their own handles.
  HSQOBJECT frozen_a = a, frozen_t = t, null_key = sq_nullhandle();
  frozen_a._flags |= SQOBJ_FLAG_IMMUTABLE;
  frozen_t._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_EQ(sq_obj_arrayappend(&frozen_a, &f), SQ_ERROR);
  EXPECT_EQ(sq_obj_arrayappend(&t, &f), SQ_ERROR);
  EXPECT_EQ(sq_obj_rawnewslot(&frozen_t, &key, &f), SQ_ERROR);
  EXPECT_EQ(sq_obj_rawnewslot(&a, &key, &f), SQ_ERROR);
  EXPECT_EQ(sq_obj_rawnewslot(&t, &null_key, &f), SQ_ERROR);
  // None of the five refused calls changed anything: one item and two slots, as before.
  EXPECT_EQ(_array(a)->Size(), 1);
  EXPECT_EQ(_table(t)->CountUsed(), 2);
}

TEST_F(HandleApiTest, StorageFactsTellSizesAndAChangeOfShape)
{
  SQObjectPtr t(SQTable::Create(ss, 0)), a(SQArray::Create(ss, 0));
  _table(t)->NewSlot(str("k"), SQObjectPtr(SQInteger(1)));
  for (SQInteger i = 0; i < 3; i++)
    _array(a)->Append(SQObjectPtr(i));
  sq_newuserdata(vm, 24);
  // Takes its own reference before the pop removes the stack's.
  SQObjectPtr ud = vm->_stack[vm->_top - 1];
  sq_poptop(vm);
  SQClass *c = SQClass::Create(vm, nullptr);
  SQObjectPtr cls(c);
  // The instance is created after the size and the two fields are set, and both it and its class
  // must report them: 16 and 2.
  c->_udsize = 16;
  c->NewSlot(ss, str("x"), SQObjectPtr(SQInteger(0)), false);
  c->NewSlot(ss, str("y"), SQObjectPtr(SQInteger(0)), false);
  SQObjectPtr inst(c->CreateInstance(vm));
  struct Case
  {
    SQObjectPtr value;
    bool has_storage;
    // `used` and `allocated` differ where there is spare room, as in the array with 3 of 4. The 24
    // bytes of userdata asked for are reported as 32, and an instance gives 0 for both.
    SQInteger used, allocated, udsize, nfields;
  } cases[] = {
    {str("abcd"), false, 4, 4, 0, 0},
    {t, true, 1, 1, 0, 0},
    {a, true, 3, 4, 0, 0},
    {ud, false, 32, 32, 0, 0},
    {cls, true, 2, 2, 16, 2},
    {inst, false, 0, 0, 16, 2},
  };
  for (const Case &k : cases)
  {
    SQStorageFacts f;
    ASSERT_EQ(sq_obj_getstoragefacts(&k.value, &f), SQ_OK) << render_value(k.value);
    EXPECT_EQ(f.storage != nullptr, k.has_storage) << render_value(k.value);
    EXPECT_EQ(f.used, k.used) << render_value(k.value);
    EXPECT_EQ(f.allocated, k.allocated) << render_value(k.value);
    EXPECT_EQ(f.udsize, k.udsize) << render_value(k.value);
    EXPECT_EQ(f.nfields, k.nfields) << render_value(k.value);
  }

  SQStorageFacts before, after;
  sq_obj_getstoragefacts(&t, &before);
  // The table had a single node, in use, so two more slots force it to grow.
  _table(t)->NewSlot(str("l"), SQObjectPtr(SQInteger(2)));
  _table(t)->NewSlot(str("m"), SQObjectPtr(SQInteger(3)));
  sq_obj_getstoragefacts(&t, &after);
  EXPECT_NE(after.storage, before.storage) << "a grown table has a new node block";
  EXPECT_EQ(after.used, 3);

  // Any successful call would overwrite this, so 77 at the end shows that the refusals wrote
  // nothing.
  before.used = 77;
  for (const SQObjectPtr &none : {SQObjectPtr(SQInteger(1)), SQObjectPtr(), SQObjectPtr(SQNativeClosure::Create(ss, some_native, 0))})
    EXPECT_EQ(sq_obj_getstoragefacts(&none, &before), SQ_ERROR) << render_value(none);
  EXPECT_EQ(before.used, 77);
}

TEST_F(HandleApiTest, FunctionFactsOfPrototypesClosuresAndNatives)
{
  SQFuncProtoCounts counts{.ninstructions = 5, .nliterals = 2, .nparameters = 4, .nfunctions = 1, .noutervalues = 1,
    .nlineinfos = 3, .compact_lineinfos = true, .nlocalvarinfos = 2, .ndefaultparams = 1, .typed_params = true};
  SQFunctionProto *f = SQFunctionProto::Create(ss, counts);
  SQObjectPtr proto(f);
  f->_varparams = 1;
  SQFuncProtoCounts none;
  SQObjectPtr inner(SQFunctionProto::Create(ss, none));
  f->_literals[0] = str("lit");
  f->_literals[1] = SQObjectPtr(SQInteger(8));
  f->_functions[0] = inner;
  SQObjectPtr closure(SQClosure::Create(ss, f));
  // A closure must report the same facts as its prototype.
  for (const SQObjectPtr *o : {&proto, &closure})
  {
    SQFunctionFacts ff;
    ASSERT_EQ(sq_ext_getfunctionfacts(o, &ff), SQ_OK);
    EXPECT_EQ(ff.nparams, 4);
    EXPECT_EQ(ff.ndefaultparams, 1);
    EXPECT_EQ(ff.varparams, SQTrue);
    EXPECT_EQ(ff.paramscheck, 0);
    EXPECT_EQ(ff.typedparams, SQTrue);
    EXPECT_EQ(ff.ninstructions, 5);
    EXPECT_EQ(ff.nliterals, 2);
    EXPECT_EQ(ff.nfunctions, 1);
    EXPECT_EQ(ff.noutervalues, 1);
    EXPECT_EQ(ff.nlineinfos, 3);
    EXPECT_EQ(ff.compactlines, SQTrue);
    EXPECT_EQ(ff.nlocalvarinfos, 2);
  }
  // Literals first, then nested prototypes.
  std::vector<std::string> constants;
  HSQOBJECT c = sq_integerhandle(1);
  // Indices 0 and 1 are the two literals and 2 is the nested prototype; index 3 fails and ends the
  // loop.
  for (SQInteger i = 0; sq_obj_getfunctionconstant(&proto, i, &c) >= 0; i++)
    constants.push_back(sq_type(c) == OT_FUNCPROTO ? (sq_issame(c, inner) ? "inner" : "other") : render_value(SQObjectPtr(c)));
  EXPECT_EQ(constants, (std::vector<std::string>{"'lit'", "8", "inner"}));
  EXPECT_EQ(sq_obj_getfunctionconstant(&proto, -1, &c), SQ_ERROR);
  EXPECT_EQ(sq_obj_getfunctionconstant(&closure, 0, &c), SQ_ERROR) << "a closure's constants are its prototype's";

  struct NativeCase
  {
    SQInteger check, nparams;
    SQBool varparams;
  } natives[] = {{0, 0, SQFalse}, {3, 3, SQFalse}, {-2, 2, SQTrue}};
  // The check count gives the parameters: 3 means exactly 3, while -2 means at least 2 and is
  // reported as 2 with varparams set.
  for (const NativeCase &k : natives)
  {
    SQObjectPtr nc(SQNativeClosure::Create(ss, some_native, 0));
    _nativeclosure(nc)->_nparamscheck = k.check;
    SQFunctionFacts ff;
    ASSERT_EQ(sq_ext_getfunctionfacts(&nc, &ff), SQ_OK);
    EXPECT_EQ(ff.paramscheck, k.check);
    EXPECT_EQ(ff.nparams, k.nparams) << k.check;
    EXPECT_EQ(ff.varparams, k.varparams) << k.check;
    EXPECT_EQ(ff.ndefaultparams + ff.ninstructions + ff.nliterals, 0) << k.check;
  }
  SQFunctionFacts untouched;
  untouched.nparams = 42;
  SQObjectPtr t(SQTable::Create(ss, 0));
  EXPECT_EQ(sq_ext_getfunctionfacts(&t, &untouched), SQ_ERROR);
  EXPECT_EQ(untouched.nparams, 42);
}

TEST_F(HandleApiTest, RetainCountsInTheObjectAndUnretainLeavesTheHandleNull)
{
  sq_newtable(vm);
  HSQOBJECT h, copy;
  sq_getstackobj(vm, -1, &h);
  // Both retains count in the object itself. Once the stack's reference is popped, exactly these
  // two are left.
  sq_retain(&h);
  sq_retain(&h);
  sq_poptop(vm);
  EXPECT_EQ(_table(h)->_uiRef, 2u);
  EXPECT_EQ(_ss(vm)->_refs_table.GetRefCount(h), 0u) << "a retained value took a reference-table entry";
  copy = h;
  // Gives back one of the two references and clears only the handle passed in; `h` still refers to
  // the living object.
  sq_unretain(&copy);
  EXPECT_EQ(sq_type(copy), OT_NULL);
  EXPECT_EQ(_table(h)->_uiRef, 1u);
  // An integer has nothing to count, but the handle is still set to null.
  HSQOBJECT n = SQObjectPtr(SQInteger(3));
  sq_retain(&n);
  sq_unretain(&n);
  EXPECT_EQ(sq_type(n), OT_NULL);
  // Adds its own reference before `h` gives up the last retained one; in the other order the table
  // would be freed in between.
  SQRetainedObject held(h);
  sq_unretain(&h);
  {
    SQRetainedObject second = held;
    EXPECT_EQ(_table(held.get())->_uiRef, 2u);
    // Moving takes over the reference of `second` instead of adding one, so the count stays at 2
    // and drops to 1 when the block ends.
    SQRetainedObject moved(std::move(second));
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(_table(held.get())->_uiRef, 2u);
  }
  EXPECT_EQ(_table(held.get())->_uiRef, 1u);
  // A value without an object behind it can be held in the same way, and reset leaves the holder
  // null.
  SQRetainedObject plain(sq_integerhandle(7));
  EXPECT_EQ(sq_rawinteger(plain.get()), 7);
  plain.reset();
  EXPECT_TRUE(plain.isNull());
}

} // namespace
