// foreach steps over every iterable type and the spread operator.
#include "value_ops_fixture.h"

#include <map>

namespace
{
// _nexti over the keys 0, 1, 2; then null.
SQInteger nexti_three(HSQUIRRELVM v)
{
  const SQObjectPtr &it = native_arg(v, 1);
  // The argument is the previous key, null on the first call. The keys run null, 0, 1, 2, and the
  // following 3 fails the test below, so null is pushed to end the loop.
  SQInteger next = sq_type(it) == OT_NULL ? 0 : _integer(it) + 1;
  if (next < 3)
    v->Push(SQObjectPtr(next));
  else
    v->Push(SQObjectPtr());
  return 1;
}
// _get: key k gives k * 10.
SQInteger get_times_ten(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(_integer(native_arg(v, 1)) * 10));
  return 1;
}
// Gives a key for which the instance has neither a member nor a _get, so the step cannot fetch a
// value and fails.
SQInteger nexti_bad_key(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr::FromString(_ss(v), "nothing"));
  return 1;
}
} // namespace

class IterateTest : public ValueOpsTest
{
protected:
  // The jump offset asked for at the end of the loop. It differs from 1, the offset of a normal
  // step, and from the -5 that marks a jump nobody has written.
  static constexpr SQInt32 EXIT = 99;
  struct Step
  {
    std::string key, value;
    // True only when key and value both carry the immutable flag; joined shows it as "!".
    bool immutable;
  };
  // Runs foreach to its end; the steps by key.
  std::map<std::string, Step> iterate(const SQObjectPtr &o, bool *failed = nullptr)
  {
    std::map<std::string, Step> steps;
    // These live across the calls: the iterator left by one step is where the next one goes on,
    // and null starts the loop.
    SQObjectPtr key, value, it;
    // Bounds the loop, so that an iterator which does not advance fails the test instead of
    // hanging it.
    for (int guard = 0; guard < 100; guard++)
    {
      SQInt32 jump = -5;
      if (!vm->FOREACH_OP(o, key, value, it, EXIT, jump))
      {
        if (failed)
          *failed = true;
        return steps;
      }
      if (jump == EXIT)
        return steps;
      EXPECT_EQ(jump, 1);
      // Keyed by the shown text, which makes the result independent of the table's slot order. A
      // key visited twice would overwrite its first step.
      steps[show(key)] = Step{show(key), show(value), sq_isimmutable(key) && sq_isimmutable(value)};
    }
    ADD_FAILURE() << "foreach does not end";
    return steps;
  }
  static std::string joined(const std::map<std::string, Step> &steps)
  {
    std::string out;
    for (auto &s : steps)
      out += s.second.key + "=" + s.second.value + (s.second.immutable ? "!" : "") + ";";
    return out;
  }
  SQObjectPtr array_of(std::initializer_list<SQInteger> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (SQInteger i : items)
      _array(a)->Append(SQObjectPtr(i));
    return a;
  }
};

TEST_F(IterateTest, EachContainerType)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  _table(t)->NewSlot(str("a"), SQObjectPtr(SQInteger(1)));
  _table(t)->NewSlot(str("b"), SQObjectPtr(SQInteger(2)));
  EXPECT_EQ(joined(iterate(t)), "str a=int 1;str b=int 2;");
  EXPECT_EQ(joined(iterate(array_of({5, 6}))), "int 0=int 5;int 1=int 6;");
  // Strings are stepped through by byte: 'h' is 104 and 'i' is 105.
  EXPECT_EQ(joined(iterate(str("hi"))), "int 0=int 104;int 1=int 105;");
  EXPECT_EQ(joined(iterate(SQObjectPtr(SQTable::Create(ss, 0)))), "");

  SQObjectPtr cls = make_class({});
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("f"), SQObjectPtr(SQInteger(1)), false));
  EXPECT_EQ(joined(iterate(cls)), "str f=int 1;");
  // An instance without _nexti yields its class's members with its own values.
  SQObjectPtr inst = make_instance(cls);
  // Slot 0 holds f, the only field. The class keeps its default of 1, so an 8 in the result must
  // come from the instance.
  _instance(inst)->_values[0] = SQObjectPtr(SQInteger(8));
  EXPECT_EQ(joined(iterate(inst)), "str f=int 8;");
}

TEST_F(IterateTest, ElementsOfFrozenContainersAreFrozen)
{
  SQObjectPtr a = array_of({5});
  // The flag sits on this reference and not on the array object, yet the elements read through it
  // come out frozen.
  a._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_EQ(joined(iterate(a)), "int 0=int 5!;");
  EXPECT_EQ(joined(iterate(array_of({5}))), "int 0=int 5;");
}

TEST_F(IterateTest, NextiMetamethod)
{
  // The keys come from _nexti and the values from _get, so key 2 gives 2 * 10 = 20.
  EXPECT_EQ(joined(iterate(instance_with({{"_nexti", nexti_three}, {"_get", get_times_ten}}))),
    "int 0=int 0;int 1=int 10;int 2=int 20;");
  bool failed = false;
  iterate(instance_with({{"_nexti", nexti_bad_key}}), &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(error(), "_nexti returned an invalid idx");
  // The failed metamethod call must have taken its arguments off the stack again.
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(IterateTest, NotIterable)
{
  for (const SQObjectPtr &v : {SQObjectPtr(SQInteger(1)), SQObjectPtr(), native(nexti_three)})
  {
    bool failed = false;
    iterate(v, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(error(), std::string("cannot iterate ") + GetTypeName(v));
  }
}

TEST_F(IterateTest, SpreadIntoArrays)
{
  SQObjectPtr dest = array_of({1}), src = array_of({2, 3});
  // The last argument asks for spare room: 1 + 2 elements and 5 more give the capacity of at least
  // 8 checked below.
  ASSERT_TRUE(vm->SPREAD_OP(dest, src, 5));
  EXPECT_EQ(_array(dest)->Size(), 3);
  EXPECT_GE(_array(dest)->_values.capacity(), 8u);
  EXPECT_EQ(joined(iterate(dest)), "int 0=int 1;int 1=int 2;int 2=int 3;");
  // Immutable sources give immutable copies; weak references are read through.
  SQObjectPtr target(SQTable::Create(ss, 0));
  // The weak reference does not keep the table alive; target does, until the end of the test.
  SQObjectPtr weak(_table(target)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  SQObjectPtr frozen = array_of({4});
  _array(frozen)->Append(weak);
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr d2 = array_of({});
  ASSERT_TRUE(vm->SPREAD_OP(d2, frozen, 0));
  ASSERT_EQ(_array(d2)->Size(), 2);
  EXPECT_TRUE(sq_isimmutable(_array(d2)->_values[0]));
  // The copy holds the table itself and not the weak reference.
  EXPECT_EQ(sq_type(_array(d2)->_values[1]), OT_TABLE);
  EXPECT_TRUE(sq_isimmutable(_array(d2)->_values[1]));
  // An array spread into itself appends its elements once.
  ASSERT_TRUE(vm->SPREAD_OP(src, src, 0));
  EXPECT_EQ(joined(iterate(src)), "int 0=int 2;int 1=int 3;int 2=int 2;int 3=int 3;");
  // Spreading null succeeds and adds nothing.
  ASSERT_TRUE(vm->SPREAD_OP(dest, SQObjectPtr(), 0));
  EXPECT_EQ(_array(dest)->Size(), 3);
  EXPECT_FALSE(vm->SPREAD_OP(dest, SQObjectPtr(SQTable::Create(ss, 0)), 0));
  EXPECT_EQ(error(), "only an array can be spread into an array, got table");
}

TEST_F(IterateTest, SpreadIntoTables)
{
  SQObjectPtr src(SQTable::Create(ss, 0));
  _table(src)->NewSlot(str("a"), SQObjectPtr(SQInteger(1)));
  SQObjectPtr fresh(SQTable::Create(ss, 0));
  ASSERT_TRUE(vm->SPREAD_OP(fresh, src, 0));
  ASSERT_EQ(sq_type(fresh), OT_TABLE);
  // An empty destination must still be a table of its own, or later writes to it would show up in
  // the source.
  EXPECT_NE(_table(fresh), _table(src));
  EXPECT_TRUE(_table(fresh)->IsRawEqual(_table(src)));

  // Shares the table with src, which stays writable for the later spread; only this reference is
  // frozen.
  SQObjectPtr frozen = src;
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr d2(SQTable::Create(ss, 0));
  ASSERT_TRUE(vm->SPREAD_OP(d2, frozen, 0));
  EXPECT_EQ(joined(iterate(d2)), "str a=int 1!;");

  SQObjectPtr d3(SQTable::Create(ss, 0));
  _table(d3)->NewSlot(str("b"), SQObjectPtr(SQInteger(2)));
  // The slot already in the destination stays and the source's slot is added beside it.
  ASSERT_TRUE(vm->SPREAD_OP(d3, src, 0));
  EXPECT_EQ(joined(iterate(d3)), "str a=int 1;str b=int 2;");

  SQObjectPtr cls = make_class({});
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("f"), SQObjectPtr(SQInteger(3)), false));
  // An instance gives its members with its own values, here the 3 taken over from the class.
  ASSERT_TRUE(vm->SPREAD_OP(d3, make_instance(cls), 0));
  EXPECT_EQ(joined(iterate(d3)), "str a=int 1;str b=int 2;str f=int 3;");

  EXPECT_FALSE(vm->SPREAD_OP(d3, array_of({}), 0));
  EXPECT_EQ(error(), "only a table, a class or an instance can be spread into a table, got array");
  // A frozen reference to the same table is refused as a destination, while d3 itself could still
  // be written.
  SQObjectPtr fd3 = d3;
  fd3._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(vm->SPREAD_OP(fd3, src, 0));
  EXPECT_EQ(error(), "trying to modify immutable 'table'");
}
