// Classes and instances: members, inheritance, locking with _lock, native
// fields, instance memory and release hooks.
#include "shared_state_fixture.h"

#include <sqclass.h>
#include <sqnativeclosure.h>
#include <sqtable.h>
#include <sqvm.h>

#include <iterator>
#include <new>
#include <set>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Receivers of the _lock calls in order. They are plain pointers without references, used for
// comparison; a receiver that is no class is stored as nullptr.
std::vector<SQClass *> lock_receivers;
bool lock_should_fail = false;

SQInteger recording_lock(HSQUIRRELVM v)
{
  // The receiver sits at the stack base, so this is what the script would see as this.
  const SQObjectPtr &self = v->_stack[v->_stackbase];
  lock_receivers.push_back(sq_type(self) == OT_CLASS ? _class(self) : nullptr);
  if (lock_should_fail)
  {
    // RaiseError stores the text in _last_error; the -1 is what tells the caller that the native
    // failed.
    v->RaiseError("lock refused");
    return -1;
  }
  return 0;
}

SQInteger plain_method(HSQUIRRELVM) { return 0; }

class ClassTest : public ScriptThreadTest
{
protected:

  void SetUp() override
  {
    lock_receivers.clear();
    lock_should_fail = false;
  }
  // Clears the plain pointer before vmhold gives up its reference, so vm does not point at a
  // thread which that reference no longer keeps alive.
  void TearDown() override
  {
    vm = nullptr;
    vmhold.Null();
  }

  // Turns a refused creation into a null object, so a test can check the type instead of a
  // pointer. Creation is refused for a built-in base and when the base's _lock fails.
  SQObjectPtr newClass(SQClass *base = nullptr)
  {
    SQClass *c = SQClass::Create(vm, base);
    return c ? SQObjectPtr(c) : SQObjectPtr();
  }
  SQObjectPtr native(SQFUNCTION f) { return SQObjectPtr(SQNativeClosure::Create(ss, f, 0)); }
  // Returns the entry of the members table, which encodes the kind and index of the member and not
  // its value. It stays null for a name the table lacks, such as a metamethod.
  SQObjectPtr member(SQClass *c, const char *name)
  {
    SQObjectPtr w;
    c->_members->Get(str(name), w);
    return w;
  }
};
} // namespace

TEST_F(ClassTest, MembersTakeTheirKindFromTheValue)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  ASSERT_TRUE(c->NewSlot(ss, str("x"), SQObjectPtr(SQInteger(1)), false));
  ASSERT_TRUE(c->NewSlot(ss, str("f"), native(plain_method), false));
  // The last argument marks the slot as static.
  ASSERT_TRUE(c->NewSlot(ss, str("s"), SQObjectPtr(SQInteger(2)), true));
  ASSERT_TRUE(c->NewSlot(ss, str("_add"), native(plain_method), false));
  EXPECT_TRUE(_isfield(member(c, "x")));
  EXPECT_TRUE(_ismethod(member(c, "f")));
  EXPECT_TRUE(_ismethod(member(c, "s"))); // static values sit with the methods
  EXPECT_EQ(sq_type(member(c, "_add")), OT_NULL);
  EXPECT_EQ(sq_type(c->_metamethods[MT_ADD]), OT_NATIVECLOSURE);
  // The three are x, f and s; _add went to the metamethod array and takes no entry here.
  EXPECT_EQ(c->_members->CountUsed(), 3);

  // A plain value over a field changes the default only.
  ASSERT_TRUE(c->NewSlot(ss, str("x"), SQObjectPtr(SQInteger(7)), false));
  // Still one default: the second NewSlot reuses the index of x, so no new field appears.
  EXPECT_EQ(c->_defaultvalues.size(), 1u);
  EXPECT_EQ(_integer(c->_defaultvalues[0].val), 7);
  // A plain value over a method turns the name into a field.
  ASSERT_TRUE(c->NewSlot(ss, str("f"), SQObjectPtr(SQInteger(3)), false));
  EXPECT_TRUE(_isfield(member(c, "f")));
}

TEST_F(ClassTest, ConstructorIsReplacedInPlace)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  // Takes method index 0, so the constructor gets 1. A replacement that appended would show up as
  // index 2 and three methods.
  c->NewSlot(ss, str("before"), native(plain_method), false);
  SQObjectPtr first = native(plain_method), second = native(plain_method);
  c->NewSlot(ss, str("constructor"), first, false);
  EXPECT_EQ(c->_constructoridx, 1);
  c->NewSlot(ss, str("constructor"), second, false);
  EXPECT_EQ(c->_constructoridx, 1);
  EXPECT_EQ(c->_methods.size(), 2u);
  SQObjectPtr ctor;
  ASSERT_TRUE(c->GetConstructor(ctor));
  EXPECT_EQ(_nativeclosure(ctor), _nativeclosure(second));
}

TEST_F(ClassTest, DerivedClassCopiesMembersAndLocksItsBase)
{
  SQObjectPtr bv = newClass();
  SQClass *base = _class(bv);
  base->NewSlot(ss, str("x"), SQObjectPtr(SQInteger(1)), false);
  base->NewSlot(ss, str("constructor"), native(plain_method), false);
  // The derived class takes over the size of the user data block but not the type tag, which
  // starts as null.
  base->_udsize = 16;
  base->_typetag = (SQUserPointer)0x1234;
  ASSERT_TRUE(base->NewNativeField(ss, str("nf"), 0, SQNFT_INT32));
  SQObjectPtr dv = newClass(base);
  ASSERT_EQ(sq_type(dv), OT_CLASS);
  SQClass *derived = _class(dv);
  EXPECT_TRUE(base->IsLocked());
  EXPECT_FALSE(derived->IsLocked());
  EXPECT_EQ(derived->_base, base);
  // The constructor is the base's first method, and the copied method list keeps its index 0.
  EXPECT_EQ(derived->_constructoridx, 0);
  EXPECT_EQ(derived->_udsize, 16);
  EXPECT_EQ(derived->_typetag, nullptr);
  EXPECT_TRUE(_isnativefield(member(derived, "nf")));
  // The derived class needs a table of its own: with a shared one, the y added below would appear
  // in the base too.
  EXPECT_NE(derived->_members, base->_members);
  ASSERT_TRUE(derived->NewSlot(ss, str("y"), SQObjectPtr(SQInteger(2)), false));
  EXPECT_EQ(sq_type(member(base, "y")), OT_NULL);
  // Creating the derived class locked the base, so it takes no more members. Otherwise the derived
  // class's copy would fall out of step with it.
  EXPECT_FALSE(base->NewSlot(ss, str("z"), SQObjectPtr(SQInteger(3)), false));

  SQObjectPtr inst(derived->CreateInstance(vm));
  EXPECT_TRUE(_instance(inst)->InstanceOf(base));
  EXPECT_TRUE(_instance(inst)->InstanceOf(derived));
  SQObjectPtr other = newClass();
  EXPECT_FALSE(_instance(inst)->InstanceOf(_class(other)));
}

TEST_F(ClassTest, BuiltInTypeClassesCannotBeInherited)
{
  // Create returns null for such a base and leaves the reason in the thread's _last_error.
  SQObjectPtr cv = newClass(_class(ss->_type_classes[SQ_BTC_INTEGER]));
  EXPECT_EQ(sq_type(cv), OT_NULL);
  ASSERT_EQ(sq_type(vm->_last_error), OT_STRING);
  EXPECT_STREQ(_stringval(vm->_last_error), "Cannot inherit from built-in type 'integer'");
}

TEST_F(ClassTest, LockRunsOnceWithTheClassAsThisAndGivesTheNextTypeId)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  c->NewSlot(ss, str("_lock"), native(recording_lock), false);
  // Read after the class was created, so the difference of one below comes from locking and not
  // from creation.
  SQUnsignedInteger before = ss->_next_type_id;
  SQObjectPtr i1(c->CreateInstance(vm));
  SQObjectPtr i2(c->CreateInstance(vm));
  // The first instance locks the class; the second finds it locked and does not run _lock again.
  ASSERT_EQ(lock_receivers.size(), 1u);
  EXPECT_EQ(lock_receivers[0], c);
  EXPECT_EQ(c->_lockedTypeId, before + 1);
  // The receiver pushed for the _lock call has been popped again.
  EXPECT_EQ(vm->_top, 0);

  // A derived class inherits the slot and runs it again for itself.
  SQObjectPtr dv = newClass(c);
  // The count is unchanged because the base was already locked and creating a derived class does
  // not lock the new class itself.
  EXPECT_EQ(lock_receivers.size(), 1u);
  ASSERT_TRUE(_class(dv)->Lock(vm));
  ASSERT_EQ(lock_receivers.size(), 2u);
  EXPECT_EQ(lock_receivers[1], _class(dv));
  // Locking a locked class succeeds and does nothing, so callers need not check first.
  EXPECT_TRUE(_class(dv)->Lock(vm));
  EXPECT_EQ(lock_receivers.size(), 2u);
}

TEST_F(ClassTest, InheritingFromAnUnlockedClassRunsItsLock)
{
  SQObjectPtr bv = newClass();
  _class(bv)->NewSlot(ss, str("_lock"), native(recording_lock), false);
  // No instance of the base exists yet, so inheriting is what locks it. The inherited _lock runs
  // for the derived class later, when that is instantiated.
  SQObjectPtr dv = newClass(_class(bv));
  ASSERT_EQ(lock_receivers.size(), 1u);
  EXPECT_EQ(lock_receivers[0], _class(bv));
  SQObjectPtr inst(_class(dv)->CreateInstance(vm));
  ASSERT_EQ(lock_receivers.size(), 2u);
  EXPECT_EQ(lock_receivers[1], _class(dv));
}

TEST_F(ClassTest, FailingLockLeavesTheClassOpen)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  c->NewSlot(ss, str("_lock"), native(recording_lock), false);
  lock_should_fail = true;
  // Instantiation has to lock the class first, so a failing _lock means no instance. The class
  // stays unlocked and can be tried again.
  EXPECT_EQ(c->CreateInstance(vm), nullptr);
  EXPECT_FALSE(c->IsLocked());
  EXPECT_STREQ(_stringval(vm->_last_error), "lock refused");
  // The arguments of the _lock call are popped on the failing path too.
  EXPECT_EQ(vm->_top, 0);
  EXPECT_EQ(sq_type(newClass(c)), OT_NULL);
  EXPECT_FALSE(c->IsLocked());
  EXPECT_TRUE(c->NewSlot(ss, str("still_open"), SQObjectPtr(SQInteger(1)), false));

  lock_should_fail = false;
  SQObjectPtr inst(c->CreateInstance(vm));
  EXPECT_NE(sq_type(inst), OT_NULL);
  EXPECT_TRUE(c->IsLocked());
  // Three runs: the refused instance, the refused derived class and the final success. A failed
  // attempt does not count as the one run.
  EXPECT_EQ(lock_receivers.size(), 3u);
}

TEST_F(ClassTest, InstanceHoldsDefaultsAndItsInlineUserData)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  // A string, so that its reference count shows how many instances hold the default value.
  SQObjectPtr arr = str("default text");
  c->NewSlot(ss, str("a"), SQObjectPtr(SQInteger(1)), false);
  c->NewSlot(ss, str("b"), arr, false);
  c->NewSlot(ss, str("c"), SQObjectPtr(SQFloat(2.5f)), false);
  c->_udsize = 16;
  // Taken after the class stored its default, so that each instance should add exactly one.
  SQUnsignedInteger strrefs = _string(arr)->_uiRef;
  SQObjectPtr iv(c->CreateInstance(vm));
  SQInstance *inst = _instance(iv);
  const SQObjectPtr *values = inst->_values;
  EXPECT_EQ(_integer(values[0]), 1);
  EXPECT_EQ(_string(values[1]), _string(arr));
  EXPECT_EQ(_float(values[2]), 2.5f);
  EXPECT_EQ(_string(arr)->_uiRef, strrefs + 1);
  // The user data block is the tail of the instance's own memory: it starts 16 bytes before the
  // end, after the values.
  EXPECT_EQ((char *)inst->_userpointer, (char *)inst + inst->_memsize - 16);
  EXPECT_EQ(uintptr_t(inst->_userpointer) % 8, 0u);
  const char zeros[16] = {};
  EXPECT_EQ(memcmp(inst->_userpointer, zeros, 16), 0);
  // One reference is held by cv and one by the instance, which keeps its class alive.
  EXPECT_EQ(c->_uiRef, 2u);

  // Copies an instance by hand. The block needs the source's full _memsize, since values and user
  // data follow the object in the same memory, and it comes from the VM allocator because dropping
  // the last reference releases it there.
  void *mem = sq_vm_malloc(ss->_alloc_ctx, SQUnsignedInteger(inst->_memsize));
  SQObjectPtr cl(new (mem) SQInstance(ss, inst, inst->_memsize));
  EXPECT_EQ(_string(arr)->_uiRef, strrefs + 2);
  iv.Null();
  cl.Null();
  // Both instances are gone, so the references they took on the shared string must be gone too.
  EXPECT_EQ(_string(arr)->_uiRef, strrefs);
  EXPECT_EQ(c->_uiRef, 1u);
}

TEST_F(ClassTest, NativeFieldsMustFitTheUserDataBlock)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  EXPECT_FALSE(c->NewNativeField(ss, str("nf"), 0, SQNFT_INT32)); // no userdata block
  c->_udsize = 16;
  // Offset plus size may not pass 16. A FLOAT64 at 8 ends at 16 and fits, at 9 it ends at 17 and
  // does not; a BOOL is one byte, so 15 is the last valid offset. The rows run in order on one
  // class, so the second "d8" is refused as a duplicate name.
  const struct
  {
    const char *name;
    SQInteger offset;
    SQInteger type;
    bool ok;
  } cases[] = {{"d8", 8, SQNFT_FLOAT64, true}, {"d9", 9, SQNFT_FLOAT64, false}, {"b15", 15, SQNFT_BOOL, true},
    {"b16", 16, SQNFT_BOOL, false}, {"neg", -1, SQNFT_INT32, false}, {"t5", 0, 5, false}, {"tneg", 0, -1, false},
    {"d8", 0, SQNFT_INT32, false}};
  for (const auto &k : cases)
    EXPECT_EQ(c->NewNativeField(ss, str(k.name), k.offset, k.type), k.ok) << k.name << " at " << k.offset;
  // Refused fields leave no entry behind: d8 has index 0 and b15 has index 1.
  EXPECT_EQ(c->_nativefields.size(), 2u);
  EXPECT_TRUE(_isnativefield(member(c, "b15")));
  EXPECT_EQ(_member_idx(member(c, "b15")), 1);
  // A script slot may not replace a native field of the same name.
  EXPECT_FALSE(c->NewSlot(ss, str("d8"), SQObjectPtr(SQInteger(1)), false));
  SQObjectPtr iv(c->CreateInstance(vm));
  // Creating the instance locked the class, and instances rely on its layout from then on, so even
  // a fitting field is refused.
  EXPECT_FALSE(c->NewNativeField(ss, str("late"), 0, SQNFT_INT32));
}

TEST_F(ClassTest, NativeFieldValuesConvertByFieldType)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  // The fields do not overlap: f32 takes bytes 0 to 3, f64 8 to 15, i32 16 to 19, b byte 20 and
  // i64 24 to 31. With b right after i32, a 32-bit write that went too far would hit it.
  c->_udsize = 32;
  ASSERT_TRUE(c->NewNativeField(ss, str("f32"), 0, SQNFT_FLOAT32));
  ASSERT_TRUE(c->NewNativeField(ss, str("f64"), 8, SQNFT_FLOAT64));
  ASSERT_TRUE(c->NewNativeField(ss, str("i32"), 16, SQNFT_INT32));
  ASSERT_TRUE(c->NewNativeField(ss, str("i64"), 24, SQNFT_INT64));
  ASSERT_TRUE(c->NewNativeField(ss, str("b"), 20, SQNFT_BOOL));
  SQObjectPtr iv(c->CreateInstance(vm));
  SQInstance *inst = _instance(iv);
  // Field indices follow the order of the NewNativeField calls, not the offsets, so B is last
  // although it lies before i64. Keep both lists in the same order.
  enum { F32, F64, I32, I64, B };
  // The rows share one instance and depend on their order: a refused value must leave the field as
  // the row before set it. For I32, 0x1FFFFFFFF keeps its low 32 bits, which are all ones and read
  // as -1; the refused true then still reads -1.
  const struct
  {
    int field;
    SQObjectPtr in;
    bool ok;
    SQObjectType outtype;
    SQInteger outint;
    SQFloat outfloat;
  } cases[] = {
    {I32, SQObjectPtr(SQFloat(3.9f)), true, OT_INTEGER, 3, 0},
    {I32, SQObjectPtr(SQInteger(0x1FFFFFFFFll)), true, OT_INTEGER, -1, 0},
    {I32, SQObjectPtr(true), false, OT_INTEGER, -1, 0},
    {I64, SQObjectPtr(SQInteger(INT64_MIN)), true, OT_INTEGER, INT64_MIN, 0},
    {I64, SQObjectPtr(SQFloat(-2.5f)), true, OT_INTEGER, -2, 0},
    {F32, SQObjectPtr(SQInteger(3)), true, OT_FLOAT, 0, 3.0f},
    {F32, SQObjectPtr(SQFloat(0.5f)), true, OT_FLOAT, 0, 0.5f},
    {F64, SQObjectPtr(SQInteger(-7)), true, OT_FLOAT, 0, -7.0f},
    {B, SQObjectPtr(SQInteger(5)), true, OT_BOOL, 1, 0},
    {B, SQObjectPtr(false), true, OT_BOOL, 0, 0},
    {B, str("yes"), false, OT_BOOL, 0, 0},
    {F64, str("1.0"), false, OT_FLOAT, 0, -7.0f},
  };
  for (const auto &k : cases)
  {
    EXPECT_EQ(inst->SetNativeField(k.field, k.in), k.ok) << "field " << k.field;
    SQObjectPtr out;
    inst->GetNativeField(k.field, out);
    ASSERT_EQ(sq_type(out), k.outtype) << "field " << k.field;
    // Bools are compared through _integer as well: writing 5 to the BOOL field reads back as 1.
    if (k.outtype == OT_FLOAT)
      EXPECT_EQ(_float(out), k.outfloat) << "field " << k.field;
    else
      EXPECT_EQ(_integer(out), k.outint) << "field " << k.field;
  }
  *(double *)((char *)inst->_userpointer + 8) = 0.1;
  SQObjectPtr out;
  inst->GetNativeField(F64, out);
  // The field holds a double, but scripts see SQFloat, so the value is narrowed on reading and
  // equals 0.1f, not 0.1.
  EXPECT_EQ(_float(out), 0.1f);
}

// A host lays out its block as it likes: fields at offsets that are no
// multiple of their size read and write like any other.
TEST_F(ClassTest, NativeFieldsAtUnalignedOffsetsKeepTheirValues)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  // The ranges are 4 to 11, 13 to 20, 22 to 25, 27 to 30 and byte 31, so fields lie close together
  // without sharing a byte.
  c->_udsize = 40;
  const struct
  {
    const char *name;
    SQInteger offset, type;
    SQObjectPtr value;
  } cases[] = {
    {"i64", 4, SQNFT_INT64, SQObjectPtr(SQInteger(-0x123456789ALL))},
    {"f64", 13, SQNFT_FLOAT64, SQObjectPtr(SQFloat(-2.5f))},
    {"i32", 22, SQNFT_INT32, SQObjectPtr(SQInteger(-77))},
    {"f32", 27, SQNFT_FLOAT32, SQObjectPtr(SQFloat(0.75f))},
    {"b", 31, SQNFT_BOOL, SQObjectPtr(true)},
  };
  for (const auto &k : cases)
    ASSERT_TRUE(c->NewNativeField(ss, str(k.name), k.offset, k.type)) << k.name;
  SQObjectPtr iv(c->CreateInstance(vm));
  SQInstance *inst = _instance(iv);
  // All fields are written before the first is read. A write that ran into its neighbour then
  // shows up in the second loop.
  for (SQInteger i = 0; i < SQInteger(std::size(cases)); i++)
    ASSERT_TRUE(inst->SetNativeField(i, cases[i].value)) << cases[i].name;
  for (SQInteger i = 0; i < SQInteger(std::size(cases)); i++)
  {
    SQObjectPtr out;
    inst->GetNativeField(i, out);
    EXPECT_EQ(sq_type(out), sq_type(cases[i].value)) << cases[i].name;
    if (sq_type(out) == OT_FLOAT)
      EXPECT_EQ(_float(out), _float(cases[i].value)) << cases[i].name;
    else
      EXPECT_EQ(_integer(out), _integer(cases[i].value)) << cases[i].name;
  }
}

TEST_F(ClassTest, IterationYieldsDefaultsMethodsAndNullForNativeFields)
{
  SQObjectPtr cv = newClass();
  SQClass *c = _class(cv);
  c->_udsize = 8;
  SQObjectPtr m = native(plain_method);
  c->NewSlot(ss, str("field"), SQObjectPtr(SQInteger(4)), false);
  c->NewSlot(ss, str("method"), m, false);
  c->NewNativeField(ss, str("native"), 0, SQNFT_INT64);
  std::set<std::string> seen;
  SQObjectPtr k, v;
  // Next takes the position it returned last, or null to start, and returns -1 at the end.
  for (SQInteger pos = c->Next(SQObjectPtr(), k, v); pos != -1; pos = c->Next(SQObjectPtr(pos), k, v))
  {
    std::string name = _stringval(k);
    seen.insert(name);
    // The value of a native field lives in each instance's user data, so the class itself has
    // nothing but null to show for it.
    if (name == "field")
      EXPECT_EQ(_integer(v), 4);
    else if (name == "method")
      EXPECT_EQ(_nativeclosure(v), _nativeclosure(m));
    else
      EXPECT_EQ(sq_type(v), OT_NULL);
  }
  // Comparing sets keeps the test independent of the order in which the members table lists its
  // names.
  EXPECT_EQ(seen, (std::set<std::string>{"field", "method", "native"}));
}

namespace
{
SQObjectPtr *rescued = nullptr;
// Release hook that stores a new reference to the dying instance. It receives the instance's
// _userpointer, which the test points at the instance itself.
SQInteger rescue_hook(HSQUIRRELVM, SQUserPointer p, SQInteger size)
{
  *rescued = SQObjectPtr((SQInstance *)p);
  return 0;
}
int class_hook_calls = 0;
SQUserPointer class_hook_tag = nullptr;
// Release hook of a class; what arrives as the pointer is the class's type tag.
SQInteger class_hook(HSQUIRRELVM, SQUserPointer p, SQInteger size)
{
  class_hook_calls++;
  class_hook_tag = p;
  return 0;
}
} // namespace

TEST_F(ClassTest, ReleaseHookThatKeepsTheInstanceAliveWins)
{
  SQObjectPtr cv = newClass();
  SQObjectPtr keep;
  rescued = &keep;
  SQObjectPtr iv(_class(cv)->CreateInstance(vm));
  SQInstance *inst = _instance(iv);
  inst->_hook = rescue_hook;
  inst->_userpointer = inst;
  // Drops the last reference, which runs the hook. The hook takes a new one, so the release has to
  // stop and leave the instance intact.
  iv.Null();
  ASSERT_EQ(sq_type(keep), OT_INSTANCE);
  EXPECT_EQ(_instance(keep), inst);
  // The hook must go before the next line, or dropping keep would run it again and store the
  // instance back into keep.
  inst->_hook = nullptr;
  keep.Null();
  rescued = nullptr;

  SQObjectPtr cv2 = newClass();
  _class(cv2)->_hook = class_hook;
  _class(cv2)->_typetag = (SQUserPointer)0x77;
  cv2.Null();
  EXPECT_EQ(class_hook_calls, 1);
  EXPECT_EQ(class_hook_tag, (SQUserPointer)0x77);
}
