// The cycle collector: exactly the unreachable objects go, whatever kind of
// cycle holds them; everything reachable from a root stays whole.
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqtable.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace
{
class GcTest : public ScriptThreadTest
{
protected:
  struct Watched
  {
    std::string name;
    SQObjectPtr weak;
    bool garbage;
  };
  std::vector<Watched> watched;

  void SetUp() override { vm->_stack.resize(64); }
  void TearDown() override { watched.clear(); }

  template <typename T> void watch(const char *name, T *obj, SQObjectType type, bool garbage)
  {
    watched.push_back({name, SQObjectPtr(obj->GetWeakRef(ss->_alloc_ctx, type, 0)), garbage});
  }
  Watched &find(const std::string &name)
  {
    for (Watched &w : watched)
      if (w.name == name)
        return w;
    ADD_FAILURE() << "not watched: " << name;
    return watched.front();
  }
  static bool alive(const Watched &w) { return sq_type(_weakref(w.weak)->_obj) != OT_NULL; }
  void expect_only_garbage_gone()
  {
    for (const Watched &w : watched)
      EXPECT_EQ(alive(w), !w.garbage) << w.name;
  }

  // Two tables that refer to each other.
  SQTable *table_pair(const char *name, bool garbage)
  {
    SQTable *a = SQTable::Create(ss, 0), *b = SQTable::Create(ss, 0);
    SQObjectPtr ha(a), hb(b);
    a->NewSlot(str("other"), hb);
    b->NewSlot(str("other"), ha);
    watch((std::string(name) + " a").c_str(), a, OT_TABLE, garbage);
    watch((std::string(name) + " b").c_str(), b, OT_TABLE, garbage);
    return a;
  }
  // An array that holds itself.
  SQArray *self_array(const char *name, bool garbage)
  {
    SQArray *a = SQArray::Create(ss, 0);
    a->Append(SQObjectPtr(a));
    watch(name, a, OT_ARRAY, garbage);
    return a;
  }
  // A closure whose captured value is a table that holds the closure.
  SQClosure *closure_cycle(const char *name, bool garbage)
  {
    SQFuncProtoCounts c;
    c.noutervalues = 1;
    SQFunctionProto *proto = SQFunctionProto::Create(ss, c);
    SQObjectPtr hp(proto);
    SQClosure *cl = SQClosure::Create(ss, proto);
    SQObjectPtr hcl(cl);
    SQTable *t = SQTable::Create(ss, 0);
    cl->_outervalues[0] = SQObjectPtr(t);
    t->NewSlot(str("f"), hcl);
    watch(name, cl, OT_CLOSURE, garbage);
    watch((std::string(name) + " table").c_str(), t, OT_TABLE, garbage);
    watch((std::string(name) + " proto").c_str(), proto, OT_FUNCPROTO, garbage);
    return cl;
  }
  // An instance whose field holds a table that holds the instance; the
  // class is reached only through its instance.
  SQInstance *instance_cycle(const char *name, bool garbage)
  {
    SQClass *cls = SQClass::Create(vm, nullptr);
    SQObjectPtr hc(cls);
    EXPECT_TRUE(cls->NewSlot(ss, str("field"), SQObjectPtr(), false));
    SQInstance *inst = cls->CreateInstance(vm);
    SQObjectPtr hi(inst);
    SQTable *t = SQTable::Create(ss, 0);
    inst->_values[0] = SQObjectPtr(t);
    t->NewSlot(str("owner"), hi);
    watch(name, inst, OT_INSTANCE, garbage);
    watch((std::string(name) + " class").c_str(), cls, OT_CLASS, garbage);
    watch((std::string(name) + " table").c_str(), t, OT_TABLE, garbage);
    return inst;
  }
};
} // namespace

TEST_F(GcTest, TwoTablesInACycleAreFreed)
{
  table_pair("pair", true);
  EXPECT_EQ(ss->CollectGarbage(vm), 2);
  expect_only_garbage_gone();
  EXPECT_EQ(ss->CollectGarbage(vm), 0);
}

TEST_F(GcTest, ExactlyTheUnreachableCyclesGo)
{
  // Garbage of every kind of cycle.
  table_pair("garbage pair", true);
  self_array("garbage array", true);
  closure_cycle("garbage closure", true);
  instance_cycle("garbage instance", true);
  // The same shapes held from each kind of root.
  vm->Push(SQObjectPtr(table_pair("pair on the stack", false)));
  SQObjectPtr held(self_array("array held by the host", false));
  ss->_refs_table.AddRef(held);
  held.Null();
  _table(ss->_registry)->NewSlot(str("k"), SQObjectPtr(closure_cycle("closure in the registry", false)));
  _table(ss->_consts)->NewSlot(str("k"), SQObjectPtr(instance_cycle("instance in the constants", false)));

  // 2 tables, 1 array, closure + table + prototype, instance + class + its member table + table.
  EXPECT_EQ(ss->CollectGarbage(vm), 10);
  expect_only_garbage_gone();

  // What survived is whole: nothing reachable was finalized.
  SQObjectPtr other;
  SQTable *on_stack = _table(vm->_stack[vm->_top - 1]);
  ASSERT_TRUE(on_stack->Get(str("other"), other));
  ASSERT_TRUE(_table(other)->Get(str("other"), other));
  EXPECT_EQ(_table(other), on_stack);
  SQObjectPtr f;
  ASSERT_TRUE(_table(ss->_registry)->Get(str("k"), f));
  EXPECT_EQ(sq_type(_closure(f)->_outervalues[0]), OT_TABLE);
  EXPECT_NE(_closure(f)->_function, nullptr);

  // A collection leaves nothing marked, and nothing more to collect.
  for (SQCollectable *c = ss->_gc_chain; c; c = c->_next)
    EXPECT_FALSE(c->IsMarked());
  EXPECT_EQ(ss->CollectGarbage(vm), 0);
  expect_only_garbage_gone();

  // Once the host lets go, the array's self-cycle is garbage too.
  Watched &host = find("array held by the host");
  SQObjectPtr array_val(_weakref(host.weak)->_obj);
  EXPECT_TRUE(ss->_refs_table.Release(array_val));
  array_val.Null();
  EXPECT_EQ(ss->CollectGarbage(vm), 1);
  EXPECT_FALSE(alive(host));
  vm->Pop();
}

TEST_F(GcTest, ARunningThreadIsARootAndAnIdleUnreferencedOneIsNot)
{
  // The thread is held only from native code, as a caller that runs it would.
  SQVM *thread = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr native_hold(thread);
  ASSERT_TRUE(thread->Init(nullptr, 16));
  watch("thread", thread, OT_THREAD, false);
  ASSERT_TRUE(thread->EnterFrame(0, 1, false));
  thread->_stack[0] = SQObjectPtr(table_pair("pair on the running thread", false));
  EXPECT_EQ(ss->CollectGarbage(vm), 0);
  expect_only_garbage_gone();

  thread->LeaveFrame();
  thread->_stack[0] = SQObjectPtr(table_pair("pair on the idle thread", true));
  for (Watched &w : watched)
    if (w.name.find("running") != std::string::npos)
      w.garbage = true;
  // The idle thread is unreachable: it is finalized, letting go of its
  // stack and root table, and stays allocated while native code holds it.
  // Both pairs, the thread and its root table.
  EXPECT_EQ(ss->CollectGarbage(vm), 6);
  expect_only_garbage_gone();
}

TEST_F(GcTest, ResurrectHandsBackTheUnreachableObjects)
{
  EXPECT_EQ(ss->ResurrectUnreachable(vm), 0);
  EXPECT_EQ(sq_type(vm->_stack[vm->_top - 1]), OT_NULL);
  vm->Pop();

  table_pair("pair", false);
  closure_cycle("closure", false);
  // The prototype is counted but not handed out.
  EXPECT_EQ(ss->ResurrectUnreachable(vm), 5);
  SQObjectPtr arr = vm->_stack[vm->_top - 1];
  ASSERT_EQ(sq_type(arr), OT_ARRAY);
  EXPECT_EQ(_array(arr)->Size(), 4);
  for (SQObjectPtr &v : _array(arr)->_values)
    EXPECT_TRUE(sq_type(v) == OT_TABLE || sq_type(v) == OT_CLOSURE) << GetTypeName(v);
  for (SQCollectable *c = ss->_gc_chain; c; c = c->_next)
    EXPECT_FALSE(c->IsMarked());
  // While the array holds them nothing is garbage.
  EXPECT_EQ(ss->CollectGarbage(vm), 0);
  expect_only_garbage_gone();
  vm->Pop();
  arr.Null();
  for (Watched &w : watched)
    w.garbage = true;
  EXPECT_EQ(ss->CollectGarbage(vm), 5);
  expect_only_garbage_gone();
}

// A chain of arrays a million deep, held from the stack and then only by a
// cycle back to its head: the mark follows all of it without recursing on
// the C stack and the sweep frees all of it. In a child process, as an
// overflow would end the test program.
TEST_F(GcTest, AMillionDeepChainIsMarkedAndSweptWithoutOverflow)
{
  EXPECT_EXIT(
    {
      const SQInteger depth = 1000000;
      SQArray *head = SQArray::Create(ss, 0);
      vm->Push(SQObjectPtr(head));
      SQArray *a = head;
      for (SQInteger i = 1; i < depth; i++)
      {
        SQArray *next = SQArray::Create(ss, 0);
        a->Append(SQObjectPtr(next));
        a = next;
      }
      a->Append(vm->_stack[vm->_top - 1]);
      bool kept = ss->CollectGarbage(vm) == 0;
      vm->Pop();
      bool swept = ss->CollectGarbage(vm) == depth;
      exit(kept && swept ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}
