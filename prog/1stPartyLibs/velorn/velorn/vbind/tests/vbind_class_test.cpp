/*
 * Checks how bound C++ classes behave in scripts, how script numbers are read into native
 * integers, and that PtrTable keeps the right entries. BoundVm puts the classes and a module table
 * into the root table while it is built; eval then gives a script's result or error as text to
 * compare. Tests of native access use ClassType on the same VM and pass values over its stack. A
 * test that needs a VM builds its own, so nothing a script stores carries over to another test.
 */
#include <velornTestVm.h>

#include <vbind/vbindClass.h>
#include <vbind/vbindMemberMethods.h>
#include <vbind/vbindTable.h>

#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <unordered_map>

namespace
{
struct Probe
{
  float x = 0, y = 0;
  uint8_t level = 0;
  float sum() const { return x + y; }
  Probe scaled(float k) const { return Probe{x * k, y * k, level}; }
  // Takes a full int and cuts it here, so 513 (2 * 256 + 1) stores 1.
  void setLevel(int l) { level = uint8_t(l); }
};
struct Other
{
  int32_t a = 0;
};
// Lives on the heap: no inline userdata.
struct Held
{
  int value = 7;
};

float dot(const Probe &a, const Probe &b) { return a.x * b.x + a.y * b.y; }
float length(const Probe &p) { return sqrtf(p.x * p.x + p.y * p.y); }

class BoundVm : public VelornTestVm
{
public:
  BoundVm()
  {
    Vbind::Class<Probe> probe(v, "Probe");
    // The last number of each BindFunc is the exact parameter count with the receiver included: 1
    // for sum, 2 for scaled with its one factor. The case that calls sum(1) depends on it.
    probe.UseInlineUserdata()
      .Var("x", &Probe::x)
      .Var("y", &Probe::y)
      .Var("level", &Probe::level)
      .BindFunc("sum", &Probe::sum, Vbind::MemberThunkOf<decltype(&Probe::sum)>::Func, 1)
      .BindFunc("scaled", &Probe::scaled, Vbind::MemberThunkOf<decltype(&Probe::scaled)>::Func, 2)
      .BindFunc("setLevel", &Probe::setLevel, Vbind::MemberThunkOf<decltype(&Probe::setLevel)>::Func, 2)
      .BindFunc("length", &length, Vbind::SqGlobalThunk<decltype(&length), true>::Func, 1);
    // setRoot takes its value from the top of the stack, so each class object is pushed right
    // before it.
    sq_pushobject(v, probe.GetClassObject());
    setRoot("Probe");
    Vbind::Class<Other> other(v, "Other");
    other.UseInlineUserdata().Var("a", &Other::a);
    sq_pushobject(v, other.GetClassObject());
    setRoot("Other");
    Vbind::Class<Held> held(v, "Held");
    sq_pushobject(v, held.GetClassObject());
    setRoot("Held");
    // A second binding under another name gives the class bound first.
    Vbind::Class<Probe> again(v, "Renamed");
    sq_pushobject(v, again.GetClassObject());
    setRoot("Again");

    Vbind::Table module(v);
    // Three parameters: the table m as receiver, then the two Probes.
    module.BindFunc("dot", &dot, Vbind::SqGlobalThunk<decltype(&dot)>::Func, 3);
    module.Push();
    setRoot("m");
  }
};

TEST(ClassBinding, ScriptsSeeTheBoundMembersAndErrors)
{
  BoundVm vm;
  // Expected numbers follow from the bound types: level is a uint8_t, so 300 reads back as 300 -
  // 256 = 44, and 2.9 is truncated to 2. Assigning a string stores 0 and logs an error instead of
  // raising one. For d = (1, 2), sum is 3, twice is 6 and dot(d, d) is 1 + 4 = 5.
  struct Case
  {
    const char *script;
    // Null stands for a parameter count error, of which just a fragment is looked for.
    const char *expected;
  } cases[] = {
    {"return typeof Probe()", "Probe"},
    {"return typeof Again() + (Again == Probe)", "Probetrue"},
    {"let p = Probe(); p.x = 2; p.y = 3.5; return p.sum()", "5.5"},
    {"let p = Probe(); p.x = 2; let q = p.scaled(3); q.y = 1; return $\"{p.x} {p.y} {q.x} {q.y}\"", "2 0 6 1"},
    {"return Probe().scaled(\"a\")", "error: Wrong argument type, expected 'float', got 'string'"},
    {"return Probe().scaled(Other())", "error: Wrong argument type, expected 'float', got 'Other'"},
    {"return m.dot(Probe(), Other())", "error: Wrong argument type, expected 'Probe', got 'Other'"},
    {"let a = Probe(); a.x = 3; let b = Probe(); b.x = 2; b.y = 9; return m.dot(a, b)", "6"},
    {"let p = Probe(); p.x = 3; p.y = 4; return p.length()", "5"},
    {"return Probe.sum.call(Other())", "error: wrong type (Probe expected, got Other)"},
    {"return Probe().q", "error: the index 'q' (type='string') does not exist"},
    {"let p = Probe(); p.x = 1; let c = clone p; c.x = 5; return $\"{p.x} {c.x} {typeof c}\"", "1 5 Probe"},
    {"class D(Probe) { function twice() { return 2 * this.sum() } } let d = D(); d.x = 1; d.y = 2; "
     "return $\"{d.sum()} {d.twice()} {m.dot(d, d)}\"",
      "3 6 5"},
    {"let p = Probe(); p.level = 300; return p.level", "44"},
    {"let p = Probe(); p.level = 2.9; let a = p.level; p.level = \"s\"; return $\"{a} {p.level}\"", "2 0"},
    {"let p = Probe(); p.setLevel(513); return p.level", "1"},
    {"return Probe().sum(1)", nullptr},
    {"return Held().tostring().slice(0, 8)", "Held (0x"},
    {"let w = Probe(); let r = w.weakref(); return typeof r", "weakref"},
  };
  for (const Case &c : cases)
  {
    std::string r = vm.eval(c.script);
    if (c.expected)
      EXPECT_EQ(r, c.expected) << c.script;
    else
      EXPECT_NE(r.find("wrong number of parameters"), std::string::npos) << c.script << " gave " << r;
  }
}

TEST(ClassBinding, HeapInstancesAreRecordedUntilReleased)
{
  BoundVm vm;
  // The root slot keeps the three instances alive after eval has restored the stack.
  EXPECT_EQ(vm.eval("::keep <- [Held(), Held(), Held()]; return ::keep.len()"), "3");
  Vbind::ClassBindingData *cd = Vbind::ClassType<Held>::GetClassData(vm.v);
  ASSERT_TRUE(cd && cd->instances);
  EXPECT_EQ(cd->instances->size(), 3u);
  // The clone is held by the local c alone, so it is gone once eval returns and the count must be
  // 3 again.
  EXPECT_EQ(vm.eval("let c = clone ::keep[0]; return typeof c"), "Held");
  EXPECT_EQ(cd->instances->size(), 3u);
  vm.eval("::keep.clear()");
  // Collecting before the count is read also frees instances that dropping references alone would
  // leave.
  sq_collectgarbage(vm.v);
  EXPECT_EQ(cd->instances->size(), 0u);
}

TEST(ClassBinding, NativeCodeReturnsAndReadsCopies)
{
  BoundVm vm;
  Probe p{1.5f, 2.5f, 9};
  ASSERT_TRUE(Vbind::ClassType<Probe>::PushInstanceCopy(vm.v, p));
  vm.setRoot("made");
  // The script must still read 1.5 after this change, which shows that the pushed instance has its
  // own copy.
  p.x = 100;
  EXPECT_EQ(vm.eval("return $\"{::made.x} {::made.level}\""), "1.5 9");
  sq_pushinteger(vm.v, 3);
  EXPECT_FALSE(Vbind::ClassType<Probe>::IsInstance(vm.v, -1));
  sq_poptop(vm.v);
  EXPECT_EQ(Vbind::ClassType<Probe>::GetInstanceFromObj(HSQOBJECT{}), nullptr);
  // A VM where the class is not bound: nothing is pushed, and the caller
  // raises a script error instead of the program stopping.
  VelornTestVm bare;
  // The depth is compared after the failed push, since a leftover value would shift the caller's
  // stack indices.
  SQInteger top = sq_gettop(bare.v);
  EXPECT_FALSE(Vbind::ClassType<Probe>::PushInstanceCopy(bare.v, p));
  EXPECT_EQ(sq_gettop(bare.v), top);
}

TEST(ValueReaders, SaturateFloatsAndWrapIntegers)
{
  VelornTestVm vm;
  // Signed targets saturate, while unsigned ones take the low bits of the 64-bit value. So 1e20
  // becomes the int64 maximum, whose low bits are all ones, and -1e20 the minimum, whose low bits
  // are zero. 4294967301 is 2^32 + 5 and gives 5. The script function makes a NaN: 1e38 squared
  // overflows to infinity, and infinity times 0 is NaN.
  struct Case
  {
    const char *value;
    int asInt;
    unsigned asUnsigned;
    uint8_t asByte;
  } cases[] = {
    {"1e20", INT32_MAX, 0xFFFFFFFFu, 255},
    {"-1e20", INT32_MIN, 0u, 0},
    {"(@(z) z * z * 0.0)(1e38)", 0, 0u, 0},
    {"-2.9", -2, 0xFFFFFFFEu, 254},
    {"4294967301", 5, 5u, 5},
    {"-1", -1, 0xFFFFFFFFu, 255},
    {"true", 1, 1u, 1},
  };
  for (const Case &c : cases)
  {
    std::string text = std::string("return ") + c.value;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.v, text.c_str(), SQInteger(text.size()), "t", SQTrue, nullptr)));
    sq_pushroottable(vm.v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue)));
    EXPECT_EQ(Vbind::getAsInt<int>::getFromStack(vm.v, -1), c.asInt) << c.value;
    EXPECT_EQ(Vbind::getAsInt<unsigned>::getFromStack(vm.v, -1), c.asUnsigned) << c.value;
    EXPECT_EQ(Vbind::getAsInt<unsigned char>::getFromStack(vm.v, -1), c.asByte) << c.value;
    // Two values are left: the result and the compiled closure, which sq_call does not pop.
    sq_pop(vm.v, 2);
  }
}

TEST(PtrTable, AgreesWithAReferenceMapOverRandomInsertsAndErases)
{
  Vbind::PtrTable<int> table;
  std::unordered_map<const void *, int> ref;
  // The fixed seed repeats the same sequence in every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Addresses alike in their low bits, as heap blocks are.
  auto key = [](unsigned i) { return reinterpret_cast<const void *>(uintptr_t(0x10000) + uintptr_t(i) * 64); };
  for (int step = 0; step < 20000; ++step)
  {
    // With 20000 steps over 700 keys, keys are overwritten, erased, erased while absent and
    // inserted again.
    unsigned i = rng() % 700;
    if (rng() % 3)
    {
      table[key(i)] = step;
      ref[key(i)] = step;
    }
    else
      EXPECT_EQ(table.erase(key(i)), ref.erase(key(i)) == 1);
  }
  EXPECT_EQ(table.size(), ref.size());
  // The table grows before its load would pass one half, and erasing never shrinks it.
  EXPECT_LE(table.size() * 2, table.capacity());
  for (unsigned i = 0; i < 700; ++i)
  {
    int *v = table.find(key(i));
    auto it = ref.find(key(i));
    // Absent keys are checked too, and the assert stops before a missing entry of ref could be
    // dereferenced.
    ASSERT_EQ(v != nullptr, it != ref.end()) << i;
    if (v)
    {
      EXPECT_EQ(*v, it->second);
    }
  }
}
} // namespace
