// Member reads, writes, new slots and deletion across the value types, with
// the lookup flags, the instance metamethods, default delegates and the
// immutability rules.
#include "value_ops_fixture.h"

#include <math.h>

namespace
{
// _get: "virt" gives 77; "quiet" throws null (declines); anything else throws a string.
SQInteger get_mm(HSQUIRRELVM v)
{
  // A key that is not a string becomes "" and so ends in the throwing branch.
  std::string key = sq_type(native_arg(v, 1)) == OT_STRING ? _stringval(native_arg(v, 1)) : "";
  if (key == "virt")
  {
    v->Push(SQObjectPtr(SQInteger(77)));
    return 1;
  }
  if (key == "quiet")
  {
    // A null error value together with -1 means "no such key": the VM then reports the missing
    // index as if there were no metamethod.
    v->RaiseErrorValue(SQObjectPtr());
    return -1;
  }
  v->RaiseError("boom");
  return -1;
}
// _set: accepts "virt" into a global, declines "quiet", fails otherwise.
SQObjectPtr *set_seen = nullptr;
// A test must point set_seen at a live object before "virt" is assigned, as the pointer is written
// through without a check. Argument 1 is the key and argument 2 the value.
SQInteger set_mm(HSQUIRRELVM v)
{
  std::string key = sq_type(native_arg(v, 1)) == OT_STRING ? _stringval(native_arg(v, 1)) : "";
  if (key == "virt")
  {
    *set_seen = native_arg(v, 2);
    return 0;
  }
  if (key == "quiet")
    v->RaiseErrorValue(SQObjectPtr());
  else
    v->RaiseError("no");
  return -1;
}
// Serves as an ordinary method and also as _newslot and _delslot, where the returned key shows
// that the metamethod really ran.
SQInteger returns_key(HSQUIRRELVM v)
{
  v->Push(native_arg(v, 1));
  return 1;
}
} // namespace

class MembersTest : public ValueOpsTest
{
protected:
  SQObjectPtr table_of(std::initializer_list<std::pair<const char *, SQInteger>> kv)
  {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (auto &p : kv)
      _table(t)->NewSlot(str(p.first), SQObjectPtr(p.second));
    return t;
  }
  SQObjectPtr array_of(std::initializer_list<SQInteger> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (SQInteger i : items)
      _array(a)->Append(SQObjectPtr(i));
    return a;
  }
  // The value is taken by copy, so only the returned reference is frozen. The container is shared,
  // and the caller's own reference can still write to it.
  static SQObjectPtr frozen(SQObjectPtr v)
  {
    v._flags |= SQOBJ_FLAG_IMMUTABLE;
    return v;
  }
  // The result of GetImpl and the value or the error text.
  std::string get(const SQObjectPtr &o, const SQObjectPtr &key, SQUnsignedInteger flags = 0)
  {
    // Cleared first, so that "no error" below means that this lookup raised none, and not that an
    // old message was left over.
    vm->_last_error.Null();
    SQObjectPtr out;
    SQInteger r = vm->GetImpl(o, key, out, flags);
    if (r == SQ_LOOKUP_FOUND)
      return show(out);
    std::string e = sq_type(vm->_last_error) == OT_NULL ? "no error" : error();
    // Missing and failed are kept apart: the first means that the key is not there, the second
    // that a metamethod threw.
    return (r == SQ_LOOKUP_MISSING ? "missing: " : "failed: ") + e;
  }
};

TEST_F(MembersTest, GetByTypeAndFlags)
{
  // The string has four bytes, so its valid indexes are 0 to 3 and, counted from the end, -1 to
  // -4. The last byte is above 127 to show that bytes are read as unsigned: 255 and not -1.
  SQObjectPtr t = table_of({{"a", 1}}), a = array_of({10, 20, 30}), s = str("abc\xFF");
  // Negative indexes work on strings but not on arrays, and floats are cut to integers, 1.9 to 1.
  // NaN and 1e30 have no integer value and must simply be missing. The raw and no-delegate flags
  // hide "len", which lives in the delegate, while delegate-only hides the table's own "a".
  struct Case
  {
    SQObjectPtr o, key;
    SQUnsignedInteger flags;
    const char *expect;
  } cases[] = {
    {t, str("a"), 0, "int 1"},
    {t, str("b"), 0, "missing: the index 'b' (type='string') does not exist"},
    {t, str("b"), SQ_LOOKUP_NO_ERROR, "missing: no error"},
    {t, str("len"), 0, "function"},
    {t, str("len"), SQ_LOOKUP_RAW, "missing: the index 'len' (type='string') does not exist"},
    {t, str("len"), SQ_LOOKUP_NO_DELEGATE, "missing: the index 'len' (type='string') does not exist"},
    {t, str("a"), SQ_LOOKUP_DELEGATE_ONLY, "missing: the index 'a' (type='string') does not exist"},
    {t, str("len"), SQ_LOOKUP_DELEGATE_ONLY, "function"},
    {s, SQObjectPtr(SQInteger(-1)), 0, "int 255"},
    {s, SQObjectPtr(SQInteger(0)), 0, "int 97"},
    {s, SQObjectPtr(SQFloat(1.9f)), 0, "int 98"},
    {s, SQObjectPtr(SQInteger(4)), 0, "missing: the index '4' (type='integer') does not exist"},
    {s, SQObjectPtr(SQInteger(-5)), SQ_LOOKUP_NO_ERROR, "missing: no error"},
    {s, str("len"), 0, "function"},
    {a, SQObjectPtr(SQInteger(0)), 0, "int 10"},
    {a, SQObjectPtr(SQFloat(1.9f)), 0, "int 20"},
    {a, SQObjectPtr(SQInteger(-1)), 0, "missing: the index '-1' (type='integer') does not exist"},
    {a, SQObjectPtr(SQInteger(3)), 0, "missing: the index '3' (type='integer') does not exist"},
    {a, str("len"), 0, "function"},
    {a, SQObjectPtr(SQFloat(NAN)), SQ_LOOKUP_NO_ERROR, "missing: no error"},
    {a, SQObjectPtr(SQFloat(1e30f)), SQ_LOOKUP_NO_ERROR, "missing: no error"},
    {s, SQObjectPtr(SQFloat(-1e30f)), SQ_LOOKUP_NO_ERROR, "missing: no error"},
    {SQObjectPtr(SQInteger(5)), str("len"), 0, "missing: the index 'len' (type='string') does not exist"},
    {SQObjectPtr(), str("x"), 0, "missing: the index 'x' (type='string') does not exist"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(get(c.o, c.key, c.flags), c.expect) << show(c.o) << "[" << show(c.key) << "] flags " << c.flags;
}

TEST_F(MembersTest, WeakReferencesInContainersReadThrough)
{
  SQObjectPtr target = table_of({});
  // The array will hold only this weak reference; target keeps the table alive for the read.
  SQObjectPtr weak(_table(target)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  SQObjectPtr a(SQArray::Create(ss, 0));
  _array(a)->Append(weak);
  SQObjectPtr out;
  ASSERT_TRUE(vm->Get(a, SQObjectPtr(SQInteger(0)), out, 0));
  // The reader gets the table itself, so scripts do not see that the array holds a weak reference.
  EXPECT_EQ(sq_type(out), OT_TABLE);
  EXPECT_EQ(_table(out), _table(target));
}

TEST_F(MembersTest, ClassAndInstanceMembers)
{
  SQObjectPtr cls = make_class({{"m", returns_key}});
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("f"), SQObjectPtr(SQInteger(5)), false));
  // The native field is a 32-bit integer at offset 0 of the instance's user data, so room for it
  // has to be reserved before the field is added.
  _class(cls)->_udsize = 8;
  ASSERT_TRUE(_class(cls)->NewNativeField(ss, str("nf"), 0, SQNFT_INT32));
  EXPECT_EQ(get(cls, str("f")), "int 5");
  EXPECT_EQ(get(cls, str("m")), "function");
  // The class has no user data of its own to read, so a native field read from the class gives
  // null.
  EXPECT_EQ(get(cls, str("nf")), "null");
  SQObjectPtr inst = make_instance(cls);
  // Slot 0 is f, the first ordinary field; the method and the native field are not counted among
  // these values.
  _instance(inst)->_values[0] = SQObjectPtr(SQInteger(6));
  // The index counts native fields, apart from the ordinary ones, so 0 is nf here.
  ASSERT_TRUE(_instance(inst)->SetNativeField(0, SQObjectPtr(SQInteger(-3))));
  EXPECT_EQ(get(inst, str("f")), "int 6");
  EXPECT_EQ(get(inst, str("nf")), "int -3");
  EXPECT_EQ(get(inst, str("m")), "function");
  EXPECT_EQ(get(inst, str("zz")), "missing: the index 'zz' (type='string') does not exist");
}

TEST_F(MembersTest, GetMetamethodDeclinesWithNullAndWrapsOtherErrorsOnce)
{
  SQObjectPtr inst = instance_with({{"_get", get_mm}});
  EXPECT_EQ(get(inst, str("virt")), "int 77");
  EXPECT_EQ(get(inst, str("quiet")), "missing: the index 'quiet' (type='string') does not exist");
  // The prefix is added at the outermost metamethod call only, which keeps nested failures from
  // stacking it up.
  EXPECT_EQ(get(inst, str("other")), "failed: Error in '_get' metamethod: boom");
  // The no-error flag spares only the missing key, not the metamethod's failure.
  EXPECT_EQ(get(inst, str("other"), SQ_LOOKUP_NO_ERROR), "failed: Error in '_get' metamethod: boom");
  // A raw lookup does not call _get at all, so even the key it would accept is missing.
  EXPECT_EQ(get(inst, str("virt"), SQ_LOOKUP_RAW), "missing: the index 'virt' (type='string') does not exist");
  // Inside another metamethod call the error passes unwrapped.
  vm->_metamethod_call_depth = 1;
  EXPECT_EQ(get(inst, str("other")), "failed: boom");
  // The depth has to return to the value it had before the call, after a failure too, or later
  // errors would lose their prefix.
  EXPECT_EQ(vm->_metamethod_call_depth, 1);
  vm->_metamethod_call_depth = 0;
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(MembersTest, SetByType)
{
  SQObjectPtr t = table_of({{"a", 1}}), a = array_of({1, 2}), v(SQInteger(9));
  EXPECT_TRUE(vm->Set(t, str("a"), v));
  EXPECT_EQ(get(t, str("a")), "int 9");
  // Set changes existing slots only; adding one is left to NewSlot.
  EXPECT_FALSE(vm->Set(t, str("b"), v));
  EXPECT_EQ(error(), "the index 'b' (type='string') does not exist");
  // The float index is cut to 1, as for reads.
  EXPECT_TRUE(vm->Set(a, SQObjectPtr(SQFloat(1.5f)), v));
  EXPECT_EQ(get(a, SQObjectPtr(SQInteger(1))), "int 9");
  EXPECT_FALSE(vm->Set(a, SQObjectPtr(SQInteger(-1)), v));
  EXPECT_EQ(error(), "the index '-1' (type='integer') does not exist");
  // A key of the wrong type gives a different error from an integer that is out of range.
  EXPECT_FALSE(vm->Set(a, str("x"), v));
  EXPECT_EQ(error(), "indexing array with string");
  EXPECT_FALSE(vm->Set(SQObjectPtr(SQInteger(1)), str("x"), v));
  EXPECT_EQ(error(), "trying to set 'integer'");
  // Strings can be read by index but not assigned to.
  EXPECT_FALSE(vm->Set(str("s"), SQObjectPtr(SQInteger(0)), v));
  EXPECT_EQ(error(), "trying to set 'string'");
}

TEST_F(MembersTest, SetOnInstances)
{
  SQObjectPtr seen;
  // The metamethod writes here, so the pointer must be reset before this local goes away, as done
  // at the end of the test.
  set_seen = &seen;
  SQObjectPtr cls = make_class({{"_set", set_mm}, {"m", returns_key}});
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("f"), SQObjectPtr(), false));
  _class(cls)->_udsize = 8;
  ASSERT_TRUE(_class(cls)->NewNativeField(ss, str("nf"), 0, SQNFT_INT32));
  SQObjectPtr inst = make_instance(cls), v(SQInteger(3));
  // A stored field is written directly, without going through _set, although the class has one.
  EXPECT_TRUE(vm->Set(inst, str("f"), v));
  EXPECT_EQ(get(inst, str("f")), "int 3");
  EXPECT_TRUE(vm->Set(inst, str("nf"), v));
  EXPECT_EQ(get(inst, str("nf")), "int 3");
  // The type is checked against the declared field, and the mismatch is an error of its own and
  // not passed on to _set.
  EXPECT_FALSE(vm->Set(inst, str("nf"), str("text")));
  EXPECT_EQ(error(), "type mismatch in native field assignment");
  EXPECT_TRUE(vm->Set(inst, str("virt"), v));
  EXPECT_EQ(show(seen), "int 3");
  // As with _get, a null error counts as declining and turns into the plain missing-index error.
  EXPECT_FALSE(vm->Set(inst, str("quiet"), v));
  EXPECT_EQ(error(), "the index 'quiet' (type='string') does not exist");
  EXPECT_FALSE(vm->Set(inst, str("m"), v)); // a method is not writable: it goes to _set
  EXPECT_EQ(error(), "Error in '_set' metamethod: no");
  EXPECT_FALSE(vm->Set(make_instance(make_class({})), str("x"), v));
  EXPECT_EQ(error(), "the index 'x' (type='string') does not exist");
  EXPECT_EQ(vm->_top, 0);
  set_seen = nullptr;
}

TEST_F(MembersTest, NewSlotAndDeleteSlot)
{
  SQObjectPtr t = table_of({}), v(SQInteger(4)), removed;
  EXPECT_TRUE(vm->NewSlot(t, str("k"), v, false));
  EXPECT_EQ(get(t, str("k")), "int 4");
  // The deleted value is handed back through the last argument.
  EXPECT_TRUE(vm->DeleteSlot(t, str("k"), removed));
  EXPECT_EQ(show(removed), "int 4");
  // Raw, so that the default delegate is not searched and only the table's own slot can answer.
  EXPECT_EQ(get(t, str("k"), SQ_LOOKUP_RAW | SQ_LOOKUP_NO_ERROR), "missing: no error");
  EXPECT_FALSE(vm->DeleteSlot(t, str("k"), removed));
  EXPECT_EQ(error(), "the index 'k' (type='string') does not exist");

  SQObjectPtr cls = make_class({});
  EXPECT_TRUE(vm->NewSlot(cls, str("f"), v, false));
  _class(cls)->_udsize = 8;
  ASSERT_TRUE(_class(cls)->NewNativeField(ss, str("nf"), 0, SQNFT_INT32));
  // Native and ordinary members share one set of names, so a native field's name cannot be taken
  // again.
  EXPECT_FALSE(vm->NewSlot(cls, str("nf"), v, false));
  EXPECT_EQ(error(), "the property 'nf' (type='string') already exists");
  SQObjectPtr inst = make_instance(cls); // locks the class
  EXPECT_FALSE(vm->NewSlot(cls, str("g"), v, false));
  EXPECT_EQ(error(), "trying to modify a class that has already been instantiated, inherited or is locked manually");
  EXPECT_FALSE(vm->NewSlot(inst, str("g"), v, false));
  EXPECT_EQ(error(), "class instances do not support the new slot operator");
  // Refused although f exists: the layout of an instance is fixed by its class.
  EXPECT_FALSE(vm->DeleteSlot(inst, str("f"), removed));
  EXPECT_EQ(error(), "cannot delete a slot from instance");

  SQObjectPtr mm = instance_with({{"_newslot", returns_key}, {"_delslot", returns_key}});
  EXPECT_TRUE(vm->NewSlot(mm, str("g"), v, false));
  EXPECT_TRUE(vm->DeleteSlot(mm, str("g"), removed));
  // With _delslot the result is whatever the metamethod returns, here the key.
  EXPECT_EQ(show(removed), "str g");

  EXPECT_FALSE(vm->NewSlot(array_of({}), str("g"), v, false));
  EXPECT_EQ(error(), "indexing array with string");
  EXPECT_FALSE(vm->DeleteSlot(array_of({1}), SQObjectPtr(SQInteger(0)), removed));
  EXPECT_EQ(error(), "attempt to delete a slot from a array");
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(MembersTest, FrozenContainersRefuseWritesAndFreezeWhatIsReadFromThem)
{
  SQObjectPtr inner = table_of({{"x", 1}});
  SQObjectPtr outer = table_of({});
  _table(outer)->NewSlot(str("inner"), inner);
  SQObjectPtr ft = frozen(outer), fa = frozen(array_of({1})), v(SQInteger(2)), out;
  // The calls run in order while this table is being built, so the error checked after the loop is
  // the one left by the last row, the compound assignment on the array.
  struct Case
  {
    const char *what;
    bool ok;
  } cases[] = {
    {"set table", vm->Set(ft, str("inner"), v)},
    {"new slot table", vm->NewSlot(ft, str("y"), v, false)},
    {"delete table", vm->DeleteSlot(ft, str("inner"), out)},
    {"set array", vm->Set(fa, SQObjectPtr(SQInteger(0)), v)},
    {"compound array", vm->CompoundMemberOp('+', out, fa, SQObjectPtr(SQInteger(0)), v, false)},
  };
  for (const Case &c : cases)
    EXPECT_FALSE(c.ok) << c.what;
  EXPECT_EQ(error(), "trying to modify immutable 'array'");
  EXPECT_FALSE(vm->Set(ft, str("inner"), v));
  EXPECT_EQ(error(), "trying to modify immutable 'table'");

  ASSERT_TRUE(vm->Get(ft, str("inner"), out, 0));
  // Frozenness is handed on with each read. Otherwise a nested table could be changed through a
  // frozen outer one.
  EXPECT_TRUE(sq_isimmutable(out));
  EXPECT_FALSE(vm->Set(out, str("x"), v));
  EXPECT_EQ(error(), "trying to modify immutable 'table'");
  // The same table through its own, unfrozen value stays writable.
  EXPECT_TRUE(vm->Set(inner, str("x"), v));
}

TEST_F(MembersTest, CompoundAssignmentOnMembers)
{
  SQObjectPtr t = table_of({{"n", 5}}), a = array_of({1, 2}), one(SQInteger(1)), target;
  // With the last argument false the target gets the new value, 5 + 1 = 6.
  ASSERT_TRUE(vm->CompoundMemberOp('+', target, t, str("n"), one, false));
  EXPECT_EQ(show(target), "int 6");
  // With true it gets the value from before the change, as in n++: the target is 6 while the slot
  // moves on to 7.
  ASSERT_TRUE(vm->CompoundMemberOp('+', target, t, str("n"), one, true));
  EXPECT_EQ(show(target), "int 6");
  EXPECT_EQ(get(t, str("n")), "int 7");
  EXPECT_FALSE(vm->CompoundMemberOp('+', target, t, str("missing"), one, false));
  EXPECT_EQ(error(), "the index 'missing' (type='string') does not exist");
  ASSERT_TRUE(vm->CompoundMemberOp('*', target, a, SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(10)), false));
  EXPECT_EQ(get(a, SQObjectPtr(SQInteger(1))), "int 20");
  EXPECT_FALSE(vm->CompoundMemberOp('/', target, a, SQObjectPtr(SQInteger(0)), SQObjectPtr(SQInteger(0)), false));
  EXPECT_EQ(error(), "integer division by zero");
  // The division fails before anything is stored, so the element keeps its 1.
  EXPECT_EQ(get(a, SQObjectPtr(SQInteger(0))), "int 1");

  SQObjectPtr cls = make_class({});
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("f"), SQObjectPtr(SQInteger(1)), false));
  _class(cls)->_udsize = 8;
  ASSERT_TRUE(_class(cls)->NewNativeField(ss, str("nf"), 0, SQNFT_INT32));
  SQObjectPtr inst = make_instance(cls);
  ASSERT_TRUE(_instance(inst)->SetNativeField(0, SQObjectPtr(SQInteger(0))));
  // Post-form again: the target gets the old 1, and the field becomes 1 - 1 = 0.
  ASSERT_TRUE(vm->CompoundMemberOp('-', target, inst, str("f"), one, true));
  EXPECT_EQ(show(target), "int 1");
  EXPECT_EQ(get(inst, str("f")), "int 0");
  ASSERT_TRUE(vm->CompoundMemberOp('+', target, inst, str("nf"), SQObjectPtr(SQInteger(41)), false));
  EXPECT_EQ(get(inst, str("nf")), "int 41");
  // The sum with a string is no integer, so the write back into the 32-bit field is refused.
  EXPECT_FALSE(vm->CompoundMemberOp('+', target, inst, str("nf"), str("s"), false));
  EXPECT_EQ(error(), "type mismatch in native field assignment");
  // Through _get and _set when the member is not stored.
  SQObjectPtr seen;
  set_seen = &seen;
  SQObjectPtr virt = instance_with({{"_get", get_mm}, {"_set", set_mm}});
  // Reads 77 through _get, adds 1 and hands 78 to _set; the target gets the same 78.
  ASSERT_TRUE(vm->CompoundMemberOp('+', target, virt, str("virt"), one, false)) << error();
  EXPECT_EQ(show(target), "int 78");
  EXPECT_EQ(show(seen), "int 78");
  set_seen = nullptr;
}

TEST_F(MembersTest, DefaultDelegatesByType)
{
  struct Case
  {
    SQObjectType type;
    SQInteger btc; // -1: none
  } cases[] = {{OT_NULL, SQ_BTC_NULL}, {OT_INTEGER, SQ_BTC_INTEGER}, {OT_STRING, SQ_BTC_STRING},
    {OT_CLOSURE, SQ_BTC_FUNCTION}, {OT_NATIVECLOSURE, SQ_BTC_FUNCTION}, {OT_WEAKREF, SQ_BTC_WEAKREF},
    {OT_USERDATA, SQ_BTC_USERDATA}, {OT_USERPOINTER, -1}, {OT_FUNCPROTO, -1}, {OT_OUTER, -1}};
  // Both kinds of function share one delegate class. For a type without one the result must be
  // null, not a class from a bad index.
  for (const Case &c : cases)
    EXPECT_EQ(vm->GetDefaultDelegate(c.type), c.btc < 0 ? nullptr : _class(ss->_type_classes[c.btc])) << c.type;
}

TEST_F(MembersTest, ClassCreationFromABase)
{
  SQObjectPtr base = make_class({}), target;
  // The base class is named by a slot relative to the stack base, so slot 2 of this frame is 10 +
  // 2 = 12.
  vm->_stackbase = 10;
  vm->_stack[12] = base;
  ASSERT_TRUE(vm->CLASS_OP(target, 2)) << error();
  ASSERT_EQ(sq_type(target), OT_CLASS);
  EXPECT_EQ(_class(target)->_base, _class(base));
  // -1 asks for a class without a base; slot 12 still holds one, which must be ignored.
  ASSERT_TRUE(vm->CLASS_OP(target, -1));
  EXPECT_EQ(_class(target)->_base, nullptr);
  vm->_stack[12] = SQObjectPtr(SQInteger(1));
  EXPECT_FALSE(vm->CLASS_OP(target, 2));
  EXPECT_EQ(error(), "trying to inherit from a integer");
  // Built-in type classes are real class objects, so they pass the type check and need a refusal
  // of their own.
  vm->_stack[12] = ss->_type_classes[SQ_BTC_TABLE];
  EXPECT_FALSE(vm->CLASS_OP(target, 2));
  EXPECT_EQ(error(), "Cannot inherit from built-in type 'table'");
  // Drops the reference and puts the base back, so that teardown finds the VM as it was at the
  // start.
  vm->_stack[12].Null();
  vm->_stackbase = 0;
}
