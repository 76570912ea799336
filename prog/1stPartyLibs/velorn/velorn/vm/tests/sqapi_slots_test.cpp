// Slots, iteration, conversions and comparisons that go through the VM's
// own operations.
#include "sqapi_fixture.h"

#include <sqarray.h>
#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

#include <functional>

namespace
{

// Runs rows of cases against one VM. Each row starts from an empty frame and a null last error, so
// a row can be added, removed or moved without changing what the others see.
class SlotApiTest : public ApiTest
{
public:
  using ApiTest::vm;

  struct Case
  {
    const char *name;
    std::function<void(HSQUIRRELVM)> setup;
    std::function<SQRESULT(HSQUIRRELVM)> op;
    // The exact value that op must return. Rows for sq_iterate put 1, 0 or -1 here instead of
    // SQ_OK or SQ_ERROR.
    SQRESULT result;
    // An empty text means that the last error must still be null after op, so a row can demand a
    // failure that leaves no message.
    const char *error;
    // The whole frame after op, bottom first and separated by commas. It shows both what op pushed
    // and whether it popped its key and value.
    const char *frame;
  };
  template <size_t N>
  void run(const Case (&cases)[N])
  {
    for (const Case &c : cases)
    {
      // The frame is emptied and the error cleared before setup, because setup builds from index 1
      // and the ops address their container there. An error left by the row before would otherwise
      // be taken for this row's.
      sq_settop(vm, 0);
      vm->_last_error.Null();
      c.setup(vm);
      EXPECT_EQ(c.op(vm), c.result) << c.name;
      EXPECT_EQ(last_error(), *c.error ? c.error : "null") << c.name;
      EXPECT_EQ(frame(), c.frame) << c.name;
    }
  }
};

// _get of the instances below: every missing key reads as 42.
SQInteger get_fallback(HSQUIRRELVM v)
{
  // The pushed value is the result, and returning 1 tells the VM that there is one.
  sq_pushinteger(v, 42);
  return 1;
}

// An instance whose class has the native metamethod.
void push_instance_with(HSQUIRRELVM v, const char *metamethod, SQFUNCTION fn)
{
  // The stack goes from class to class, name, closure, back to class once sq_newslot has taken the
  // two, then to class, instance. Removing the class at -2 leaves one new value, the instance,
  // which keeps its class alive.
  sq_newclass(v, SQFalse);
  sq_pushstring(v, metamethod, -1);
  v->Push(SQObjectPtr(SQNativeClosure::Create(v->_sharedstate, fn, 0)));
  sq_newslot(v, -3, SQFalse);
  sq_createinstance(v, -1);
  sq_remove(v, -2);
}

// An instance whose class falls back to get_fallback.
void push_instance_with_get(HSQUIRRELVM v) { push_instance_with(v, "_get", get_fallback); }

// _nexti of the instances below: one fails, one has nothing to give.
SQInteger nexti_fails(HSQUIRRELVM v) { return sq_throwerror(v, "no next"); }
// Returning 0 without throwing means no result, which the iteration takes for its end.
SQInteger nexti_ends(HSQUIRRELVM) { return 0; }

// A table {a = 1} with the key and value to add or set after it.
void table_then(HSQUIRRELVM v, const char *key, SQInteger val)
{
  // Leaves three values: the table, the key and the value. The table is at index 1 only if the
  // frame was empty before. With key "a" the slot is there already, with any other key it is
  // missing.
  sq_newtable(v);
  sq_pushstring(v, "a", -1);
  sq_pushinteger(v, 1);
  sq_rawset(v, -3);
  sq_pushstring(v, key, -1);
  sq_pushinteger(v, val);
}

TEST_F(SlotApiTest, NewSlotAndNewMember)
{
  auto frozen_then = [](HSQUIRRELVM v) {
    sq_newtable(v);
    // sq_freeze pushes the frozen table above the one it was given. The original at -2 is then
    // removed, so that index 1 is the frozen one.
    sq_freeze(v, -1);
    sq_remove(v, -2);
    sq_pushstring(v, "k", -1);
    sq_pushinteger(v, 1);
  };
  auto class_then = [](HSQUIRRELVM v) {
    sq_newclass(v, SQFalse);
    sq_pushstring(v, "m", -1);
    sq_pushinteger(v, 1);
  };
  auto array_then = [](HSQUIRRELVM v) {
    sq_newarray(v, 0);
    sq_pushstring(v, "m", -1);
    sq_pushinteger(v, 1);
  };
  auto newslot = [](HSQUIRRELVM v) { return sq_newslot(v, 1, SQFalse); };
  auto newmember = [](HSQUIRRELVM v) { return sq_newmember(v, 1, SQTrue); };
  // The frames differ on failure: a refused sq_newslot leaves the key and value on the stack, as
  // in "array,'m',1", while a refused sq_newmember has popped them and leaves "array". A caller
  // that cleans up after a failure has to know which one it called.
  const Case cases[] = {
    {"table", [](HSQUIRRELVM v) { table_then(v, "b", 2); }, newslot, SQ_OK, "", "table"},
    {"class", class_then, newslot, SQ_OK, "", "class"},
    {"frozen table", frozen_then, newslot, SQ_ERROR, "trying to modify immutable 'table'", "table,'k',1"},
    {"array", array_then, newslot, SQ_ERROR, "cannot add slot to 'array'", "array,'m',1"},
    {"two values", [](HSQUIRRELVM v) { sq_newtable(v); sq_pushinteger(v, 1); }, newslot, SQ_ERROR,
      "not enough params in the stack", "table,1"},
    {"member of a class", class_then, newmember, SQ_OK, "", "class"},
    {"member of an array", array_then, newmember, SQ_ERROR, "new member only works with classes", "array"},
  };
  run(cases);

  // The frame shows a table only by its type, so the rows above can't tell whether the slot was
  // written. Here {a = 1} gains b, and the size must be 2.
  sq_settop(vm, 0);
  table_then(vm, "b", 2);
  sq_newslot(vm, 1, SQFalse);
  EXPECT_EQ(sq_getsize(vm, 1), 2);
}

TEST_F(SlotApiTest, SetAndGetGoThroughTheVm)
{
  auto set = [](HSQUIRRELVM v) { return sq_set(v, 1); };
  auto key = [](const char *k) {
    // The inner lambda copies the pointer k, since it runs long after key has returned. Popping
    // the pair x, 0 leaves just {a = 1} under the key to look up.
    return [k](HSQUIRRELVM v) {
      table_then(v, "x", 0);
      sq_pop(v, 2);
      sq_pushstring(v, k, -1);
    };
  };
  // A successful sq_set pops key and value, a failed one leaves both. sq_get takes its key either
  // way: it puts the value in its place or leaves the container alone. A missing key sets no error
  // message.
  const Case cases[] = {
    {"set existing", [](HSQUIRRELVM v) { table_then(v, "a", 5); }, set, SQ_OK, "", "table"},
    {"set missing", [](HSQUIRRELVM v) { table_then(v, "b", 5); }, set, SQ_ERROR,
      "the index 'b' (type='string') does not exist", "table,'b',5"},
    {"get present", key("a"), [](HSQUIRRELVM v) { return sq_get(v, 1); }, SQ_OK, "", "table,1"},
    {"get missing", key("b"), [](HSQUIRRELVM v) { return sq_get(v, 1); }, SQ_ERROR, "", "table"},
    {"get through _get", [](HSQUIRRELVM v) { push_instance_with_get(v); sq_pushstring(v, "b", -1); },
      [](HSQUIRRELVM v) { return sq_get(v, 1); }, SQ_OK, "", "instance,42"},
    {"raw get skips _get", [](HSQUIRRELVM v) { push_instance_with_get(v); sq_pushstring(v, "b", -1); },
      [](HSQUIRRELVM v) { return sq_rawget(v, 1); }, SQ_ERROR, "", "instance"},
  };
  run(cases);
}

TEST_F(SlotApiTest, CloneGivesANewObjectOrPopsItsPlaceholder)
{
  // Popping the pair b, 2 leaves {a = 1} alone at index 1, so the clone must have size 1.
  table_then(vm, "b", 2);
  sq_pop(vm, 2);
  ASSERT_EQ(sq_clone(vm, 1), SQ_OK);
  EXPECT_EQ(frame(), "table,table");
  EXPECT_FALSE(sq_issame(vm->_stack[0], vm->_stack[1]));
  EXPECT_EQ(sq_getsize(vm, 2), 1);
  sq_newuserdata(vm, 1);
  // The frame afterwards ends with the user data itself, so the failed clone has left nothing on
  // top of it.
  EXPECT_EQ(sq_clone(vm, -1), SQ_ERROR);
  EXPECT_EQ(last_error(), "cloning a userdata");
  EXPECT_EQ(frame(), "table,table,userdata");
}

TEST_F(SlotApiTest, NextWalksAContainerAndStopsAtItsEnd)
{
  sq_newarray(vm, 0);
  for (SQInteger i : {10, 20})
  {
    sq_pushinteger(vm, i);
    sq_arrayappend(vm, -2);
  }
  // A null iterator starts the walk. Each step overwrites it with the next position and pushes key
  // and value. For {10, 20} the first step gives iterator 1, key 0, value 10, the second gives
  // iterator 2, key 1, value 20.
  sq_pushnull(vm);
  std::string seen;
  while (sq_next(vm, 1) == SQ_OK)
  {
    seen += frame() + ";";
    // Only key and value go. The iterator must be on top again for the next step.
    sq_pop(vm, 2);
  }
  EXPECT_EQ(seen, "array,1,0,10;array,2,1,20;");
  EXPECT_EQ(frame(), "array,2");

  // The generator is never run. The smallest function will do, because only the type of the object
  // matters to sq_next.
  SQFuncProtoCounts counts;
  counts.ninstructions = 1;
  SQFunctionProto *f = SQFunctionProto::Create(ss, counts);
  SQObjectPtr hold(f);
  SQObjectPtr gen(SQGenerator::Create(ss, SQClosure::Create(ss, f)));
  sq_settop(vm, 0);
  sq_pushobject(vm, gen);
  sq_pushnull(vm);
  EXPECT_EQ(sq_next(vm, 1), SQ_ERROR);
  EXPECT_EQ(last_error(), "cannot iterate a generator");
  EXPECT_EQ(frame(), "generator,null");
}

// The element, the end and a failure each give their own result, and
// nothing is pushed but an element.
TEST_F(SlotApiTest, IterateTellsTheEndFromAFailure)
{
  auto array_of_10 = [](HSQUIRRELVM v) {
    sq_newarray(v, 0);
    sq_pushinteger(v, 10);
    sq_arrayappend(v, -2);
  };
  auto iterate = [](HSQUIRRELVM v) { return SQRESULT(sq_iterate(v, 1)); };
  // On the array {10}, a null iterator yields the element and becomes 1, and starting from 1 is
  // already the end. When _nexti fails or ends, the iterator stays null.
  const Case cases[] = {
    {"element", [&](HSQUIRRELVM v) { array_of_10(v); sq_pushnull(v); }, iterate, 1, "", "array,1,0,10"},
    {"end", [&](HSQUIRRELVM v) { array_of_10(v); sq_pushinteger(v, 1); }, iterate, 0, "", "array,1"},
    {"_nexti fails", [](HSQUIRRELVM v) { push_instance_with(v, "_nexti", nexti_fails); sq_pushnull(v); }, iterate,
      -1, "no next", "instance,null"},
    {"_nexti ends", [](HSQUIRRELVM v) { push_instance_with(v, "_nexti", nexti_ends); sq_pushnull(v); }, iterate, 0,
      "", "instance,null"},
    {"next at a failure", [](HSQUIRRELVM v) { push_instance_with(v, "_nexti", nexti_fails); sq_pushnull(v); },
      [](HSQUIRRELVM v) { return sq_next(v, 1); }, SQ_ERROR, "no next", "instance,null"},
  };
  run(cases);
}

TEST_F(SlotApiTest, ConversionsAndComparisons)
{
  struct Case
  {
    SQObjectPtr value;
    SQBool truth;
    const char *text, *type;
  };
  // Zero counts as false in both number types, negative zero included, but an empty string is
  // true.
  const Case cases[] = {
    {SQObjectPtr(), SQFalse, "'null'", "'null'"},
    {SQObjectPtr(SQInteger(0)), SQFalse, "'0'", "'integer'"},
    {SQObjectPtr(-0.0f), SQFalse, "'-0'", "'float'"},
    {SQObjectPtr(2.5f), SQTrue, "'2.5'", "'float'"},
    {SQObjectPtr(SQInteger(7)), SQTrue, "'7'", "'integer'"},
    {str(""), SQTrue, "''", "'string'"},
  };
  for (const Case &c : cases)
  {
    sq_settop(vm, 0);
    sq_pushobject(vm, c.value);
    // 2 is neither SQTrue nor SQFalse, so an sq_tobool that writes nothing fails the check.
    SQBool b = 2;
    sq_tobool(vm, 1, &b);
    EXPECT_EQ(b, c.truth) << render_value(c.value);
    EXPECT_EQ(sq_obj_is_true(&c.value), c.truth) << render_value(c.value);
    // Both calls read index 1 and push a string, so the text lands in _stack[1] and the type name
    // in _stack[2]. That is why even the integer 7 is expected in quotes.
    ASSERT_EQ(sq_tostring(vm, 1), SQ_OK);
    ASSERT_EQ(sq_typeof(vm, 1), SQ_OK);
    EXPECT_EQ(render_value(vm->_stack[1]), c.text);
    EXPECT_EQ(render_value(vm->_stack[2]), c.type);
  }

  SQObjectPtr one(SQInteger(1)), onef(1.0f), two(SQInteger(2)), s(str("s"));
  // 5 is no result of a comparison here. It must be overwritten by -1 or 1, and must survive the
  // comparison of an integer with a string, which has no order.
  SQInteger r = 5;
  EXPECT_TRUE(sq_cmp(vm, &one, &two, &r));
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(sq_cmp(vm, &two, &onef, &r));
  EXPECT_EQ(r, 1);
  r = 5;
  EXPECT_FALSE(sq_cmp(vm, &one, &s, &r));
  EXPECT_EQ(r, 5);
  EXPECT_TRUE(sq_obj_is_equal(vm, &one, &onef));
  EXPECT_FALSE(sq_obj_is_equal(vm, &one, &two));
}

TEST_F(SlotApiTest, HandleGetsPushWhatTheyFindAndNewSlotsWrite)
{
  SQObjectPtr t(SQTable::Create(ss, 0)), key(str("k")), val(SQInteger(4)), missing(str("m"));
  ASSERT_EQ(sq_obj_newslot(vm, &t, &key, &val, SQFalse), SQ_OK);
  HSQOBJECT out;
  // The value is both written to out and pushed, so each successful get adds one to the frame.
  ASSERT_EQ(sq_obj_get(vm, &t, &key, &out, SQFalse), SQ_OK);
  EXPECT_EQ(render_value(out), "4");
  EXPECT_EQ(frame(), "4");
  push_instance_with_get(vm);
  // inst holds its own reference, so the instance outlives its slot and the frame is again just
  // the 4.
  SQObjectPtr inst = vm->_stack[vm->_top - 1];
  sq_poptop(vm);
  ASSERT_EQ(sq_obj_get(vm, &inst, &missing, &out, SQFalse), SQ_OK);
  EXPECT_EQ(render_value(out), "42");
  // The raw get doesn't ask _get. It fails without a message and pushes nothing, so the frame
  // still holds only 4 and 42.
  EXPECT_EQ(sq_obj_get(vm, &inst, &missing, &out, SQTrue), SQ_ERROR);
  EXPECT_EQ(last_error(), "null");
  EXPECT_EQ(sq_gettop(vm), 2);
  SQObjectPtr i(SQInteger(1));
  EXPECT_EQ(sq_obj_newslot(vm, &i, &key, &val, SQFalse), SQ_ERROR);
}

} // namespace
