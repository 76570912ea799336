// Object size statistics on known object graphs.
#include <memtrace.h>

#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqtable.h>
#include <sqvm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sqmemtrace;

namespace
{
class MemtraceTest : public ::testing::Test
{
protected:
  SQAllocContext ctx = nullptr;
  SQSharedState *ss = nullptr;
  SQVM *vm = nullptr;
  SQObjectPtr vmhold;

  void SetUp() override
  {
    sq_vm_create_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    ASSERT_TRUE(ss->Init(nullptr));
    vm = sq_vm_new<SQVM>(ctx, ss);
    vmhold = SQObjectPtr(vm);
    ASSERT_TRUE(vm->Init(nullptr, 64));
  }
  void TearDown() override
  {
    vmhold.Null();
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }
  SQObjectPtr str(const char *s) { return SQObjectPtr::FromString(ss, s); }
  SQObjectPtr array_of(std::initializer_list<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (const SQObjectPtr &i : items)
      _array(a)->Append(i);
    return a;
  }
  ObjSizeStats measure(const SQObjectPtr &v, size_t limit = 0)
  {
    ObjSizeStats st;
    get_obj_size_recursively(vm, v, st, false, limit);
    return st;
  }
  // Calls a korvel.memtrace native as a script would, with `args` after the receiver.
  bool call_native(SQFUNCTION f, std::initializer_list<SQObjectPtr> args, SQObjectPtr &res)
  {
    SQObjectPtr closure(SQNativeClosure::Create(ss, f, 0));
    SQInteger base = vm->_top;
    vm->Push(SQObjectPtr()); // the receiver
    for (const SQObjectPtr &a : args)
      vm->Push(a);
    bool ok = vm->Call(closure, SQInteger(args.size()) + 1, base, res, SQFalse);
    vm->Pop(SQInteger(args.size()) + 1);
    return ok;
  }
  static SQInteger get_int(SQTable *t, SQObjectPtr key)
  {
    SQObjectPtr v;
    return t->Get(key, v) && sq_type(v) == OT_INTEGER ? _integer(v) : -1;
  }
};
} // namespace

TEST_F(MemtraceTest, ScalarsCountTheirSlotOnlyAtTopLevel)
{
  ObjSizeStats st = measure(SQObjectPtr(SQInteger(5)));
  EXPECT_EQ(st.totalSize, 16u);
  EXPECT_EQ(st.typeSize["integer"], 16u);
  EXPECT_EQ(st.sizeTypes[16], 1u << TG_INTEGER);

  // Inside an array an integer adds no bytes but is met.
  SQObjectPtr a = array_of({SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2))});
  ASSERT_EQ(_array(a)->_values.capacity(), 4u);
  st = measure(a);
  EXPECT_EQ(st.totalSize, 16u * 4 + 56 + 16);
  EXPECT_EQ(st.typeCount["integer"], 2u);
  EXPECT_EQ(st.typeSize.count("integer"), 0u);
  EXPECT_EQ(st.arrayLengths[2], 1u);
}

TEST_F(MemtraceTest, AStringMetTwiceCountsItsBytesOnce)
{
  SQObjectPtr s = str("abc");
  ObjSizeStats st = measure(array_of({s, s}));
  EXPECT_EQ(st.totalStrings, 2u);
  EXPECT_EQ(st.uniqueStrings, 1u);
  EXPECT_EQ(st.typeSize["string"], 3u + 57);
  EXPECT_EQ(st.stringLengths[3], 2u);
  EXPECT_EQ(st.totalSize, 16u * 4 + 56 + 16 + 3 + 57);
}

TEST_F(MemtraceTest, ClosuresOfOneFunctionCountThePrototypeOnce)
{
  SQFuncProtoCounts c;
  c.ninstructions = 3;
  c.nliterals = 1;
  c.nparameters = 2;
  c.nlineinfos = 3;
  c.nlocalvarinfos = 1;
  SQObjectPtr proto(SQFunctionProto::Create(ss, c));
  // 4 * (0 + 6 + 4 * 3 + 38) + (3 * 8 + 7 rounded down to 4) + (13 + 3 rounded down to 4)
  EXPECT_EQ(funcproto_size(_funcproto(proto)), 224u + 28 + 16);
  SQObjectPtr c1(SQClosure::Create(ss, _funcproto(proto))), c2(SQClosure::Create(ss, _funcproto(proto)));
  ObjSizeStats st = measure(array_of({c1, c2}));
  EXPECT_EQ(st.typeSize["closure"], 268u + 56);
  EXPECT_EQ(st.typeCount["closure"], 2u);
}

TEST_F(MemtraceTest, RecursionIsReportedAndCountedOnce)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  _table(t)->NewSlot(str("self"), t);
  SQObjectPtr res;
  ASSERT_TRUE(call_native(get_object_size_string, {t}, res));
  ASSERT_EQ(sq_type(res), OT_STRING);
  std::string text = _stringval(res);
  EXPECT_EQ(text.rfind("WARNING: Recursion detected\nSize = ", 0), 0u) << text;
  ObjSizeStats st = measure(t);
  EXPECT_TRUE(st.recursion);
  EXPECT_EQ(st.typeCount["table"], 1u);
  EXPECT_EQ(st.tableAllocatedNodes.size(), 1u);
}

TEST_F(MemtraceTest, TextOfAKnownGraph)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  _table(t)->NewSlot(str("k"), array_of({str("vw")}));
  SQTable *tab = _table(t);
  ASSERT_EQ(tab->AllocatedNodes(), 2);
  SQObjectPtr res;
  ASSERT_TRUE(call_native(get_object_size_string, {t}, res));
  // table 1 * 36 + 100 + 16; key "k" 1 + 57; array 4 * 16 + 56; "vw" 2 + 57.
  EXPECT_EQ(std::string(_stringval(res)),
    "Size = 389\n"
    "Size histogram:\n"
    "  152 bytes = 1 items (table)\n"
    "  120 bytes = 1 items (array)\n"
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
    "  table = 152 bytes\n"
    "\n"
    "Table allocated nodes histogram:\n"
    "  2 nodes = 1 items\n"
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
  SQTable *r = _table(res);
  EXPECT_EQ(get_int(r, str("size")), 389);
  SQObjectPtr h;
  ASSERT_TRUE(r->Get(str("size_histogram"), h));
  EXPECT_EQ(get_int(_table(h), SQObjectPtr(SQInteger(120))), 1);
  ASSERT_TRUE(r->Get(str("type_size_histogram"), h));
  EXPECT_EQ(get_int(_table(h), str("string")), 117);
  ASSERT_TRUE(r->Get(str("type_count_histogram"), h));
  EXPECT_EQ(get_int(_table(h), str("string")), 2);
  for (const char *key : {"table_nodes_histogram", "string_lengths_histogram", "array_lengths_histogram"})
    EXPECT_TRUE(r->Get(str(key), h)) << key;
  EXPECT_FALSE(r->Get(str("table_used_nodes_histogram"), h));
}

TEST_F(MemtraceTest, SizeLimit)
{
  SQObjectPtr t(SQTable::Create(ss, 0)), res;
  ASSERT_TRUE(call_native(is_object_larger_than, {t, SQObjectPtr(SQInteger(1))}, res));
  EXPECT_EQ(sq_type(res), OT_BOOL);
  EXPECT_EQ(_integer(res), 1);
  ASSERT_TRUE(call_native(is_object_larger_than, {t, SQObjectPtr(SQInteger(1000))}, res));
  EXPECT_EQ(_integer(res), 0);
  for (SQInteger bad : {0, -5})
  {
    EXPECT_FALSE(call_native(is_object_larger_than, {t, SQObjectPtr(bad)}, res));
    EXPECT_EQ(std::string(_stringval(vm->_last_error)), "size limit must be positive, got " + std::to_string(bad));
  }
  // The walk stops once the limit is reached instead of measuring everything.
  SQObjectPtr big(SQArray::Create(ss, 0));
  for (int i = 0; i < 1000; i++)
    _array(big)->Append(SQObjectPtr(SQTable::Create(ss, 0)));
  ObjSizeStats st = measure(big, 500);
  EXPECT_GE(st.totalSize, 500u);
  EXPECT_LT(st.typeCount["table"], 10u);
}

TEST_F(MemtraceTest, DeepNestingDoesNotExhaustTheNativeStack)
{
  const int depth = 200000;
  std::vector<SQObjectPtr> chain;
  chain.push_back(array_of({}));
  for (int i = 1; i < depth; i++)
  {
    chain.push_back(array_of({}));
    _array(chain[i - 1])->Append(chain[i]);
  }
  ObjSizeStats st = measure(chain[0]);
  EXPECT_EQ(st.typeCount["array"], size_t(depth));
  EXPECT_EQ(st.arrayLengths[1], size_t(depth - 1));
  // Unlinked innermost first, so that no release cascades down the chain.
  for (int i = depth - 1; i >= 0; i--)
    _array(chain[i])->_values.resize(0);
}
