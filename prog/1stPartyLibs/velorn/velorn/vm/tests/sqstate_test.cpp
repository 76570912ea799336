// The shared state: creation and teardown, metamethod names, type names,
// built-in type classes, scratch pad, type masks and the docstring registry.
#include "shared_state_fixture.h"

#include <sqclass.h>
#include <sqnativeclosure.h>
#include <sqtable.h>
#include <string>

// An index is a name's position in _metamethod_names: 17 names give 0 for _add up to 16 for _lock,
// so inserting or reordering names changes what these numbers select.
TEST_F(SharedStateTest, InitFillsMetamethodNamesInNumberOrder)
{
  ASSERT_TRUE(state.ok);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_lock")), 16);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_add")), 0);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_tostring")), 15);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("constructor")), -1);
  // 16 is a valid index, but the lookup accepts names only, so an integer key misses instead of
  // being taken as an index.
  EXPECT_EQ(ss->GetMetaMethodIdxByName(SQObjectPtr(SQInteger(16))), -1);
  ASSERT_EQ(ss->_metamethod_names->size(), 17u);
  EXPECT_STREQ(_stringval((*ss->_metamethod_names)[11]), "_call");
}

TEST_F(SharedStateTest, TypeNameStringsFollowTheHighestTypeBit)
{
  const struct
  {
    SQObjectType type;
    const char *name;
  } cases[] = {{OT_NULL, "null"}, {OT_INTEGER, "integer"}, {OT_FLOAT, "float"}, {OT_BOOL, "bool"},
    {OT_STRING, "string"}, {OT_TABLE, "table"}, {OT_ARRAY, "array"}, {OT_USERDATA, "userdata"},
    {OT_CLOSURE, "function"}, {OT_NATIVECLOSURE, "function"}, {OT_FUNCPROTO, "function"},
    {OT_GENERATOR, "generator"}, {OT_USERPOINTER, "userdata"}, {OT_THREAD, "thread"}, {OT_CLASS, "class"},
    {OT_INSTANCE, "instance"}, {OT_WEAKREF, "weakref"}, {OT_OUTER, "outer"}};
  for (const auto &c : cases)
  {
    SQObjectPtr *s = ss->GetTypeNameString(c.type);
    ASSERT_EQ(sq_type(*s), OT_STRING) << c.name;
    EXPECT_STREQ(_stringval(*s), c.name);
    EXPECT_STREQ(GetTypeNameById(c.type), c.name);
    // Interned: the same object as any other string of that text.
    EXPECT_EQ(_string(*s), _string(str(c.name)));
  }
  EXPECT_EQ(GetTypeNameById(SQObjectType(0x00400000)), nullptr);
}

TEST_F(SharedStateTest, BuiltInTypeClassesAreLockedInOrder)
{
  for (int i = 0; i < SQ_BUILTIN_TYPE_CLASS_COUNT; i++)
  {
    ASSERT_EQ(sq_type(ss->_type_classes[i]), OT_CLASS);
    SQClass *c = _class(ss->_type_classes[i]);
    EXPECT_EQ(c->_lockedTypeId, SQUnsignedInteger(i + 1));
    EXPECT_TRUE(c->IsBuiltinType());
    EXPECT_FALSE(c->NewSlot(ss, str("extra"), SQObjectPtr(SQInteger(1)), false));
  }
  EXPECT_EQ(_class(ss->_type_classes[SQ_BTC_INTEGER])->_builtin_type, OT_INTEGER);
  EXPECT_EQ(_class(ss->_type_classes[SQ_BTC_FUNCTION])->_builtin_type, OT_CLOSURE);
  EXPECT_EQ(_class(ss->_type_classes[SQ_BTC_USERDATA])->_builtin_type, OT_USERDATA);
  SQClass *c = sq_vm_new<SQClass>(ss->_alloc_ctx, ss, nullptr);
  SQObjectPtr hold(c);
  // Ids 1 to SQ_BUILTIN_TYPE_CLASS_COUNT belong to the built-ins and the next class locked gets
  // the following one, so adding a built-in class also moves this 15.
  c->AssignLockedTypeId();
  EXPECT_EQ(c->_lockedTypeId, 15u);
}

static SQInteger dummy_native(HSQUIRRELVM) { return 0; }

TEST(SharedStateInit, BuiltInMethodsBecomeNativeClosureMembers)
{
  // The row of nulls ends the table; the last two columns are the pure and nodiscard flags.
  static const SQRegBuiltinMethod int_methods[] = {
    {"tostring", dummy_native, 1, "n", "Converts to a string", 1, 0},
    {"tochar", dummy_native, 1, "i", nullptr, 0, 1},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
  };
  const SQRegBuiltinMethod *tables[SQ_BUILTIN_TYPE_CLASS_COUNT] = {};
  tables[SQ_BTC_INTEGER] = int_methods;
  SharedStateHolder state(tables);
  ASSERT_TRUE(state.ok);
  SQClass *c = _class(state.ss->_type_classes[SQ_BTC_INTEGER]);
  EXPECT_EQ(c->_lockedTypeId, 2u);
  SQObjectPtr word;
  // The members table does not hold the closure itself but a word that says whether the member is
  // a method and at which index of _methods it sits.
  ASSERT_TRUE(c->_members->Get(state.str("tostring"), word));
  ASSERT_TRUE(_ismethod(word));
  SQObjectPtr m = c->_methods[_member_idx(word)].val;
  ASSERT_EQ(sq_type(m), OT_NATIVECLOSURE);
  SQNativeClosure *nc = _nativeclosure(m);
  EXPECT_EQ(nc->_nparamscheck, 1);
  EXPECT_TRUE(nc->IsPure());
  ASSERT_EQ(nc->_typecheck.size(), 1u);
  // 0x6 joins the integer bit 0x2 and the float bit 0x4, since n accepts either kind of number.
  EXPECT_EQ(nc->_typecheck[0], 0x6);
  EXPECT_EQ(nc->_result_type_mask, SQ_TYPEMASK_ANY);
  SQString *doc = state.ss->GetDocString(nc->GetDocStringId());
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc->_val, "Converts to a string");
  ASSERT_TRUE(c->_members->Get(state.str("tochar"), word));
  SQNativeClosure *tochar = _nativeclosure(c->_methods[_member_idx(word)].val);
  EXPECT_EQ(tochar->_flags & (SQ_NC_FLAG_PURE | SQ_NC_FLAG_NODISCARD), SQ_NC_FLAG_NODISCARD);
  // A null docstring registers nothing and leaves the id at 0, which stands for no docstring.
  EXPECT_EQ(tochar->GetDocStringId(), 0u);
}

TEST(SharedStateInit, InvalidBuiltInTypeMaskFailsInit)
{
  static const SQRegBuiltinMethod bad[] = {
    {"len", dummy_native, 1, "s|", nullptr, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
  };
  const SQRegBuiltinMethod *tables[SQ_BUILTIN_TYPE_CLASS_COUNT] = {};
  // The bar in "s|" has no type after it, so the mask does not compile, and that error must make
  // the whole initialisation fail.
  tables[SQ_BTC_STRING] = bad;
  SharedStateHolder state(tables);
  EXPECT_FALSE(state.ok);
}

TEST(SharedStateSeed, SeedsAreNonZeroAndDifferBetweenStates)
{
  SharedStateHolder a, b;
  EXPECT_NE(a.ss->_iteration_seed, 0u);
  EXPECT_NE(b.ss->_iteration_seed, 0u);
  EXPECT_NE(a.ss->_iteration_seed, b.ss->_iteration_seed);
  EXPECT_NE(a.ss->_string_hash_seed, b.ss->_string_hash_seed);
  for (int i = 0; i < 1000; i++)
    ASSERT_NE(GenerateRandomSeed(), 0u);
}

TEST_F(SharedStateTest, ScratchPadGrowsByHalfAndShrinksWhenFarTooLarge)
{
  EXPECT_EQ(ss->GetScratchPad(0), nullptr);
  SQChar *p = ss->GetScratchPad(100);
  ASSERT_NE(p, nullptr);
  // A pad that is too small grows to the request plus half: 100 + 50 = 150.
  EXPECT_EQ(ss->_scratchpad_size, 150);
  ss->GetScratchPad(4);
  // A request of 4 halves the pad of 150 to 75, but the same request then leaves 75 alone.
  // Shrinking goes one halving per call and stops once the pad is no longer far larger than the
  // request.
  EXPECT_EQ(ss->_scratchpad_size, 75);
  ss->GetScratchPad(4);
  EXPECT_EQ(ss->_scratchpad_size, 75);
  // Zero asks for the current pad without resizing it; before the first allocation that was null.
  SQChar *q = ss->GetScratchPad(0);
  EXPECT_EQ(q, ss->_scratchpad);
  EXPECT_EQ(ss->_scratchpad_size, 75);
}

TEST(CompileTypemask, TextsGiveOneMaskPerParameter)
{
  // A bar joins types into one parameter's mask, while letters side by side, with or without a
  // space, start a new parameter. In n|b, number 0x6 and bool 0x8 give 0xE; a dot gives -1, which
  // has every bit set and so accepts any type.
  const struct
  {
    const char *text;
    bool ok;
    std::vector<SQInteger> masks;
  } cases[] = {
    {"n|b", true, {0xE}},
    {"t.", true, {0x20, -1}},
    {"s n", true, {0x10, 0x6}},
    {"c", true, {0x300}},
    {"o|x|y", true, {0x1 | 0x8000 | 0x4000}},
    {"apvrgu", true, {0x40, 0x800, 0x1000, 0x10000, 0x400, 0x80}},
    {"", true, {}},
    {"s|", false, {}},
    {"z", false, {}},
    {"s,i", false, {}},
  };
  for (const auto &c : cases)
  {
    sqvector<SQInteger> res;
    bool ok = CompileTypemask(res, c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!c.ok)
      continue;
    std::vector<SQInteger> got(res.begin(), res.end());
    EXPECT_EQ(got, c.masks) << c.text;
  }
}

TEST_F(SharedStateTest, DocStringsAreNumberedOnceEach)
{
  EXPECT_EQ(ss->AddDocString(nullptr), 0u);
  SQUnsignedInteger32 first = ss->AddDocString("first");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(ss->AddDocString("first"), 1u);
  SQUnsignedInteger32 pair = ss->AddNativeDocString("doc", "f(x: int): int");
  // Ids start at 1, so the pair takes 2 for the docstring and 3 for the declaration, and the one
  // id fetches both.
  EXPECT_EQ(pair, 2u);
  EXPECT_EQ(ss->AddNativeDocString("doc", "f(x: int): int"), 2u);
  EXPECT_EQ(ss->AddDocString("second"), 4u); // a pair takes two entries
  EXPECT_EQ(ss->GetDocStringCount(), 4u);
  EXPECT_STREQ(ss->GetDocString(pair)->_val, "doc");
  EXPECT_STREQ(ss->GetNativeDeclString(pair)->_val, "f(x: int): int");
  EXPECT_EQ(ss->GetDocString(0), nullptr);
  EXPECT_EQ(ss->GetNativeDeclString(0), nullptr);
  SQUnsignedInteger32 nodoc = ss->AddNativeDocString(nullptr, "g(): null");
  EXPECT_EQ(ss->GetDocString(nodoc), nullptr);
  EXPECT_STREQ(ss->GetNativeDeclString(nodoc)->_val, "g(): null");
}

TEST_F(SharedStateTest, PlainDocStringHasNoDeclaration)
{
  SQUnsignedInteger32 plain = ss->AddDocString("plain");
  ss->AddNativeDocString("doc", "h(): int"); // the entry right after "plain"
  // The plain text is entry 1 and entry 2 holds "doc". Taking the following entry as the
  // declaration without checking that entry 1 begins a pair would return "doc" here.
  EXPECT_EQ(ss->GetNativeDeclString(plain), nullptr);
  EXPECT_STREQ(ss->GetDocString(plain)->_val, "plain");
}
