// Value handles kept outside the stack: references, conversions, sizes and
// function descriptions.
#include "sqapi_fixture.h"

#include <sqarray.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

namespace
{

class HandleApiTest : public ApiTest
{};

TEST_F(HandleApiTest, AddRefKeepsTheObjectAliveUntilTheLastRelease)
{
  sq_newtable(vm);
  HSQOBJECT h;
  sq_getstackobj(vm, -1, &h);
  sq_addref(vm, &h);
  sq_addref(vm, &h);
  sq_poptop(vm);
  EXPECT_EQ(_table(h)->_uiRef, 1u); // the reference table's one entry
  EXPECT_FALSE(sq_release(vm, &h));
  EXPECT_TRUE(sq_release(vm, &h));
}

TEST_F(HandleApiTest, AddRefOfAPlainValueIsAnAssertedDefect)
{
  AssertMessages asserts;
  HSQOBJECT h = SQObjectPtr(SQInteger(3));
  sq_addref(vm, &h);
  EXPECT_FALSE(sq_release(vm, &h));
  EXPECT_EQ(asserts.messages, (std::vector<std::string>{"ISREFCOUNTED(sq_type(*po))", "ISREFCOUNTED(sq_type(*po))"}));
}

TEST_F(HandleApiTest, ConversionsOfHandles)
{
  struct Case
  {
    SQObjectPtr value;
    SQBool as_bool;
    SQInteger as_integer;
    SQFloat as_float;
    const char *as_string; // null: not a string
  };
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
    memset(buf, 'x', sizeof(buf));
    sq_describevalue(&c.value, buf, c.size);
    EXPECT_STREQ(buf, c.described) << render_value(c.value);
  }
}

TEST_F(HandleApiTest, UserdataHandlesGiveTheirBlockAndTag)
{
  static int tag;
  SQUserPointer data = sq_newuserdata(vm, 4);
  sq_settypetag(vm, -1, &tag);
  HSQOBJECT h;
  sq_getstackobj(vm, -1, &h);
  SQUserPointer p = nullptr, t = nullptr;
  EXPECT_EQ(sq_obj_getuserdata(&h, &p, &t), SQ_OK);
  EXPECT_EQ(p, data);
  EXPECT_EQ(t, &tag);
  EXPECT_EQ(sq_getobjtypetag(&h, &t), SQ_OK);
  HSQOBJECT i = SQObjectPtr(SQInteger(1));
  EXPECT_EQ(sq_obj_getuserdata(&i, &p, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_obj_getinstanceup(&i, &p, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_getobjtypetag(&i, &t), SQ_ERROR);
}

TEST_F(HandleApiTest, ArrayFloatsConvertNumbersAndBoolsWithinTheArray)
{
  SQObjectPtr a(SQArray::Create(ss, 0));
  for (const SQObjectPtr &e : {SQObjectPtr(SQInteger(2)), SQObjectPtr(0.5f), SQObjectPtr(true), str("x"), SQObjectPtr()})
    _array(a)->Append(e);
  float out[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(sq_ext_getarrayfloats(&a, 0, 5, out), SQ_OK);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{2.0f, 0.5f, 1.0f, 0.0f, 0.0f}));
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
  SQObjectPtr target(SQTable::Create(ss, 0));
  SQObjectPtr t(SQTable::Create(ss, 0));
  for (const char *k : {"a", "b", "c", "d", "e"})
    _table(t)->NewSlot(str(k), target);
  _table(t)->NewSlot(SQObjectPtr(SQInteger(7)), SQObjectPtr(_table(target)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0)));
  HSQOBJECT out[12];
  ASSERT_EQ(sq_obj_gettableentries(&t, out, 6), 6);
  EXPECT_EQ(_table(target)->_uiRef, 12u) << "the weak reference is read as its target";
  {
    SQObjectPtr it, k, v;
    SQInteger n = 0;
    for (SQInteger i; (i = _table(t)->Next(false, it, k, v)) != -1; it = i, n++)
    {
      EXPECT_TRUE(sq_issame(out[2 * n], k)) << n;
      EXPECT_TRUE(sq_issame(out[2 * n + 1], v)) << n;
    }
    EXPECT_EQ(n, 6);
  }
  sq_unretainmany(out, 12);
  EXPECT_EQ(_table(target)->_uiRef, 6u);
  EXPECT_EQ(sq_obj_gettableentries(&t, out, 2), 2);
  sq_unretainmany(out, 4);

  SQObjectPtr a(SQArray::Create(ss, 0));
  for (const SQObjectPtr &e : {SQObjectPtr(SQInteger(1)), str("s"), target})
    _array(a)->Append(e);
  struct Case
  {
    SQInteger start, count, got;
  };
  for (const Case &c : {Case{0, 3, 3}, Case{1, 5, 2}, Case{2, 1, 1}, Case{3, 1, 0}, Case{9, 1, 0}, Case{0, 0, 0},
         Case{-1, 1, -1}, Case{0, -1, -1}})
  {
    HSQOBJECT items[3];
    SQInteger got = sq_obj_getarrayitems(&a, c.start, c.count, items);
    EXPECT_EQ(got, c.got) << c.start << "," << c.count;
    for (SQInteger i = 0; i < got; i++)
      EXPECT_TRUE(sq_issame(items[i], _array(a)->_values[c.start + i])) << c.start << "," << i;
    bool holdsTarget = c.start <= 2 && c.start + got >= 3;
    EXPECT_EQ(_table(target)->_uiRef, holdsTarget ? 8u : 7u) << c.start << "," << c.count;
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
  SQObjectPtr zeroed = SQObjectPtr::FromString(ss, "a\0b", 3);
  ASSERT_EQ(sq_obj_getstringandsize(&zeroed, &text, &len), SQ_OK);
  EXPECT_EQ(std::string(text, size_t(len)), std::string("a\0b", 3));
  SQObjectPtr i(SQInteger(1));
  EXPECT_EQ(sq_obj_getstringandsize(&i, &text, &len), SQ_ERROR);
  EXPECT_EQ(len, 3) << "a failed read writes nothing";
}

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
  EXPECT_STREQ(fi.name, "(main.nut:12)");
  EXPECT_STREQ(fi.source, "dir/main.nut");
  EXPECT_EQ(fi.line, 12);
  EXPECT_EQ(fi.lastline, 0);
  EXPECT_EQ(fi.firstline, 15);

  SQObjectPtr nc(SQNativeClosure::Create(ss, some_native, 0));
  ASSERT_EQ(sq_ext_getfuncinfo(&nc, &fi), SQ_OK);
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

TEST_F(HandleApiTest, RetainCountsInTheObjectAndUnretainLeavesTheHandleNull)
{
  sq_newtable(vm);
  HSQOBJECT h, copy;
  sq_getstackobj(vm, -1, &h);
  sq_retain(&h);
  sq_retain(&h);
  sq_poptop(vm);
  EXPECT_EQ(_table(h)->_uiRef, 2u);
  EXPECT_EQ(_ss(vm)->_refs_table.GetRefCount(h), 0u) << "a retained value took a reference-table entry";
  copy = h;
  sq_unretain(&copy);
  EXPECT_EQ(sq_type(copy), OT_NULL);
  EXPECT_EQ(_table(h)->_uiRef, 1u);
  HSQOBJECT n = SQObjectPtr(SQInteger(3));
  sq_retain(&n);
  sq_unretain(&n);
  EXPECT_EQ(sq_type(n), OT_NULL);
  SQRetainedObject held(h);
  sq_unretain(&h);
  {
    SQRetainedObject second = held;
    EXPECT_EQ(_table(held.get())->_uiRef, 2u);
    SQRetainedObject moved(std::move(second));
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(_table(held.get())->_uiRef, 2u);
  }
  EXPECT_EQ(_table(held.get())->_uiRef, 1u);
  SQRetainedObject plain(sq_integerhandle(7));
  EXPECT_EQ(sq_rawinteger(plain.get()), 7);
  plain.reset();
  EXPECT_TRUE(plain.isNull());
}

} // namespace
