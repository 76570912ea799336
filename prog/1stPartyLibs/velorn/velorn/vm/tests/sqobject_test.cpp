// Values and reference counting: construction, copies, moves, release,
// immutability travelling with a handle, weak references and marking.
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqnativeclosure.h>
#include <sqtable.h>
#include <squserdata.h>

#include <string.h>

TEST(ObjectValue, ScalarsFillTheWholeHandle)
{
  // The handle must stay at an eight-byte payload plus eight bytes for the rest; a change of size
  // stops the build here.
  static_assert(sizeof(SQObjectPtr) == 16);
  SQObjectPtr n;
  EXPECT_EQ(sq_type(n), OT_NULL);
  EXPECT_EQ(n._unVal.raw, 0u);
  SQObjectPtr f(SQFloat(1.5f));
  EXPECT_EQ(sq_type(f), OT_FLOAT);
  EXPECT_EQ(f._unVal.raw >> 32, 0u); // the high half of a float is 0
  EXPECT_EQ(_float(f), 1.5f);
  SQObjectPtr b(true);
  EXPECT_EQ(b._unVal.raw, 1u);
  SQObjectPtr i(SQInteger(-5));
  EXPECT_EQ(_integer(i), -5);
  // The value needs 45 bits, so a payload cut to 32 bits would be noticed. It points at nothing
  // and is compared but not dereferenced.
  SQObjectPtr p((SQUserPointer)0x123456789abcull);
  EXPECT_EQ(sq_type(p), OT_USERPOINTER);
  EXPECT_EQ(_userpointer(p), (SQUserPointer)0x123456789abcull);
  EXPECT_TRUE(ISNUMERIC(sq_type(i)) && ISNUMERIC(sq_type(f)));
  // Other integer widths, signed or not, and characters all have to become the one integer type
  // with their value kept.
  SQObjectPtr sz(size_t(7)), u(3u), ll(-9ll), ch('a');
  EXPECT_EQ(sq_type(sz), OT_INTEGER);
  EXPECT_EQ(_integer(sz), 7);
  EXPECT_EQ(_integer(u), 3);
  EXPECT_EQ(_integer(ll), -9);
  EXPECT_EQ(_integer(ch), 'a');
  // The unsigned value has to be zero-extended; sign extension would turn it into -1.
  sz = uint32_t(0xFFFFFFFFu);
  EXPECT_EQ(_integer(sz), 0xFFFFFFFFll);
  EXPECT_FALSE(ISREFCOUNTED(sq_type(p)) || ISREFCOUNTED(sq_type(b)));
}

TEST_F(SharedStateTest, CopiesMovesAndNullKeepExactCounts)
{
  SQObjectPtr a(SQArray::Create(ss, 0));
  // A plain pointer that adds no reference. It can be read throughout because `a` keeps the array
  // alive to the end of the test.
  SQArray *arr = _array(a);
  EXPECT_EQ(arr->_uiRef, 1u);
  {
    SQObjectPtr b(a);
    EXPECT_EQ(arr->_uiRef, 2u);
    SQObjectPtr c;
    c = b;
    EXPECT_EQ(arr->_uiRef, 3u);
    const SQObjectPtr &same = c;
    c = same; // self-assignment
    EXPECT_EQ(arr->_uiRef, 3u);
    // A move hands over the reference: the source becomes null and the count stays at 3.
    SQObjectPtr d(std::move(c));
    EXPECT_EQ(sq_type(c), OT_NULL);
    EXPECT_EQ(arr->_uiRef, 3u);
    SQObjectPtr e;
    e = std::move(d);
    EXPECT_EQ(sq_type(d), OT_NULL);
    EXPECT_EQ(arr->_uiRef, 3u);
    // Moving a handle onto itself must not clear it or drop its reference.
    e.MoveAssign(e);
    EXPECT_EQ(arr->_uiRef, 3u);
    e.Null();
    EXPECT_EQ(arr->_uiRef, 2u);
    SQObject raw = a; // a plain handle takes no reference
    SQObjectPtr f;
    // Copying from the plain handle into a counted one takes a reference, from 2 to 3, and the
    // integer stored next gives it back.
    f = raw;
    EXPECT_EQ(arr->_uiRef, 3u);
    f = SQInteger(3);
    EXPECT_EQ(arr->_uiRef, 2u);
  }
  // Leaving the block destroyed `b`, the last extra owner.
  EXPECT_EQ(arr->_uiRef, 1u);
}

TEST_F(SharedStateTest, AssigningAValueOwnedByTheOldValueKeepsItAlive)
{
  // The array is the only owner of the inner table; assigning the element
  // over the array must take the table's reference before dropping the array.
  SQObjectPtr holder(SQArray::Create(ss, 1));
  SQObjectPtr inner(SQTable::Create(ss, 0));
  _array(holder)->Set(0, inner);
  SQTable *t = _table(inner);
  inner.Null();
  EXPECT_EQ(t->_uiRef, 1u);
  // The right-hand side lives inside the array that this assignment releases. The table's count
  // must go from 1 to 2 before the array is freed and brings it back to 1; the other order would
  // free the table first.
  holder = _array(holder)->_values[0];
  ASSERT_EQ(sq_type(holder), OT_TABLE);
  EXPECT_EQ(_table(holder), t);
  EXPECT_EQ(t->_uiRef, 1u);
}

TEST_F(SharedStateTest, ReleaseAtZeroFreesAndUnlinksCollectables)
{
  // New collectables are linked at the head of the chain, so after the table is released the head
  // must be the same as before.
  SQCollectable *head_before = ss->_gc_chain;
  SQObjectPtr t(SQTable::Create(ss, 0));
  EXPECT_EQ(ss->_gc_chain, static_cast<SQCollectable *>(_table(t)));
  t.Null();
  EXPECT_EQ(ss->_gc_chain, head_before);
}

TEST_F(SharedStateTest, ImmutabilityTravelsWithTheHandleOnly)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  SQObjectPtr frozen(t);
  // The flag is set in this handle and not in the table, so copies of `frozen` carry it while `t`
  // still gives mutable access to the same table.
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr copy(frozen);
  EXPECT_TRUE(sq_isimmutable(copy));
  SQObjectPtr assigned;
  assigned = copy;
  EXPECT_TRUE(sq_isimmutable(assigned));
  EXPECT_FALSE(sq_isimmutable(t));
  EXPECT_EQ(_table(assigned), _table(t));
}

TEST_F(SharedStateTest, WeakReferencesAreOnePerFlagValueAndDieWithTheObject)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  SQTable *tab = _table(t);
  // Asking twice with the same flags returns the same weak reference object; the immutable flag
  // needs its own, because the resolved handle has to carry that flag.
  SQObjectPtr w1(tab->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  SQObjectPtr w2(tab->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  SQObjectPtr wf(tab->GetWeakRef(ss->_alloc_ctx, OT_TABLE, SQOBJ_FLAG_IMMUTABLE));
  EXPECT_EQ(_weakref(w1), _weakref(w2));
  EXPECT_NE(_weakref(w1), _weakref(wf));
  EXPECT_EQ(tab->_uiRef, 1u); // weak references hold no reference
  EXPECT_EQ(_table(sq_realval(w1)), tab);
  EXPECT_TRUE(sq_isimmutable(sq_realval(wf)));
  // This drops the table's only counted reference. The weak reference objects live on through
  // their handles and resolve to null.
  t.Null();
  EXPECT_EQ(sq_type(sq_realval(w1)), OT_NULL);
  EXPECT_EQ(sq_type(sq_realval(wf)), OT_NULL);

  // A weak reference released before its object leaves the object's list.
  SQObjectPtr t2(SQTable::Create(ss, 0));
  SQObjectPtr wa(_table(t2)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  SQObjectPtr wb(_table(t2)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, SQOBJ_FLAG_IMMUTABLE));
  wa.Null();
  // New weak references go to the front of the object's list, so `wa` is unlinked from behind
  // `wb`, which must end up as the sole entry.
  EXPECT_EQ(_table(t2)->_weakref, _weakref(wb));
  EXPECT_EQ(_weakref(wb)->_next, nullptr);
  SQObjectPtr wc(_table(t2)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  EXPECT_EQ(_table(t2)->_weakref, _weakref(wc));
}

TEST_F(SharedStateTest, StringsHaveWeakReferencesToo)
{
  SQObjectPtr s = str("weakly held");
  SQObjectPtr w(_string(s)->GetWeakRef(ss->_alloc_ctx, OT_STRING, 0));
  EXPECT_EQ(_string(sq_realval(w)), _string(s));
  // The handle in `s` was the only owner, so the string is gone and its weak reference resolves to
  // null.
  s.Null();
  EXPECT_EQ(sq_type(sq_realval(w)), OT_NULL);
}

TEST_F(SharedStateTest, MarkMovesEachReachableObjectOnceIntoTheChain)
{
  SQObjectPtr outer(SQArray::Create(ss, 0));
  SQObjectPtr inner(SQTable::Create(ss, 0));
  // The table is stored twice and the array will contain itself, so marking meets both objects
  // repeatedly and still has to move each of them just once.
  _array(outer)->Append(inner);
  _array(outer)->Append(inner);
  _array(outer)->Append(outer); // a cycle
  _table(inner)->NewSlot(str("back"), outer);
  SQCollectable *chain = nullptr;
  SQSharedState::MarkObject(outer, &chain);
  int n = 0;
  for (SQCollectable *c = chain; c; c = c->_next)
  {
    EXPECT_TRUE(c->IsMarked());
    n++;
  }
  // Two objects, the array and the table; the string key is not part of the chain.
  EXPECT_EQ(n, 2);
  for (SQCollectable *c = ss->_gc_chain; c; c = c->_next)
  {
    EXPECT_NE(c, static_cast<SQCollectable *>(_array(outer)));
    EXPECT_NE(c, static_cast<SQCollectable *>(_table(inner)));
  }
  // Hand them back as the collector does, then unmark.
  while (SQCollectable *c = chain)
  {
    // An object has a single set of chain links, so it must leave one chain before it is added to
    // the other.
    SQCollectable::RemoveFromChain(&chain, c);
    SQCollectable::AddToChain(&ss->_gc_chain, c);
    c->UnMark();
  }
  // The three owners are the local handle, the array's own element and the table's "back" slot.
  // Marking and moving between chains must not change the count.
  EXPECT_EQ(_array(outer)->_uiRef, 3u);
  // Emptying the array drops its reference to itself and both to the table, so the local handles
  // can then bring the counts to zero.
  _array(outer)->Finalize(); // break the cycle
}

TEST_F(SharedStateTest, UserDataReservesAlignmentRoomAndCallsItsHook)
{
  SQObjectPtr u(SQUserData::Create(ss, 10));
  SQUserData *ud = _userdata(u);
  // Asking for 10 bytes records 18: eight extra bytes leave room to move the data start up to a
  // multiple of 8.
  EXPECT_EQ(ud->_size, 18);
  EXPECT_EQ(uintptr_t(ud->Data()) % 8, 0u);
  memset(ud->Data(), 0x5A, 10);
  static SQUserPointer seen_data;
  static SQInteger seen_size;
  ud->_hook = [](HSQUIRRELVM, SQUserPointer p, SQInteger size) -> SQInteger {
    seen_data = p;
    seen_size = size;
    return 0;
  };
  // The address is saved before the release and only compared afterwards, since the memory is gone
  // by then.
  SQUserPointer data = ud->Data();
  u.Null();
  EXPECT_EQ(seen_data, data);
  // The hook receives the recorded size with the reserve, 18, and not the 10 bytes that were asked
  // for.
  EXPECT_EQ(seen_size, 18);
}

static SQInteger nc_func(HSQUIRRELVM) { return 0; }

TEST_F(SharedStateTest, NativeClosureCloneCopiesEverythingButIdentity)
{
  SQObjectPtr nv(SQNativeClosure::Create(ss, nc_func, 2));
  SQNativeClosure *nc = _nativeclosure(nv);
  EXPECT_EQ(nc->_result_type_mask, SQ_TYPEMASK_ANY);
  EXPECT_EQ(nc->_flags, 0u);
  EXPECT_EQ(sq_type(nc->_outervalues[0]), OT_NULL);
  SQObjectPtr target(SQTable::Create(ss, 0));
  nc->_env = _table(target)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0);
  // `_env` is a plain pointer, so the closure's reference to the weak reference object has to be
  // counted by hand.
  nc->_env->_uiRef++;
  SQObjectPtr outer = str("captured");
  nc->_outervalues[1] = outer;
  nc->_name = str("fn");
  nc->_nparamscheck = -2;
  nc->_result_type_mask = 0x10;
  // One field carries both the pure flag and the doc string id, 5, and the clone must give both
  // back separately.
  nc->_flags = SQ_NC_FLAG_PURE | 5;
  CompileTypemask(nc->_typecheck, ".s");

  SQObjectPtr cv(nc->Clone());
  SQNativeClosure *cl = _nativeclosure(cv);
  EXPECT_NE(cl, nc);
  EXPECT_EQ(cl->_function, nc_func);
  EXPECT_EQ(cl->_env, nc->_env);
  // One reference belongs to the original and one to the clone, which share the weak reference
  // object.
  EXPECT_EQ(nc->_env->_uiRef, 2u);
  EXPECT_EQ(_string(cl->_outervalues[1]), _string(outer));
  EXPECT_EQ(_string(cl->_name), _string(nc->_name));
  EXPECT_EQ(cl->_nparamscheck, -2);
  EXPECT_EQ(cl->_result_type_mask, 0x10u);
  EXPECT_EQ(cl->GetDocStringId(), 5u);
  EXPECT_TRUE(cl->IsPure());
  EXPECT_TRUE(cl->_typecheck.IsRawEqual(nc->_typecheck));
  // Read while the clone still exists, so that releasing it must lower the string's count by
  // exactly one, for the clone's captured value.
  SQUnsignedInteger refs = _string(outer)->_uiRef;
  cv.Null();
  EXPECT_EQ(_string(outer)->_uiRef, refs - 1);
  EXPECT_EQ(nc->_env->_uiRef, 1u);
}
