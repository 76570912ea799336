// Creating objects and their raw slots, arrays, classes, instances, weak
// and frozen references through the script API.
#include "sqapi_fixture.h"

#include <sqarray.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

#include <algorithm>
#include <functional>

namespace
{

// Shared base of the tests below. Table-driven tests list Case rows and hand them to run(); the
// other tests call the API directly and read the VM's internals. The helpers leave exactly one new
// object on top of the stack, so set-up steps can be chained and the first object pushed on an
// empty frame is at API index 1.
class ObjectApiTest : public ApiTest
{
public:
  // The case tables' set-up functions build their frames through these.
  using ApiTest::ss;
  using ApiTest::vm;

  // Runs `op` on a fresh frame made by `setup`; checks result, error and frame.
  struct Case
  {
    const char *name;
    std::function<void(ObjectApiTest &)> setup;
    // Works on the stack that setup left. The final frame is compared too, so an op has to leave
    // behind whatever the API call pushes or fails to pop.
    std::function<SQRESULT(HSQUIRRELVM)> op;
    SQRESULT result;
    const char *error; // "" when no error is expected
    // Expected stack from bottom to top, joined with commas: containers by type name, plain values
    // by value. A table below a string key and an integer reads "table,'k',5", an empty stack
    // reads "".
    const char *frame;
    // When set, the members or elements of the frame's first table or array.
    const char *contents = nullptr;
  };
  // Uses EXPECT rather than ASSERT, so one failing row does not stop the rows after it; the row
  // name in the message tells them apart.
  void run(const Case *cases, size_t n)
  {
    for (size_t i = 0; i < n; i++)
    {
      const Case &c = cases[i];
      // Drops what the previous row left, including arguments that a refused call kept. Without it
      // the fixed index 1 in the ops would point at an old object.
      sq_settop(vm, 0);
      // A successful call is expected to show no error, which only works if the error of an
      // earlier failing row is wiped first.
      vm->_last_error.Null();
      c.setup(*this);
      EXPECT_EQ(c.op(vm), c.result) << c.name;
      // last_error() renders a cleared error as "null", so the empty string of a Case is
      // translated to that before comparing.
      EXPECT_EQ(last_error(), *c.error ? c.error : "null") << c.name;
      EXPECT_EQ(frame(), c.frame) << c.name;
      // nullptr skips this check, while "" demands a container that is present and empty.
      if (c.contents)
      {
        EXPECT_EQ(contents(), c.contents) << c.name;
      }
    }
  }
  // Deduces the row count from the array, so a table can grow without a number to keep in step.
  template <size_t N>
  void run(const Case (&cases)[N])
  {
    run(cases, N);
  }

  void push_table() { sq_newtable(vm); }
  void push_array(const std::vector<SQInteger> &ints)
  {
    // Starts at size 0 and appends, so an empty list gives an empty array and not one filled with
    // nulls.
    sq_newarray(vm, 0);
    for (SQInteger i : ints)
    {
      sq_pushinteger(vm, i);
      // The value is on top and the array just below it, hence -2. The append pops the value,
      // which brings the array back to the top for the next round.
      sq_arrayappend(vm, -2);
    }
  }
  // A class with a field "f", a userdata block of 16 bytes and, when asked,
  // locked by an instance.
  void push_class(bool locked)
  {
    sq_newclass(vm, SQFalse);
    sq_pushstring(vm, "f", -1);
    sq_pushinteger(vm, 0);
    // The field and the userdata size have to be set before an instance exists, because a locked
    // class refuses both.
    sq_rawset(vm, -3);
    sq_setclassudsize(vm, -1, 16);
    if (locked)
    {
      // Creating the instance is what locks the class. The class stays locked after the instance
      // is popped, and it is again the only thing pushed.
      sq_createinstance(vm, -1);
      sq_poptop(vm);
    }
  }
  // Joins the elements in index order. Takes positive API indexes only, since idx is added
  // straight to the stack base, and the slot must already be known to hold an array.
  std::string elements(SQInteger idx)
  {
    // API indexes start at 1 and the raw stack at 0, so idx 1 reads the slot at _stackbase itself.
    SQArray *a = _array(vm->_stack[vm->_stackbase + idx - 1]);
    std::string s;
    for (SQInteger i = 0; i < a->Size(); i++)
    {
      if (i)
        s += ',';
      s += render_value(a->_values[i]);
    }
    return s;
  }
  // Looks from the bottom of the frame up and stops at the first table or array, so a container
  // above it is not examined. The fallback text differs from the "" of an empty container, so a
  // missing one cannot pass for an empty one.
  std::string contents()
  {
    for (SQInteger at = 1; at <= sq_gettop(vm); at++)
      if (sq_gettype(vm, at) == OT_TABLE || sq_gettype(vm, at) == OT_ARRAY)
        return sq_gettype(vm, at) == OT_TABLE ? members(at) : elements(at);
    return "no container";
  }
  // A table's entries as key=value, sorted.
  std::string members(SQInteger idx)
  {
    SQTable *t = _table(vm->_stack[vm->_stackbase + idx - 1]);
    std::vector<std::string> kv;
    SQObjectPtr it, k, v;
    // `it` starts as null, which begins the walk; afterwards it carries the position Next
    // returned, until -1 marks the end.
    for (SQInteger i; (i = t->Next(false, it, k, v)) != -1; it = i)
      kv.push_back(render_value(k) + "=" + render_value(v));
    // Table order depends on hashing, not on insertion, so the entries are sorted to make the
    // expected strings stable.
    std::sort(kv.begin(), kv.end());
    std::string s;
    for (const std::string &e : kv)
      s += (s.empty() ? "" : ",") + e;
    return s;
  }
};

TEST_F(ObjectApiTest, NewObjectsArePushedWithTheirShape)
{
  sq_newtable(vm);
  sq_newtableex(vm, 40);
  sq_newarray(vm, 3);
  sq_newuserdata(vm, 10);
  EXPECT_EQ(frame(), "table,table,array,userdata");
  // Raw slot 0 is API index 1 here. This and the later direct uses of _stack leave out _stackbase,
  // so they rely on the test's frame starting at the bottom of the stack.
  EXPECT_EQ(_table(vm->_stack[0])->CountUsed(), 0);
  // The capacity is a lower bound: node counts are rounded up to a power of two, so a request for
  // 40 may allocate more.
  EXPECT_GE(_table(vm->_stack[1])->AllocatedNodes(), 40);
  EXPECT_EQ(elements(3), "null,null,null");
  // Starts out non-null so that the null expected below proves the call wrote it. A userdata that
  // was never given a tag reports null.
  SQUserPointer tag = this;
  SQUserPointer data = nullptr;
  ASSERT_EQ(sq_getuserdata(vm, 4, &data, &tag), SQ_OK);
  EXPECT_EQ(tag, nullptr);
}

// A capacity past the 32-bit node count once made the power-of-two rounding
// wrap to 0 and never end.
TEST_F(ObjectApiTest, NewTableRefusesACapacityBeyondItsNodeCount)
{
  // The first value is just above 2^31, so its next power of two is 2^32, one more than 32 bits
  // can hold. The others are far beyond that, up to the largest SQInteger.
  for (SQInteger capacity : {(SQInteger(1) << 31) + 1, SQInteger(1) << 40, INT64_MAX})
  {
    sq_settop(vm, 0);
    EXPECT_EQ(sq_newtableex(vm, capacity), SQ_ERROR) << capacity;
    EXPECT_EQ(last_error(), "not enough memory");
    EXPECT_EQ(frame(), "");
  }
}

TEST_F(ObjectApiTest, NewClassTakesAClassBaseAndPopsItAfterTrying)
{
  // The two failing rows leave different frames. A base that is not a class stays on the stack,
  // while a built-in type class is already popped when the inheritance is refused, so a caller
  // cannot clean up after both in the same way.
  const Case cases[] = {
    {"without base", [](ObjectApiTest &) {}, [](HSQUIRRELVM v) { return sq_newclass(v, SQFalse); }, SQ_OK, "", "class"},
    {"with base", [](ObjectApiTest &t) { t.push_class(false); },
      [](HSQUIRRELVM v) { return sq_newclass(v, SQTrue); }, SQ_OK, "", "class"},
    {"base not a class", [](ObjectApiTest &t) { sq_newtable(t.vm); },
      [](HSQUIRRELVM v) { return sq_newclass(v, SQTrue); }, SQ_ERROR, "invalid base type", "table"},
    {"built-in type base", [](ObjectApiTest &t) { sq_pushobject(t.vm, t.ss->_type_classes[SQ_BTC_STRING]); },
      [](HSQUIRRELVM v) { return sq_newclass(v, SQTrue); }, SQ_ERROR, "Cannot inherit from built-in type 'string'", ""},
  };
  run(cases);
}

TEST_F(ObjectApiTest, CreateInstanceLocksTheClassWithoutAConstructor)
{
  push_class(false);
  ASSERT_EQ(sq_createinstance(vm, -1), SQ_OK);
  EXPECT_EQ(frame(), "class,instance");
  EXPECT_TRUE(_class(vm->_stack[0])->IsLocked());
  // The instance starts with the class's default for "f", the 0 stored by push_class.
  EXPECT_EQ(render_value(_instance(vm->_stack[1])->_values[0]), "0");
  sq_pushinteger(vm, 1);
  // The integer pushed above is now the top, so -1 no longer names the instance or the class. The
  // error text carries the rendered value as well as its type.
  EXPECT_EQ(sq_createinstance(vm, -1), SQ_ERROR);
  EXPECT_EQ(last_error(), "wrong argument type, expected 'class' got ''1' (type='integer')'");
}

TEST_F(ObjectApiTest, RawSetByObjectType)
{
  // The object is at index 1 and the key and value are the two topmost slots, in that order.
  auto rawset = [](HSQUIRRELVM v) { return sq_rawset(v, 1); };
  // Combines a key pusher with a value into one step. The returned lambdas copy what they use,
  // because they run later, from run(), when these parameters are gone.
  auto kv = [](std::function<void(HSQUIRRELVM)> key, SQInteger val) {
    return [key, val](HSQUIRRELVM v) {
      key(v);
      sq_pushinteger(v, val);
    };
  };
  auto ikey = [](SQInteger k) { return [k](HSQUIRRELVM v) { sq_pushinteger(v, k); }; };
  auto fkey = [](SQFloat k) { return [k](HSQUIRRELVM v) { sq_pushfloat(v, k); }; };
  auto skey = [](const char *k) { return [k](HSQUIRRELVM v) { sq_pushstring(v, k, -1); }; };
  // Puts the object down first, so it ends up at index 1 where `rawset` looks for it, with key and
  // value above.
  auto with = [](std::function<void(ObjectApiTest &)> obj, std::function<void(HSQUIRRELVM)> kv) {
    return [obj, kv](ObjectApiTest &t) {
      obj(t);
      kv(t.vm);
    };
  };
  auto array3 = [](ObjectApiTest &t) { t.push_array({1, 2, 3}); };
  auto table = [](ObjectApiTest &t) { t.push_table(); };
  // sq_freeze pushes a second, frozen reference and leaves the original alone. Removing the
  // original at -2 moves the frozen one to index 1, so the write really goes through it.
  auto frozen_table = [](ObjectApiTest &t) {
    t.push_table();
    sq_freeze(t.vm, -1);
    sq_remove(t.vm, -2);
  };
  auto open_class = [](ObjectApiTest &t) { t.push_class(false); };
  auto locked_class = [](ObjectApiTest &t) { t.push_class(true); };
  // The class is removed so that index 1 is the instance and not its class.
  auto instance = [](ObjectApiTest &t) {
    t.push_class(false);
    sq_createinstance(t.vm, -1);
    sq_remove(t.vm, -2);
  };
  // Success pops key and value. Most failures keep both, as in "array,3,9", but the locked class
  // pops them even though it refuses the write. For an array of three the valid keys are 0 to 2,
  // and a negative key does not count from the end.
  const Case cases[] = {
    {"table", with(table, kv(skey("k"), 5)), rawset, SQ_OK, "", "table"},
    {"frozen table", with(frozen_table, kv(skey("k"), 5)), rawset, SQ_ERROR, "trying to modify immutable 'table'",
      "table,'k',5"},
    {"array in range", with(array3, kv(ikey(2), 9)), rawset, SQ_OK, "", "array"},
    {"array float key truncated", with(array3, kv(fkey(2.9f), 9)), rawset, SQ_OK, "", "array"},
    {"array past the end", with(array3, kv(ikey(3), 9)), rawset, SQ_ERROR, "the index '3' (type='integer') does not exist",
      "array,3,9"},
    {"array negative", with(array3, kv(ikey(-1), 9)), rawset, SQ_ERROR,
      "the index '-1' (type='integer') does not exist", "array,-1,9"},
    {"array string key", with(array3, kv(skey("x"), 9)), rawset, SQ_ERROR,
      "the index 'x' (type='string') does not exist", "array,'x',9"},
    {"open class", with(open_class, kv(skey("m"), 1)), rawset, SQ_OK, "", "class"},
    {"locked class", with(locked_class, kv(skey("m"), 1)), rawset, SQ_ERROR,
      "trying to modify a class that has already been instantiated, inherited or is locked manually", "class"},
    {"instance field", with(instance, kv(skey("f"), 4)), rawset, SQ_OK, "", "instance"},
    {"instance non-member", with(instance, kv(skey("g"), 4)), rawset, SQ_ERROR,
      "the index 'g' (type='string') does not exist", "instance,'g',4"},
    {"integer", with([](ObjectApiTest &t) { sq_pushinteger(t.vm, 1); }, kv(skey("k"), 1)), rawset, SQ_ERROR,
      "rawset works only on array/table/class and instance", "1"},
  };
  run(cases);
}

TEST_F(ObjectApiTest, RawSetStoresWhereTheKeySays)
{
  push_array({1, 2, 3});
  sq_pushfloat(vm, 2.9f);
  sq_pushinteger(vm, 9);
  ASSERT_EQ(sq_rawset(vm, 1), SQ_OK);
  // The key 2.9 is cut to 2, not rounded to 3, so the last of the three elements is replaced.
  EXPECT_EQ(elements(1), "1,2,9");

  push_class(false);
  // Must come before the instance, which locks the class. Four bytes at offset 4 end at 8, well
  // inside the 16-byte block.
  ASSERT_EQ(sq_registernativefield(vm, -1, "nf", 4, SQNFT_INT32), SQ_OK);
  ASSERT_EQ(sq_createinstance(vm, -1), SQ_OK);
  SQInstance *inst = _instance(vm->_stack[vm->_top - 1]);
  sq_pushstring(vm, "nf", -1);
  sq_pushfloat(vm, 3.9f);
  ASSERT_EQ(sq_rawset(vm, -3), SQ_OK);
  // Reads the instance's userdata block directly: the native field lives in that memory, and 3.9
  // was cut to 3 when stored as an integer.
  EXPECT_EQ(*(int32_t *)((char *)inst->_userpointer + 4), 3);
  sq_pushstring(vm, "nf", -1);
  sq_pushstring(vm, "no", -1);
  EXPECT_EQ(sq_rawset(vm, -3), SQ_ERROR); // a string does not fit the field
  // The refused value is reported with the same text as a key that does not exist, although "nf"
  // is registered.
  EXPECT_EQ(last_error(), "the index 'nf' (type='string') does not exist");
}

TEST_F(ObjectApiTest, RawDeleteSlotRemovesAndOptionallyHandsBackTheValue)
{
  auto table_with_a = [](ObjectApiTest &t) {
    t.push_table();
    sq_pushstring(t.vm, "a", -1);
    sq_pushinteger(t.vm, 7);
    sq_rawset(t.vm, -3);
  };
  // Adds the key on top of the object, the place from which the delete call takes it.
  auto then_key = [](std::function<void(ObjectApiTest &)> obj, const char *key) {
    return [obj, key](ObjectApiTest &t) {
      obj(t);
      sq_pushstring(t.vm, key, -1);
    };
  };
  auto del = [](SQBool push) { return [push](HSQUIRRELVM v) { return sq_rawdeleteslot(v, 1, push); }; };
  auto frozen = [table_with_a](ObjectApiTest &t) {
    table_with_a(t);
    sq_freeze(t.vm, -1);
    sq_remove(t.vm, -2);
  };
  // On success the key is popped, and with `push` the removed value takes its place: 'a' on top
  // becomes 7. Deleting an absent key also succeeds and hands back null, so the result code does
  // not tell whether anything was removed. Failures leave the key in place.
  const Case cases[] = {
    {"present, pushed", then_key(table_with_a, "a"), del(SQTrue), SQ_OK, "", "table,7"},
    {"present, popped", then_key(table_with_a, "a"), del(SQFalse), SQ_OK, "", "table"},
    {"absent, pushed", then_key(table_with_a, "b"), del(SQTrue), SQ_OK, "", "table,null"},
    {"frozen", then_key(frozen, "a"), del(SQTrue), SQ_ERROR, "trying to modify immutable 'table'", "table,'a'"},
    {"not a table", then_key([](ObjectApiTest &t) { t.push_array({}); }, "a"), del(SQTrue), SQ_ERROR,
      "wrong argument type, expected 'table' got 'array'", "array,'a'"},
    {"one value", table_with_a, del(SQTrue), SQ_ERROR, "not enough params in the stack", "table"},
  };
  run(cases);
  // Repeated by hand because the frame shows only the word "table"; the size of 0 proves that the
  // entry is gone.
  sq_settop(vm, 0);
  table_with_a(*this);
  sq_pushstring(vm, "a", -1);
  sq_rawdeleteslot(vm, 1, SQFalse);
  EXPECT_EQ(sq_getsize(vm, 1), 0);
}

TEST_F(ObjectApiTest, ClearEmptiesTablesAndArraysOnly)
{
  push_array({1, 2, 3});
  push_table();
  sq_pushstring(vm, "a", -1);
  sq_pushinteger(vm, 1);
  sq_rawset(vm, -3);
  sq_pushinteger(vm, 5);
  // The flag is passed as true for the array and false for the table, and both end with size 0.
  // Clearing works in place and pushes nothing, so the indexes 1 to 3 stay valid.
  EXPECT_EQ(sq_clear(vm, 1, SQTrue), SQ_OK);
  EXPECT_EQ(sq_clear(vm, 2, SQFalse), SQ_OK);
  EXPECT_EQ(sq_getsize(vm, 1), 0);
  EXPECT_EQ(sq_getsize(vm, 2), 0);
  EXPECT_EQ(sq_clear(vm, 3, SQTrue), SQ_ERROR);
  EXPECT_EQ(last_error(), "clear only works on table and array");
}

TEST_F(ObjectApiTest, ArrayOperationsAndTheirFailures)
{
  auto array_of = [](std::vector<SQInteger> ints) {
    return [ints](ObjectApiTest &t) { t.push_array(ints); };
  };
  auto integer = [](ObjectApiTest &t) { sq_pushinteger(t.vm, 4); };
  // The frame of a failed call equals the one before it, so nothing is popped on error. The large
  // sizes need refusing before any arithmetic: 2^32 cut to 32 bits is 0, which would look like a
  // valid request for an empty array.
  const Case cases[] = {
    {"append", [](ObjectApiTest &t) { t.push_array({1}); sq_pushinteger(t.vm, 2); },
      [](HSQUIRRELVM v) { return sq_arrayappend(v, 1); }, SQ_OK, "", "array"},
    {"append to nothing", array_of({}), [](HSQUIRRELVM v) { return sq_arrayappend(v, 1); }, SQ_ERROR,
      "not enough params in the stack", "array"},
    {"append to a non-array", [](ObjectApiTest &t) { sq_pushinteger(t.vm, 1); sq_pushinteger(t.vm, 2); },
      [](HSQUIRRELVM v) { return sq_arrayappend(v, 1); }, SQ_ERROR,
      "wrong argument type, expected 'array' got ''1' (type='integer')'", "1,2"},
    {"pop pushed", array_of({1, 2}), [](HSQUIRRELVM v) { return sq_arraypop(v, 1, SQTrue); }, SQ_OK, "", "array,2"},
    {"pop dropped", array_of({1, 2}), [](HSQUIRRELVM v) { return sq_arraypop(v, 1, SQFalse); }, SQ_OK, "", "array"},
    {"pop empty", array_of({}), [](HSQUIRRELVM v) { return sq_arraypop(v, 1, SQTrue); }, SQ_ERROR, "empty array",
      "array"},
    {"pop from nothing", [](ObjectApiTest &) {}, [](HSQUIRRELVM v) { return sq_arraypop(v, 1, SQTrue); }, SQ_ERROR,
      "not enough params in the stack", ""},
    {"pop a non-array", integer, [](HSQUIRRELVM v) { return sq_arraypop(v, 1, SQTrue); }, SQ_ERROR,
      "wrong argument type, expected 'array' got ''4' (type='integer')'", "4"},
    {"resize", array_of({1}), [](HSQUIRRELVM v) { return sq_arrayresize(v, 1, 3); }, SQ_OK, "", "array"},
    {"resize negative", array_of({1}), [](HSQUIRRELVM v) { return sq_arrayresize(v, 1, -1); }, SQ_ERROR,
      "negative size", "array"},
    // Sizes beyond what an array counts: the byte size would wrap, the
    // element count would be cut to 32 bits.
    {"resize beyond the count", array_of({1}),
      [](HSQUIRRELVM v) { return sq_arrayresize(v, 1, (SQInteger(1) << 60) + 1); }, SQ_ERROR, "not enough memory",
      "array"},
    {"resize to 2^32", array_of({1}), [](HSQUIRRELVM v) { return sq_arrayresize(v, 1, SQInteger(1) << 32); },
      SQ_ERROR, "not enough memory", "array"},
    {"new array beyond the count", [](ObjectApiTest &) {},
      [](HSQUIRRELVM v) { return sq_newarray(v, SQInteger(1) << 60); }, SQ_ERROR, "not enough memory", ""},
    {"new array of negative size", [](ObjectApiTest &) {}, [](HSQUIRRELVM v) { return sq_newarray(v, -1); },
      SQ_ERROR, "negative size", ""},
    {"reverse a non-array", integer, [](HSQUIRRELVM v) { return sq_arrayreverse(v, 1); }, SQ_ERROR,
      "wrong argument type, expected 'array' got ''4' (type='integer')'", "4"},
  };
  run(cases);

  struct Reverse
  {
    std::vector<SQInteger> in;
    const char *out;
  };
  // Covers empty, single, even and odd lengths; in the odd one the middle 3 keeps its place.
  for (const Reverse &r : {Reverse{{}, ""}, Reverse{{1}, "1"}, Reverse{{1, 2}, "2,1"}, Reverse{{1, 2, 3, 4, 5}, "5,4,3,2,1"}})
  {
    sq_settop(vm, 0);
    push_array(r.in);
    ASSERT_EQ(sq_arrayreverse(vm, 1), SQ_OK);
    EXPECT_EQ(elements(1), r.out);
  }
}

// A run of the topmost values goes into a table or array in one call; a
// refused run stays where it was.
TEST_F(ObjectApiTest, RunsOfStackValuesFillTablesAndArrays)
{
  // Builds a run above whatever `below` pushes. With pairs, the keys "a" and "b" give 'a',1,'b',2;
  // without, just 'a','b'.
  auto values = [](std::function<void(ObjectApiTest &)> below, std::vector<const char *> keys, bool pairs) {
    return [below, keys, pairs](ObjectApiTest &t) {
      below(t);
      SQInteger n = 0;
      for (const char *k : keys)
      {
        sq_pushstring(t.vm, k, -1);
        if (pairs)
          sq_pushinteger(t.vm, ++n);
      }
    };
  };
  auto nothing = [](ObjectApiTest &) {};
  // Holds a=0 beforehand, so an overwrite by a later pair shows up in the contents.
  auto table_a = [](ObjectApiTest &t) {
    t.push_table();
    sq_pushstring(t.vm, "a", -1);
    sq_pushinteger(t.vm, 0);
    sq_rawset(t.vm, -3);
  };
  auto frozen = [](std::function<void(ObjectApiTest &)> make) {
    return [make](ObjectApiTest &t) {
      make(t);
      sq_freeze(t.vm, -1);
      sq_remove(t.vm, -2);
    };
  };
  auto array_1 = [](ObjectApiTest &t) { t.push_array({1}); };
  auto integer = [](ObjectApiTest &t) { sq_pushinteger(t.vm, 4); };
  // For the table calls n counts pairs, so n = 1 takes two slots. For the array calls below it
  // counts single values.
  auto newtable = [](SQInteger n) { return [n](HSQUIRRELVM v) { return sq_newtablefromstack(v, n); }; };
  auto rawset = [](SQInteger idx, SQInteger n) { return [idx, n](HSQUIRRELVM v) { return sq_rawsetfromstack(v, idx, n); }; };
  auto newarray = [](SQInteger n) { return [n](HSQUIRRELVM v) { return sq_newarrayfromstack(v, n); }; };
  auto append = [](SQInteger idx, SQInteger n) { return [idx, n](HSQUIRRELVM v) { return sq_arrayappendfromstack(v, idx, n); }; };
  // Pairs are applied from the bottom up, so with 'a',1,'a',2 the later 2 stays. A container must
  // lie below the run: in the frame "table,1", one pair from index -2 would make the table its own
  // key, and appending two values from "array,'a'" would put the array into itself. Both are
  // refused with the container unchanged.
  const Case cases[] = {
    {"new table", values(nothing, {"a", "b"}, true), newtable(2), SQ_OK, "", "table", "'a'=1,'b'=2"},
    {"new table, a later pair wins", values(nothing, {"a", "a"}, true), newtable(2), SQ_OK, "", "table", "'a'=2"},
    {"new empty table above others", values(integer, {}, true), newtable(0), SQ_OK, "", "4,table", ""},
    {"new table, a pair short", values(nothing, {"a"}, false), newtable(1), SQ_ERROR,
      "not enough params in the stack", "'a'", nullptr},
    {"new table, negative count", nothing, newtable(-1), SQ_ERROR, "negative size", "", nullptr},
    {"set into a table", values(table_a, {"a", "b"}, true), rawset(1, 2), SQ_OK, "", "table", "'a'=1,'b'=2"},
    {"set into a frozen table", values(frozen(table_a), {"b"}, true), rawset(1, 1), SQ_ERROR,
      "trying to modify immutable 'table'", "table,'b',1", "'a'=0"},
    {"set into a non-table", values(integer, {"b"}, true), rawset(1, 1), SQ_ERROR,
      "wrong argument type, expected 'table' got ''4' (type='integer')'", "4,'b',1", nullptr},
    {"set into a table among the pairs", [](ObjectApiTest &t) { t.push_table(); sq_pushinteger(t.vm, 1); },
      rawset(-2, 1), SQ_ERROR, "the container is among the values moved into it", "table,1", ""},
    {"new array", values(nothing, {"a", "b", "c"}, false), newarray(3), SQ_OK, "", "array", "'a','b','c'"},
    {"new empty array above others", integer, newarray(0), SQ_OK, "", "4,array", ""},
    {"new array, values short", values(nothing, {"a"}, false), newarray(2), SQ_ERROR,
      "not enough params in the stack", "'a'", nullptr},
    {"append", values(array_1, {"a", "b"}, false), append(1, 2), SQ_OK, "", "array", "1,'a','b'"},
    {"append nothing", array_1, append(1, 0), SQ_OK, "", "array", "1"},
    {"append to a frozen array", values(frozen(array_1), {"a"}, false), append(1, 1), SQ_ERROR,
      "trying to modify immutable 'array'", "array,'a'", "1"},
    {"append to a non-array", values(integer, {"a"}, false), append(1, 1), SQ_ERROR,
      "wrong argument type, expected 'array' got ''4' (type='integer')'", "4,'a'", nullptr},
    {"append to an array among the values", values(array_1, {"a"}, false), append(1, 2), SQ_ERROR,
      "the container is among the values moved into it", "array,'a'", "1"},
  };
  run(cases);
}

// A table or array made from a run is sized for it, and the values are
// moved: each keeps the one reference the stack gave it.
TEST_F(ObjectApiTest, RunsFromTheStackMoveTheirValuesIntoContainersOfTheirSize)
{
  sq_newtable(vm);
  HSQOBJECT inner;
  // The handle adds no reference of its own. It stays usable because the stack, and later the new
  // table, keep the inner table alive.
  sq_getstackobj(vm, -1, &inner);
  for (int i = 0; i < 20; i++)
  {
    sq_pushinteger(vm, i);
    sq_push(vm, 1);
  }
  // The original slot and the 20 pushed copies made 21 references; dropping the original leaves
  // 20, one per pair.
  sq_remove(vm, 1);
  ASSERT_EQ(sq_newtablefromstack(vm, 20), SQ_OK);
  // Still 20 after the call. Copying the values without releasing the stack's references would
  // show more.
  EXPECT_EQ(_table(inner)->_uiRef, 20u);
  // 20 entries need the next power of two, 32, so the table was sized once for the run.
  EXPECT_EQ(_table(vm->_stack[vm->_top - 1])->AllocatedNodes(), 32);
  sq_push(vm, -1);
  sq_push(vm, -1);
  ASSERT_EQ(sq_newarrayfromstack(vm, 2), SQ_OK);
  EXPECT_EQ(frame(), "table,array");
  // One reference from stack slot 0 and two from the array's elements.
  EXPECT_EQ(_table(vm->_stack[0])->_uiRef, 3u);
  EXPECT_EQ(elements(2), "table,table");
}

// The buffer is cut to the current size once the size falls to a quarter of the capacity, rounded
// down. From 100 that happens at 25, from 25 at 6, and from 6 not before 1, which is why size 3
// still has room for 6. The gap keeps a series of pops from reallocating each time.
TEST_F(ObjectApiTest, ArrayPopShrinksTheBufferByTheQuarterRule)
{
  sq_newarray(vm, 100);
  SQArray *a = _array(vm->_stack[0]);
  SQInteger capacity_at_25 = 0, capacity_at_6 = 0, capacity_at_3 = 0;
  while (a->Size() > 0)
  {
    ASSERT_EQ(sq_arraypop(vm, 1, SQFalse), SQ_OK);
    if (a->Size() == 25)
      capacity_at_25 = SQInteger(a->_values.capacity());
    if (a->Size() == 6)
      capacity_at_6 = SQInteger(a->_values.capacity());
    if (a->Size() == 3)
      capacity_at_3 = SQInteger(a->_values.capacity());
  }
  EXPECT_EQ(capacity_at_25, 25);
  EXPECT_EQ(capacity_at_6, 6);
  EXPECT_EQ(capacity_at_3, 6);
}

TEST_F(ObjectApiTest, ClassAndInstanceAccessorsAndTheirFailures)
{
  // Only the addresses matter. Being static lets the lambdas without captures use them.
  static int tag_a, tag_b;
  auto derived_instance = [](ObjectApiTest &t) {
    sq_newclass(t.vm, SQFalse);
    // The base is tagged before deriving, because sq_newclass with a base pops it from the stack.
    // The derived class is left untagged on purpose, so a match with tag_a has to come from the
    // base.
    sq_settypetag(t.vm, -1, &tag_a);
    sq_newclass(t.vm, SQTrue);
    sq_createinstance(t.vm, -1);
    sq_remove(t.vm, -2);
    // Here &tag_b is merely a recognisable instance pointer; it does not tag anything.
    sq_setinstanceup(t.vm, -1, &tag_b);
  };
  auto integer = [](ObjectApiTest &t) { sq_pushinteger(t.vm, 4); };
  SQUserPointer up = nullptr;
  // A tag check on an instance accepts a tag found on a base of its class. sq_getbase on a class
  // without a base succeeds and pushes null, so callers have to test the value and not the result
  // code.
  const Case cases[] = {
    {"class of an instance", derived_instance, [](HSQUIRRELVM v) { return sq_getclass(v, 1); }, SQ_OK, "",
      "instance,class"},
    {"class of an integer", integer, [](HSQUIRRELVM v) { return sq_getclass(v, 1); }, SQ_ERROR,
      "wrong argument type, expected 'instance' got ''4' (type='integer')'", "4"},
    {"base of a base", [](ObjectApiTest &t) { t.push_class(false); },
      [](HSQUIRRELVM v) { return sq_getbase(v, 1); }, SQ_OK, "", "class,null"},
    {"base of an integer", integer, [](HSQUIRRELVM v) { return sq_getbase(v, 1); }, SQ_ERROR,
      "wrong argument type, expected 'class' got ''4' (type='integer')'", "4"},
    {"instance pointer with a base's tag", derived_instance,
      [&](HSQUIRRELVM v) { return sq_getinstanceup(v, 1, &up, &tag_a); }, SQ_OK, "", "instance"},
    {"instance pointer with a foreign tag", derived_instance,
      [&](HSQUIRRELVM v) { return sq_getinstanceup(v, 1, &up, &tag_b); }, SQ_ERROR, "invalid type tag", "instance"},
    {"instance pointer of an integer", integer, [&](HSQUIRRELVM v) { return sq_getinstanceup(v, 1, &up, nullptr); },
      SQ_ERROR, "the object is not a class instance", "4"},
    {"set instance pointer of an integer", integer, [](HSQUIRRELVM v) { return sq_setinstanceup(v, 1, nullptr); },
      SQ_ERROR, "the object is not a class instance", "4"},
    {"type tag of an integer", integer, [](HSQUIRRELVM v) { return sq_settypetag(v, 1, &tag_a); }, SQ_ERROR,
      "invalid object type", "4"},
    {"userdata size of an integer", integer, [](HSQUIRRELVM v) { return sq_setclassudsize(v, 1, 8); }, SQ_ERROR,
      "the object is not a class", "4"},
    {"userdata size of a locked class", [](ObjectApiTest &t) { t.push_class(true); },
      [](HSQUIRRELVM v) { return sq_setclassudsize(v, 1, 8); }, SQ_ERROR, "the class is locked", "class"},
  };
  run(cases);

  sq_settop(vm, 0);
  derived_instance(*this);
  // The table above has already written to it, so it is reset to make the next check meaningful.
  up = nullptr;
  EXPECT_EQ(sq_getinstanceup(vm, 1, &up, &tag_b), SQ_ERROR);
  EXPECT_EQ(up, &tag_b); // written before the tag check
  SQUserPointer tag = nullptr;
  EXPECT_EQ(sq_gettypetag(vm, 1, &tag), SQ_OK);
  EXPECT_EQ(tag, nullptr); // the instance's own class has no tag
  // These two calls push the derived class and then its base, giving slots 2 and 3 that the tag
  // table further down counts on.
  sq_getclass(vm, 1);
  sq_getbase(vm, -1);
  EXPECT_EQ(sq_gettypetag(vm, -1, &tag), SQ_OK);
  EXPECT_EQ(tag, &tag_a);
  sq_pushinteger(vm, 1);
  EXPECT_EQ(sq_gettypetag(vm, -1, &tag), SQ_ERROR);
  HSQOBJECT h;
  sq_getstackobj(vm, 1, &h);
  // The handle version needs no VM but applies the same tag rule, base classes included.
  EXPECT_EQ(sq_obj_getinstanceup(&h, &up, &tag_a), SQ_OK);
  EXPECT_EQ(sq_obj_getinstanceup(&h, &up, &tag_b), SQ_ERROR);

  // Stack: 1 instance of the untagged derived class, 2 that class, 3 its
  // base tagged tag_a, 4 an integer; then an untagged class without a base
  // and a class tagged tag_b derived from the tag_a one.
  sq_newclass(vm, SQFalse);
  // A copy of the base goes on top because sq_newclass consumes it; slot 3 stays, and the new
  // class lands in slot 6.
  sq_push(vm, 3);
  sq_newclass(vm, SQTrue);
  sq_settypetag(vm, -1, &tag_b);
  // The search begins at the object's own class and goes up through the bases. Slots 1 and 2 find
  // tag_a one level up, slot 6 stops at its own tag_b although its base has tag_a, and both a
  // non-class and an untagged chain give null.
  const struct
  {
    SQInteger idx;
    SQUserPointer nearest;
  } nearest_tags[] = {{1, &tag_a}, {2, &tag_a}, {3, &tag_a}, {4, nullptr}, {5, nullptr}, {6, &tag_b}};
  for (const auto &c : nearest_tags)
  {
    sq_getstackobj(vm, c.idx, &h);
    EXPECT_EQ(sq_obj_getnearesttypetag(&h), c.nearest) << "stack slot " << c.idx;
  }
}

int released = 0;
// Adds up sizes instead of counting calls, so a hook that ran twice or got another size would
// change the total.
SQInteger count_release(HSQUIRRELVM, SQUserPointer, SQInteger size)
{
  released += int(size);
  return 0;
}

TEST_F(ObjectApiTest, ReleaseHooksRunWhenTheObjectDies)
{
  released = 0;
  sq_newuserdata(vm, 10);
  sq_setreleasehook(vm, -1, count_release);
  sq_pushinteger(vm, 1);
  sq_setreleasehook(vm, -1, count_release); // ignored
  sq_pop(vm, 2);
  // The hook sees 18 for a block requested with 10 bytes, so a release hook must not take its size
  // argument for the requested size.
  EXPECT_EQ(released, 18);
}

TEST_F(ObjectApiTest, NativeFieldRegistrationChecksInOrder)
{
  auto reg = [](SQInteger offset, SQInteger type) {
    return [offset, type](HSQUIRRELVM v) { return sq_registernativefield(v, 1, "x", offset, type); };
  };
  auto open_class = [](ObjectApiTest &t) { t.push_class(false); }; // 16 bytes of userdata
  auto locked_class = [](ObjectApiTest &t) { t.push_class(true); };
  auto bare_class = [](ObjectApiTest &t) { sq_newclass(t.vm, SQFalse); };
  // The early rows break several rules at once to pin the order of the checks: object kind, field
  // type, offset range, then lock. The "field type" row, for example, also has a bad offset and a
  // locked class. The last rows test the 16-byte block: 8 bytes at offset 12 would end at 20 and
  // fail, at offset 8 they end exactly at 16 and fit. A name already used by an ordinary field is
  // refused too.
  const Case cases[] = {
    {"not a class", [](ObjectApiTest &t) { sq_pushinteger(t.vm, 1); }, reg(0, 9), SQ_ERROR,
      "the object is not a class", "1"},
    {"field type", locked_class, reg(70000, 5), SQ_ERROR, "invalid native field type", "class"},
    {"offset", locked_class, reg(65536, 0), SQ_ERROR, "native field offset out of range", "class"},
    {"negative offset", open_class, reg(-1, 0), SQ_ERROR, "native field offset out of range", "class"},
    {"locked", locked_class, reg(0, 0), SQ_ERROR, "native field cannot be registered on a locked class", "class"},
    {"no userdata", bare_class, reg(0, 0), SQ_ERROR,
      "native field requires inline userdata (call sq_setclassudsize first)", "class"},
    {"starts past the block", open_class, reg(16, SQNFT_BOOL), SQ_ERROR, "failed to register native field", "class"},
    {"ends past the block", open_class, reg(12, SQNFT_INT64), SQ_ERROR, "failed to register native field", "class"},
    {"fills the block's end", open_class, reg(8, SQNFT_FLOAT64), SQ_OK, "", "class"},
    {"name taken by a field", [](ObjectApiTest &t) { t.push_class(false); },
      [](HSQUIRRELVM v) { return sq_registernativefield(v, 1, "f", 0, SQNFT_BOOL); }, SQ_ERROR,
      "failed to register native field", "class"},
  };
  run(cases);
}

TEST_F(ObjectApiTest, WeakReferencesFollowTheObjectAndKeepTheirFlags)
{
  push_table();
  sq_weakref(vm, 1);
  sq_weakref(vm, 1);
  EXPECT_TRUE(sq_issame(vm->_stack[1], vm->_stack[2])); // one per flag value
  sq_freeze(vm, 1);
  sq_weakref(vm, -1);
  // The frozen reference gets a weak reference object of its own, so the flag can be given back
  // when the value is read.
  EXPECT_FALSE(sq_issame(vm->_stack[1], vm->_stack[4]));
  ASSERT_EQ(sq_getweakrefval(vm, -1), SQ_OK);
  // sq_issame compares identity and ignores the frozen flag, hence the separate check of the flag.
  EXPECT_TRUE(sq_issame(vm->_stack[5], vm->_stack[0]));
  EXPECT_TRUE(sq_isimmutable(vm->_stack[5]));
  ASSERT_EQ(sq_getweakrefval(vm, 2), SQ_OK);
  EXPECT_FALSE(sq_isimmutable(vm->_stack[6]));

  // Only the weak references remain: both read null.
  sq_settop(vm, 5);
  // The five slots kept are table, two weak references, frozen table, weak reference. The higher
  // slot is removed first, because removing slot 1 would shift the frozen one down to 3.
  sq_remove(vm, 4);
  sq_remove(vm, 1);
  EXPECT_EQ(frame(), "weakref,weakref,weakref");
  // Reading a dead weak reference succeeds and pushes null; it is not an error.
  ASSERT_EQ(sq_getweakrefval(vm, 1), SQ_OK);
  ASSERT_EQ(sq_getweakrefval(vm, 3), SQ_OK);
  EXPECT_EQ(frame(), "weakref,weakref,weakref,null,null");

  sq_pushinteger(vm, 3);
  // An integer has no object to refer to weakly, so the value itself is pushed, and reading it
  // back as a weak reference fails.
  sq_weakref(vm, -1);
  EXPECT_EQ(render_value(vm->_stack[vm->_top - 1]), "3");
  EXPECT_EQ(sq_getweakrefval(vm, -1), SQ_ERROR);
  EXPECT_EQ(last_error(), "the object must be a weakref");
}

TEST_F(ObjectApiTest, FreezingMarksOnlyTheNewReference)
{
  // Same order as the pushes below, since the loop uses i - 1 for both the name and the stack
  // slot.
  const char *freezable[] = {"table", "array", "userdata", "class", "instance"};
  sq_newtable(vm);
  sq_newarray(vm, 0);
  sq_newuserdata(vm, 1);
  sq_newclass(vm, SQFalse);
  sq_createinstance(vm, -1);
  for (SQInteger i = 1; i <= 5; i++)
  {
    ASSERT_EQ(sq_freeze(vm, i), SQ_OK) << freezable[i - 1];
    EXPECT_TRUE(sq_isimmutable(vm->_stack[vm->_top - 1])) << freezable[i - 1];
    EXPECT_FALSE(sq_isimmutable(vm->_stack[i - 1])) << freezable[i - 1];
    // The frozen and the plain reference share one object; only the flag differs between them.
    EXPECT_TRUE(sq_issame(vm->_stack[vm->_top - 1], vm->_stack[i - 1]));
    sq_poptop(vm);
  }
  // Writing through the unfrozen reference still works.
  sq_freeze(vm, 1);
  sq_pushstring(vm, "k", -1);
  sq_pushinteger(vm, 1);
  // A frozen reference to the same table lies on the stack, yet index 1 is the plain one and may
  // still write.
  EXPECT_EQ(sq_rawset(vm, 1), SQ_OK);
  sq_pushinteger(vm, 1);
  EXPECT_EQ(sq_freeze(vm, -1), SQ_ERROR);
  EXPECT_EQ(last_error(), "Cannot freeze integer");
  sq_pushstring(vm, "s", -1);
  EXPECT_EQ(sq_freeze(vm, -1), SQ_ERROR);
  EXPECT_EQ(last_error(), "Cannot freeze string");
}

TEST_F(ObjectApiTest, FrozenCopiesChangeOnlyTheFlagOfTheirHandle)
{
  // Hides the Case of the test class inside this test; run() is not used here.
  struct Case
  {
    bool fromFrozen; // the handle copied is a frozen reference
    SQBool frozen;
    SQRESULT write; // through the copy
  };
  // Only the requested flag decides whether the copy can write. An unfrozen copy taken from a
  // frozen reference writes again, so freezing protects a reference and not the object.
  const Case cases[] = {
    {false, SQTrue, SQ_ERROR},
    {false, SQFalse, SQ_OK},
    {true, SQTrue, SQ_ERROR},
    {true, SQFalse, SQ_OK},
  };
  for (const Case &c : cases)
  {
    sq_settop(vm, 0);
    push_table();
    if (c.fromFrozen)
      sq_freeze(vm, 1);
    HSQOBJECT source;
    // Takes the top slot: the frozen reference if one was pushed, otherwise the table itself.
    sq_getstackobj(vm, -1, &source);
    // The copy is a bare handle. The table in slot 1 keeps the object alive until the copy is
    // pushed.
    HSQOBJECT copy = sq_frozencopy(source, c.frozen);
    EXPECT_TRUE(sq_issame(copy, source));
    sq_pushobject(vm, copy);
    sq_pushstring(vm, "k", -1);
    sq_pushinteger(vm, 1);
    EXPECT_EQ(sq_rawset(vm, -3), c.write) << c.fromFrozen << c.frozen;
    // Leaves just the original table, dropping the copy and the key and value that a refused write
    // kept.
    sq_settop(vm, 1);
    sq_pushstring(vm, "j", -1);
    sq_pushinteger(vm, 2);
    EXPECT_EQ(sq_rawset(vm, 1), SQ_OK) << "the object itself was frozen";
  }
}

} // namespace
