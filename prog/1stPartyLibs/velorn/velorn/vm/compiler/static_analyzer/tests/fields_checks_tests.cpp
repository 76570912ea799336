// Destructuring against known values and literals, fields a known value
// lacks, reads from a container that may be an empty literal, and spread
// guards that add nothing.
#include "analyzer_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqnativeclosure.h>

namespace SQCompilation
{
namespace
{

class FieldChecksTest : public AnalyzerTest
{
protected:
  // All rows of a call share one set of bindings. Only the pointer is passed on, so the caller's
  // object has to outlive the call; null means that the sources see no outside values.
  void expectCases(std::initializer_list<AnalyzerCase> cases, std::initializer_list<int> ids,
    const SQObjectPtr *bindings = nullptr)
  {
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids, bindings), c.expected) << c.src;
  }

  SQObjectPtr str(const char *s) { return SQObjectPtr(SQString::Create(ss, s)); }

  SQObjectPtr table(std::initializer_list<std::pair<const char *, SQObjectPtr>> entries)
  {
    return bindingsTable(entries);
  }

  // The body is never the point: the tests only need a member that is a native function. The
  // lambda must stay without captures, or it would not convert to the plain function pointer a
  // native closure takes.
  SQObjectPtr nativeMethod()
  {
    return SQObjectPtr(SQNativeClosure::Create(ss, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0));
  }

  SQObjectPtr array(std::initializer_list<SQObjectPtr> items)
  {
    // Size 0 matters because push_back appends: an array created with slots would keep them as
    // nulls ahead of the items and change which destructured elements are missing.
    SQArray *a = SQArray::Create(ss, 0);
    // A new array has no owner yet. This counted reference keeps it alive while it is filled
    // through the raw pointer and until the caller holds it.
    SQObjectPtr result(a);
    for (const SQObjectPtr &v : items)
      a->_values.push_back(v);
    return result;
  }
};

std::string missing(const char *name) { return std::string("No value for '") + name + "' in destructured declaration."; }
std::string mismatch(const char *type) { return std::string("Destructured type mismatch, right side is ") + type + "."; }

// A name is missing when the literal has no such field or element and the name has no default.
// That report points at the name, here column 8 for b, while a wrong kind of container is reported
// at the start of the declaration and replaces the reports on single names. A computed key such as
// '[k]' might turn out to be b, so nothing is reported. Inside a loop body one diagnostic is
// expected, not one per walk.
TEST_F(FieldChecksTest, DestructuringOfLiterals)
{
  expectCases(
    {
      {"let {a, b} = {a = 1}", {{309, "missing-destructured-value", 1, 8, missing("b")}}},
      {"let {a, b = 2} = {a = 1}", {}},
      {"for (local i = 0; i < n; i++) {\n  let {a, b} = {a = 1}\n}", {{309, "missing-destructured-value", 2, 10, missing("b")}}},
      {"let [x, y] = [1]", {{309, "missing-destructured-value", 1, 8, missing("y")}}},
      {"let [x, y = 0] = [1]", {}},
      {"let [x, y] = {a = 1}", {{310, "destructured-type", 1, 0, mismatch("table")}}},
      {"let {x} = [1]", {{310, "destructured-type", 1, 0, mismatch("array")}}},
      // A binding's table may still change: only its kind is checked.
      {"let t = {a = 1}\nlet {b} = t", {}},
      {"let t = {a = 1}\nlet [b] = t", {{310, "destructured-type", 2, 0, mismatch("table")}}},
      {"let t = {[k] = 1}\nlet {b} = {[k] = 1}", {}},
    },
    {309, 310});
}

// Here the right side is a real object, so its fields are checked even through a name, unlike a
// table literal held by a binding. Null is no type mismatch: each name without a default is simply
// missing from it, whereas an integer is a mismatch.
TEST_F(FieldChecksTest, DestructuringOfKnownValues)
{
  SQObjectPtr bindings = bindingsTable({
    {"cfg", table({{"a", SQObjectPtr(SQInteger(1))}, {"sub", table({{"x", SQObjectPtr(SQInteger(2))}})}})},
    {"list", array({SQObjectPtr(SQInteger(1))})},
    {"nothing", SQObjectPtr()},
    {"number", SQObjectPtr(SQInteger(5))},
  });
  expectCases(
    {
      {"let {a, z} = cfg", {{309, "missing-destructured-value", 1, 8, missing("z")}}},
      {"let {a, z = 1} = cfg", {}},
      {"let [a] = cfg", {{310, "destructured-type", 1, 0, mismatch("table")}}},
      {"let [p, q] = list", {{309, "missing-destructured-value", 1, 8, missing("q")}}},
      {"let {p} = list", {{310, "destructured-type", 1, 0, mismatch("array")}}},
      {"let {p} = nothing", {{309, "missing-destructured-value", 1, 5, missing("p")}}},
      {"let {p} = number", {{310, "destructured-type", 1, 0, mismatch("integer")}}},
      // A destructured name holds the member, placed at its declaration.
      {"let {sub} = cfg\nlet y = sub.zz",
        {{312, "missing-field", 2, 8, "No field 'zz' in table."},
          {314, "see-other", 1, 5, "You can find source of table here."}}},
    },
    {309, 310, 312, 314}, &bindings);
}

// Destructuring looks up fields and methods alike, so x and m are found in both the class and its
// instance and only the extra name is reported. A plain read is stricter on the class than on the
// instance.
TEST_F(FieldChecksTest, DestructuringOfKnownClassesAndInstances)
{
  SQClass *k = SQClass::Create(vm, nullptr);
  // Takes a reference to the new class before anything else uses it; k stays valid only as long as
  // klass holds it.
  SQObjectPtr klass(k);
  // Both members are non-static. A plain value becomes a field and a closure a method, so the two
  // cover both kinds of member.
  k->NewSlot(ss, str("x"), SQObjectPtr(SQInteger(1)), false);
  k->NewSlot(ss, str("m"), nativeMethod(), false);
  // The instance has to come after the members, because creating one locks the class against new
  // ones.
  SQObjectPtr instance(k->CreateInstance(vm));
  SQObjectPtr bindings = bindingsTable({{"K", klass}, {"obj", instance}});
  expectCases(
    {
      {"let {x, m, z} = K", {{309, "missing-destructured-value", 1, 11, missing("z")}}},
      {"let [a] = K", {{310, "destructured-type", 1, 0, mismatch("class")}}},
      {"let {x, m, q} = obj", {{309, "missing-destructured-value", 1, 11, missing("q")}}},
      {"let [a] = obj", {{310, "destructured-type", 1, 0, mismatch("instance")}}},
      {"local v = K.nope",
        {{312, "missing-field", 1, 10, "No field 'nope' in class."},
          {314, "see-other", 1, 0, "You can find source of class here."}}},
      // An instance may answer reads in ways of its own.
      {"local v = obj.nope", {}},
    },
    {309, 310, 312, 314}, &bindings);
}

// Arguments are matched to parameters by position. The diagnostic stands at the argument in the
// call, not at the missing name, and a 314 follows that points at the parameter pattern: for 'f(1,
// [1])' that is 2, 5 and then 1, 14. A default in the pattern fills the gap as it does in a
// declaration.
TEST_F(FieldChecksTest, DestructuredParametersAtACall)
{
  expectCases(
    {
      {"function f({a, b}) {}\nf({a = 1})",
        {{309, "missing-destructured-value", 2, 2, missing("b")},
          {314, "see-other", 1, 11, "You can find the parameter here."}}},
      {"function f({a, b}) {}\nf([1])",
        {{310, "destructured-type", 2, 2, mismatch("array")},
          {314, "see-other", 1, 11, "You can find the parameter here."}}},
      {"function f(x, [a, b]) {}\nf(1, [1])",
        {{309, "missing-destructured-value", 2, 5, missing("b")},
          {314, "see-other", 1, 14, "You can find the parameter here."}}},
      {"function f({a, b = 2}) {}\nf({a = 1})", {}},
      {"function f({a, b}) {}\nf({a = 1, b = 2})", {}},
    },
    {309, 310, 314});
}

// A missing field gives two entries, the read and then the place its container came from. A value
// bound from outside has no declaration in the source, so its place is 1, 0. For 'cfg.sub.q' the
// container is the expression 'cfg.sub' itself, at 1, 10. A read with '?.' allows for absence and
// is silent.
TEST_F(FieldChecksTest, FieldsAKnownValueLacks)
{
  SQObjectPtr bindings = bindingsTable({
    {"cfg", table({{"a", SQObjectPtr(SQInteger(1))}, {"sub", table({{"x", SQObjectPtr(SQInteger(2))}})}})},
    {"name", str("abc")},
  });
  expectCases(
    {
      {"local x = cfg.missingKey",
        {{312, "missing-field", 1, 10, "No field 'missingKey' in table."},
          {314, "see-other", 1, 0, "You can find source of table here."}}},
      {"local x = cfg?.missingKey", {}},
      {"local x = cfg.a", {}},
      // A field found on a known value is known in turn.
      {"local x = cfg.sub.q",
        {{312, "missing-field", 1, 10, "No field 'q' in table."},
          {314, "see-other", 1, 10, "You can find source of table here."}}},
      {"local x = cfg.sub.x", {}},
      // Members of the built-in type classes count.
      {"local x = name.len()", {}},
      {"local x = name.nope",
        {{312, "missing-field", 1, 10, "No field 'nope' in string."},
          {314, "see-other", 1, 0, "You can find source of string here."}}},
    },
    {312, 314}, &bindings);
}

TEST_F(FieldChecksTest, ReadFromAPotentiallyEmptyContainer)
{
  const char *table = "'t' can be an empty table here, the accessed element would not exist.";
  expectCases(
    {
      {"function f(x) {\n  let t = x ?? {}\n  return t.key\n}", {{339, "access-potentially-empty", 3, 9, table}}},
      {"function f(x) {\n  let a = x ?? []\n  return a[0]\n}",
        {{339, "access-potentially-empty", 3, 9, "'a' can be an empty array here, the accessed element would not exist."}}},
      {"function f(t = {}) {\n  return t.key\n}", {{339, "access-potentially-empty", 2, 9, table}}},
      {"function f(x) {\n  let t = x ?? {}\n  return (c ? t : {}).key\n}",
        {{339, "access-potentially-empty", 3, 9,
          "'expression' can be an empty table here, the accessed element would not exist."}}},
      // A test or a fill anywhere in the owning function makes it deliberate.
      {"function f(x) {\n  let t = x ?? {}\n  if (\"key\" in t)\n    return t.key\n  return null\n}", {}},
      {"function f(x) {\n  let t = x ?? {}\n  let v = t.key\n  t.key <- 1\n  return v\n}", {}},
      {"function f(x) {\n  let t = x ?? {}\n  return t?.key\n}", {}},
      {"function f(x) {\n  let t = x ?? {}\n  return t.method()\n}", {}},
      {"function f(x) {\n  let a = x ?? []\n  foreach (i, _ in x)\n    print(a[i])\n}", {}},
      {"function f(x) {\n  let a = x ?? []\n  for (local i = 0; i < 3; i++)\n    print(a[i])\n}", {}},
      {"function f(x) {\n  let t = x ?? {a = 1}\n  return t.key\n}", {}},
      {"let t = {}\nlet v = t.key", {}},
    },
    {339});
}

TEST_F(FieldChecksTest, SpreadGuardsThatAddNothing)
{
  // The backslash in '?\?' keeps two question marks and the quote after them from forming a
  // trigraph, which would change the expected text where trigraphs are enabled.
  expectCases(
    {
      {"local t = {...(x ?? {})}",
        {{347, "redundant-spread-guard", 1, 15,
          "A null source adds nothing to a spread, so the '?\?' fallback to an empty table can go."}}},
      {"local t = {a = 1, ...(x ?? {}), b = 2}",
        {{347, "redundant-spread-guard", 1, 22,
          "A null source adds nothing to a spread, so the '?\?' fallback to an empty table can go."}}},
      {"local t = {...(x ?? [])}", {}},
      {"local t = {...(x ?? {a = 1})}", {}},
      {"local t = {...x}", {}},
    },
    {347});
}

} // namespace
} // namespace SQCompilation
