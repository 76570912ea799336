// Object size statistics on known object graphs.
#include <memtrace.h>

#include <velornTestVm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sqmemtrace;

namespace
{
class MemtraceTest : public ::testing::Test
{
protected:
  VelornTestVm tvm;
  HSQUIRRELVM vm = tvm.v;
  std::vector<SQRetainedObject> held; // what the test's handles name

  // The value on top, popped and held by the test.
  HSQOBJECT pop_held()
  {
    HSQOBJECT o;
    sq_getstackobj(vm, -1, &o);
    held.emplace_back(o);
    sq_poptop(vm);
    return o;
  }
  HSQOBJECT str(const char *s)
  {
    sq_pushstring(vm, s, -1);
    return pop_held();
  }
  HSQOBJECT table() { return sq_newtable(vm), pop_held(); }
  // Appended one by one, as a script's append grows an array.
  HSQOBJECT array_of(std::initializer_list<HSQOBJECT> items)
  {
    sq_newarray(vm, 0);
    for (const HSQOBJECT &i : items)
    {
      sq_pushobject(vm, i);
      sq_arrayappend(vm, -2);
    }
    return pop_held();
  }
  void set(const HSQOBJECT &t, const HSQOBJECT &key, const HSQOBJECT &val)
  {
    sq_pushobject(vm, t);
    sq_pushobject(vm, key);
    sq_pushobject(vm, val);
    sq_newslot(vm, -3, SQFalse);
    sq_poptop(vm);
  }
  // The value of a script expression.
  HSQOBJECT eval(const std::string &expr)
  {
    std::string src = "return " + expr;
    sq_pushroottable(vm);
    HSQOBJECT root;
    sq_getstackobj(vm, -1, &root);
    EXPECT_EQ(sq_compilebuffer(vm, src.c_str(), SQInteger(src.size()), "value.nut", SQTrue, &root), SQ_OK);
    sq_pushroottable(vm);
    EXPECT_EQ(sq_call(vm, 1, SQTrue, SQTrue), SQ_OK);
    HSQOBJECT o = pop_held();
    sq_pop(vm, 2);
    return o;
  }
  SQStorageFacts facts(const HSQOBJECT &o)
  {
    SQStorageFacts f = {};
    EXPECT_EQ(sq_obj_getstoragefacts(&o, &f), SQ_OK);
    return f;
  }
  ObjSizeStats measure(const HSQOBJECT &v, size_t limit = 0)
  {
    ObjSizeStats st;
    get_obj_size_recursively(vm, v, st, false, limit);
    return st;
  }
  // Calls a korvel.memtrace native as a script would, with `args` after the
  // receiver: its result, or its error message in `error`.
  bool call_native(SQFUNCTION f, std::initializer_list<HSQOBJECT> args, HSQOBJECT &res, std::string *error = nullptr)
  {
    SQInteger top = sq_gettop(vm);
    sq_newclosure(vm, f, 0);
    sq_pushnull(vm); // the receiver
    for (const HSQOBJECT &a : args)
      sq_pushobject(vm, a);
    bool ok = sq_call(vm, SQInteger(args.size()) + 1, SQTrue, SQFalse) >= 0;
    if (ok)
      res = pop_held();
    else if (error)
    {
      const SQChar *s = "";
      sq_getlasterror(vm);
      sq_getstring(vm, -1, &s);
      *error = s;
    }
    sq_settop(vm, top);
    return ok;
  }
  SQInteger get_int(const HSQOBJECT &t, const HSQOBJECT &key)
  {
    SQInteger top = sq_gettop(vm);
    HSQOBJECT v;
    bool found = sq_obj_get(vm, &t, &key, &v, SQTrue) >= 0;
    sq_settop(vm, top);
    return found && sq_type(v) == OT_INTEGER ? sq_rawinteger(v) : -1;
  }
  bool get(const HSQOBJECT &t, const char *key, HSQOBJECT &out)
  {
    HSQOBJECT k = str(key);
    bool found = sq_obj_get(vm, &t, &k, &out, SQTrue) >= 0;
    if (found)
      pop_held();
    return found;
  }
};
} // namespace

TEST_F(MemtraceTest, ScalarsCountTheirSlotOnlyAtTopLevel)
{
  ObjSizeStats st = measure(sq_integerhandle(5));
  EXPECT_EQ(st.totalSize, 16u);
  EXPECT_EQ(st.typeSize["integer"], 16u);
  EXPECT_EQ(st.sizeTypes[16], 1u << TG_INTEGER);

  // Inside an array an integer adds no bytes but is met.
  HSQOBJECT a = array_of({sq_integerhandle(1), sq_integerhandle(2)});
  ASSERT_EQ(facts(a).allocated, 4);
  st = measure(a);
  EXPECT_EQ(st.totalSize, 16u * 4 + 56 + 16);
  EXPECT_EQ(st.typeCount["integer"], 2u);
  EXPECT_EQ(st.typeSize.count("integer"), 0u);
  EXPECT_EQ(st.arrayLengths[2], 1u);
}

TEST_F(MemtraceTest, AStringMetTwiceCountsItsBytesOnce)
{
  HSQOBJECT s = str("abc");
  ObjSizeStats st = measure(array_of({s, s}));
  EXPECT_EQ(st.totalStrings, 2u);
  EXPECT_EQ(st.uniqueStrings, 1u);
  EXPECT_EQ(st.typeSize["string"], 3u + 57);
  EXPECT_EQ(st.stringLengths[3], 2u);
  EXPECT_EQ(st.totalSize, 16u * 4 + 56 + 16 + 3 + 57);
}

TEST_F(MemtraceTest, PrototypeSizeFromItsFacts)
{
  struct Case
  {
    SQFunctionFacts f;
    size_t size;
  } cases[] = {
    // 4 * (0 + 6 + 4 * 3 + 38) + (3 * 8 + 7 rounded down to 4) + (13 + 3 rounded down to 4)
    {{2, 0, SQFalse, 0, SQFalse, 3, 1, 0, 0, 3, SQFalse, 1}, 224 + 28 + 16},
    // Compact line records take 2 bytes each; type masks 4 per parameter.
    {{2, 0, SQFalse, 0, SQTrue, 3, 1, 0, 0, 3, SQTrue, 1}, 224 + 8 + 12 + 16},
    // Defaults, outer values and nested functions; no line or local records.
    {{3, 1, SQTrue, 0, SQFalse, 10, 0, 2, 1, 0, SQFalse, 0}, 4 * (1 + 20 + 4 * 6 + 38) + 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(funcproto_size(c.f), c.size) << c.f.ninstructions << " instructions";
}

TEST_F(MemtraceTest, ClosuresOfOneFunctionCountThePrototypeOnce)
{
  HSQOBJECT pair = eval("(function() { let make = @() @(x) x + 1; return [make(), make()] })()");
  HSQOBJECT first;
  ASSERT_EQ(sq_obj_getarrayitem(&pair, 0, &first), SQ_OK);
  SQFunctionFacts f;
  ASSERT_EQ(sq_ext_getfunctionfacts(&first, &f), SQ_OK);
  ObjSizeStats st = measure(pair);
  EXPECT_EQ(st.typeSize["closure"], funcproto_size(f) + 56);
  EXPECT_EQ(st.typeCount["closure"], 2u);
}

TEST_F(MemtraceTest, RecursionIsReportedAndCountedOnce)
{
  HSQOBJECT t = table();
  set(t, str("self"), t);
  HSQOBJECT res;
  ASSERT_TRUE(call_native(get_object_size_string, {t}, res));
  ASSERT_EQ(sq_type(res), OT_STRING);
  std::string text = sq_objtostring(&res);
  EXPECT_EQ(text.rfind("WARNING: Recursion detected\nSize = ", 0), 0u) << text;
  ObjSizeStats st = measure(t);
  EXPECT_TRUE(st.recursion);
  EXPECT_EQ(st.typeCount["table"], 1u);
  EXPECT_EQ(st.tableAllocatedNodes.size(), 1u);
  set(t, str("self"), sq_nullhandle());
}

TEST_F(MemtraceTest, TextOfAKnownGraph)
{
  HSQOBJECT t = table();
  set(t, str("k"), array_of({str("vw")}));
  ASSERT_EQ(facts(t).allocated, 1);
  HSQOBJECT res;
  ASSERT_TRUE(call_native(get_object_size_string, {t}, res));
  // table 0 * 36 + 100 + 16; key "k" 1 + 57; array 4 * 16 + 56; "vw" 2 + 57.
  EXPECT_EQ(std::string(sq_objtostring(&res)),
    "Size = 353\n"
    "Size histogram:\n"
    "  120 bytes = 1 items (array)\n"
    "  116 bytes = 1 items (table)\n"
    "  59 bytes = 1 items (string)\n"
    "  58 bytes = 1 items (string)\n"
    "\n"
    "Type count histogram:\n"
    "  array = 1 items\n"
    "  string = 2 items\n"
    "  table = 1 items\n"
    "\n"
    "Type size histogram:\n"
    "  array = 120 bytes\n"
    "  string = 117 bytes\n"
    "  table = 116 bytes\n"
    "\n"
    "Table allocated nodes histogram:\n"
    "  1 nodes = 1 items\n"
    "\n"
    "Table used nodes histogram:\n"
    "  1 nodes = 1 items\n"
    "\n"
    "String lengths histogram:\n"
    "  2 chars = 1 items\n"
    "  1 chars = 1 items\n"
    "\n"
    "Array lengths histogram:\n"
    "  1 len = 1 items\n"
    "\n"
    "Total strings = 2\n"
    "Unique strings = 2\n");

  ASSERT_TRUE(call_native(get_object_size_table, {t}, res));
  ASSERT_EQ(sq_type(res), OT_TABLE);
  EXPECT_EQ(get_int(res, str("size")), 353);
  HSQOBJECT h;
  ASSERT_TRUE(get(res, "size_histogram", h));
  EXPECT_EQ(get_int(h, sq_integerhandle(120)), 1);
  ASSERT_TRUE(get(res, "type_size_histogram", h));
  EXPECT_EQ(get_int(h, str("string")), 117);
  ASSERT_TRUE(get(res, "type_count_histogram", h));
  EXPECT_EQ(get_int(h, str("string")), 2);
  for (const char *key : {"table_nodes_histogram", "string_lengths_histogram", "array_lengths_histogram"})
    EXPECT_TRUE(get(res, key, h)) << key;
  EXPECT_FALSE(get(res, "table_used_nodes_histogram", h));
}

TEST_F(MemtraceTest, SizeLimit)
{
  HSQOBJECT t = table(), res;
  ASSERT_TRUE(call_native(is_object_larger_than, {t, sq_integerhandle(1)}, res));
  EXPECT_EQ(sq_type(res), OT_BOOL);
  EXPECT_EQ(sq_rawinteger(res), 1);
  ASSERT_TRUE(call_native(is_object_larger_than, {t, sq_integerhandle(1000)}, res));
  EXPECT_EQ(sq_rawinteger(res), 0);
  for (SQInteger bad : {0, -5})
  {
    std::string error;
    EXPECT_FALSE(call_native(is_object_larger_than, {t, sq_integerhandle(bad)}, res, &error));
    EXPECT_EQ(error, "size limit must be positive, got " + std::to_string(bad));
  }
  // The walk stops once the limit is reached instead of measuring everything.
  sq_newarray(vm, 0);
  for (int i = 0; i < 1000; i++)
  {
    sq_newtable(vm);
    sq_arrayappend(vm, -2);
  }
  HSQOBJECT big = pop_held();
  ObjSizeStats st = measure(big, 500);
  EXPECT_GE(st.totalSize, 500u);
  EXPECT_LT(st.typeCount["table"], 10u);
}

TEST_F(MemtraceTest, DeepNestingDoesNotExhaustTheNativeStack)
{
  const int depth = 200000;
  std::vector<HSQOBJECT> chain;
  for (int i = 0; i < depth; i++)
    chain.push_back(array_of({}));
  for (int i = 1; i < depth; i++)
  {
    sq_pushobject(vm, chain[i - 1]);
    sq_pushobject(vm, chain[i]);
    sq_arrayappend(vm, -2);
    sq_poptop(vm);
  }
  ObjSizeStats st = measure(chain[0]);
  EXPECT_EQ(st.typeCount["array"], size_t(depth));
  EXPECT_EQ(st.arrayLengths[1], size_t(depth - 1));
  // Unlinked innermost first, so that no release cascades down the chain.
  for (int i = depth - 1; i >= 0; i--)
  {
    sq_pushobject(vm, chain[i]);
    sq_arrayresize(vm, -1, 0);
    sq_poptop(vm);
  }
}
