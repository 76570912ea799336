#include "analyzer_fixture.h"
#include "naming.h"

using namespace SQCompilation;

namespace
{

const int kNullSafetyIds[] = {210, 220, 222, 244, 248, 270, 278, 280, 285, 292, 297, 308, 318, 319, 320, 322, 335, 347};

const char *textIdOf(int id)
{
  switch (id)
  {
    case 210: return "potentially-nulled-index";
    case 220: return "potentially-nulled-container";
    case 222: return "bool-as-index";
    case 244: return "used-from-static";
    case 248: return "access-potentially-nulled";
    case 270: return "extent-to-append";
    case 278: return "forbidden-function";
    case 280: return "forbidden-parent-dir";
    case 285: return "expr-cannot-be-null";
    case 292: return "modified-container";
    case 297: return "call-from-root";
    case 308: return "bool-lambda-required";
    case 318: return "merge-empty-table";
    case 319: return "empty-array-resize";
    case 320: return "callback-should-return-value";
    case 322: return "callback-should-not-return";
    case 335: return "mutating-shared-default";
    case 347: return "redundant-spread-guard";
    default: return "?";
  }
}

Diagnostic at(int id, int line, int column, const char *message) { return {id, textIdOf(id), line, column, message}; }

class NullSafetyChecks : public AnalyzerTest
{
protected:
  void expectCases(std::initializer_list<AnalyzerCase> cases)
  {
    for (const AnalyzerCase &c : cases)
    {
      std::vector<Diagnostic> all = analyze(c.src), mine;
      for (const Diagnostic &d : all)
        if (std::find(std::begin(kNullSafetyIds), std::end(kNullSafetyIds), d.id) != std::end(kNullSafetyIds))
          mine.push_back(d);
      EXPECT_EQ(mine, c.expected) << c.src;
    }
  }
};

// A host's entry in one of the analyzer's name lists, for one test.
class ListedName
{
public:
  ListedName(NameList &list, const char *name) : _list(list) { _list.push_back(name); }
  ~ListedName() { _list.pop_back(); }

private:
  NameList &_list;
};

const char *const kNullContainer = "'expression' can be null, but is used as a container without checking.";

TEST_F(NullSafetyChecks, NullableValuesUsedAsContainersAndIndexes)
{
  expectCases({
    {"local t = null\nreturn t.x", {at(248, 2, 7, kNullContainer)}},
    {"local t = null\nreturn t?.x", {}},
    // the chain already carries a null-safe link, so the outer read is not blamed on it
    {"local t = null\nreturn t?.x.y", {}},
    {"local t = {}\nreturn t.x", {}},
    {"local t = null\nreturn t[0]", {at(248, 2, 7, kNullContainer)}},
    {"local t = null\nreturn t?[0]", {}},
    {"local t = {}\nlocal k = null\nreturn t[k]", {at(210, 3, 9, "Potentially nullable expression used as array index.")}},
    {"local t = {}\nlocal k = null\nreturn t?[k]", {}},
    {"local a = [1]\nlocal i = 1\nreturn a[i == 1]", {at(222, 3, 9, "Boolean used as array index.")}},
    {"local a = [1]\nlocal i = 1\nreturn a[!i]", {at(222, 3, 9, "Boolean used as array index.")}},
    {"local a = [1]\nlocal i = 1\nreturn a[i + 1]", {}},
  });
}

TEST_F(NullSafetyChecks, NullableForeachContainerAndDestructuringSource)
{
  expectCases({
    {"function f(a = null) {\n  foreach (x in a)\n    return x\n}",
      {at(220, 2, 16, "'foreach' on potentially nullable expression.")}},
    {"function f(a = null) {\n  if (a == null)\n    return 0\n  foreach (x in a)\n    return x\n}", {}},
    {"local t = null\nlocal {x} = t\nreturn x", {at(248, 2, 0, "'t' can be null, but is used as a container without checking.")}},
    // every name has a fallback, so a null source only leaves the defaults
    {"local t = null\nlocal {x = 1} = t\nreturn x", {}},
  });
}

TEST_F(NullSafetyChecks, CalleesThatMayBeNullOrCannotBe)
{
  expectCases({
    {"local f = null\nreturn f()", {at(248, 2, 7, "'f' can be null, but is used as a function without checking.")}},
    {"local f = null\nreturn f?()", {}},
    {"local f = @() 1\nreturn f?()", {at(285, 2, 7, "The expression to the left of the 'call' cannot be null.")}},
    {"function g(f) {\n  return f?()\n}", {}},
    // through '??' only the fallback counts; a ternary only when neither branch can be null
    {"local f = @() 1\nreturn (null ?? f)?()", {at(285, 2, 7, "The expression to the left of the 'call' cannot be null.")}},
    {"local f = @() 1\nreturn (f ?? null)?()", {}},
    {"local y = null\nlocal x = null\nx = y ?? x\nreturn x?()", {}},
    {"local f = @() 1\nlocal g = @() 2\nlocal c = 1\nreturn (c ? f : g)?()",
      {at(285, 4, 7, "The expression to the left of the 'call' cannot be null.")}},
    {"local f = @() 1\nlocal c = 1\nreturn (c ? f : null)?()", {}},
  });
}

TEST_F(NullSafetyChecks, NullTestsOfValuesThatCannotBeNull)
{
  expectCases({
    {"local x = 1\nreturn x ?? 2", {at(285, 2, 7, "The expression to the left of the 'null coalescing' cannot be null.")}},
    {"local x = {}\nreturn x == null", {at(285, 2, 7, "The expression to the left of the 'equal check' cannot be null.")}},
    {"local x = {}\nreturn null != x", {at(285, 2, 15, "The expression to the left of the 'equal check' cannot be null.")}},
    {"function g(x) {\n  return x ?? 2\n}", {}},
    {"local x = null\nreturn x == null", {}},
    // a while condition is judged by what the body leaves in the values
    {"local x = 1\nwhile (x ?? false) {\n  x = null\n}", {}},
    {"local x = 1\nwhile (x ?? false) {\n  x = 2\n}",
      {at(285, 2, 7, "The expression to the left of the 'null coalescing' cannot be null.")}},
  });
}

TEST_F(NullSafetyChecks, CallsWithACheaperForm)
{
  expectCases({
    {"local arr = []\narr.extend([1, 2])", {at(270, 2, 0, "It is better to use 'append(A, B, ...)' instead of 'extend([A, B, ...])'.")}},
    {"local arr = []\nlocal b = [1]\narr.extend(b)", {}},
    {"local t = {}\nreturn t.__merge({})", {at(318, 2, 7, "'__merge({})' copies the table; '{ ...t }' does the same but faster.")}},
    {"local a = {b = {}}\nreturn a.b.__merge({})",
      {at(318, 2, 7, "'__merge({})' copies the table; '{ ...a.b }' does the same but faster.")}},
    {"local t = {}\nreturn t?.__merge({})", {}},
    {"local t = {}\nreturn t.__merge({x = 1})", {}},
    // a class copies into a new class; the spread form would make a table
    {"class C {}\nreturn C.__merge({})", {}},
    {"return [].resize(3)", {at(319, 1, 7, "'[].resize(...)' is slower than 'array(...)'. Use 'array(...)' instead.")}},
    {"return [1].resize(3)", {}},
  });
}

TEST_F(NullSafetyChecks, RedundantSpreadGuardInArrays)
{
  expectCases({
    {"local x = null\nreturn [...(x ?? [])]",
      {at(347, 2, 12, "A null source adds nothing to a spread, so the '?\?' fallback to an empty array can go.")}},
    {"local x = null\nreturn [1, ...(x ?? [1])]", {}},
  });
}

TEST_F(NullSafetyChecks, ThisReadFromStaticMember)
{
  expectCases({
    {"class C {\n  x = 1\n  static function f() { return this.x }\n}\nreturn C",
      {at(244, 3, 31, "Access 'this.x' from static member function.")}},
    {"class C {\n  static x = 1\n  static function f() { return this.x }\n}\nreturn C", {}},
    {"class C {\n  x = 1\n  function f() { return this.x }\n}\nreturn C", {}},
  });
}

TEST_F(NullSafetyChecks, ContainerModifiedByTheLoopThatIteratesIt)
{
  expectCases({
    {"#allow-delete-operator\nlocal t = {a = 1}\nforeach (k, v in t) {\n  delete t[k]\n}", {at(292, 4, 2, "The container was modified within the loop.")}},
    // leaving the loop right after the change is safe
    {"#allow-delete-operator\nlocal t = {a = 1}\nforeach (k, v in t) {\n  delete t[k]\n  break\n}", {}},
    {"#allow-delete-operator\nlocal t = {a = 1}\nlocal u = {}\nforeach (k, v in t) {\n  delete u[k]\n}", {}},
  });
}

TEST_F(NullSafetyChecks, SharedMutableDefaultModified)
{
  expectCases({
    {"#allow-delete-operator\nfunction f(t = {}) {\n  delete t.x\n}", {at(335, 3, 2, "Parameter 't' has a mutable default value and is modified.")}},
    {"#allow-delete-operator\nfunction f(t = []) {\n  t[0]++\n}", {at(335, 3, 2, "Parameter 't' has a mutable default value and is modified.")}},
    {"function f(t = {}) {\n  t.x = 1\n}", {at(335, 2, 2, "Parameter 't' has a mutable default value and is modified.")}},
    {"function f(t = []) {\n  t[0] += 1\n}", {at(335, 2, 2, "Parameter 't' has a mutable default value and is modified.")}},
    {"function f(t = {}) {\n  t.x <- 1\n}", {at(335, 2, 2, "Parameter 't' has a mutable default value and is modified.")}},
    // a default taken from a name is shared on purpose
    {"#allow-delete-operator\nlocal shared = {}\nfunction f(t = shared) {\n  delete t.x\n}", {}},
    // a fresh container of its own is the function's to change
    {"#allow-delete-operator\nfunction f(t = {}) {\n  t = {}\n  delete t.x\n}", {}},
  });
}

// The lists are empty in this system, so none of these calls reports until a
// host names the functions.
const char *const kListedCallsSrc =
  "local a = [1]\n"
  "dangerous()\n"
  "function f() { setup() }\n"
  "open(\"../x\")\n"
  "foreach (x in a) {\n"
  "  a.append(x)\n"
  "}\n"
  "function g(p = []) { p.append(1) }\n"
  "a.filter(@(x) \"s\")\n"
  "a.map(function(x) { x + 1 })\n"
  "a.each(function(x) { return 1 })\n"
  "return [f, g]";

TEST_F(NullSafetyChecks, CalleesNamedInTheHostsLists)
{
  expectCases({{kListedCallsSrc, {}}});

  ListedName forbidden(forbiddenFunctions, "dangerous"), rootOnly(rootOnlyFunctions, "setup"),
    parentDir(parentDirForbiddenFunctions, "open"), modifying(modifyingFunctions, "append"),
    boolLambda(boolLambdaFunctions, "filter"), mustReturn(callbackMustReturnFunctions, "map"),
    mustNotReturn(callbackMustNotReturnFunctions, "each");
  expectCases({
    {kListedCallsSrc,
      {
        at(278, 2, 0, "It is forbidden to call 'dangerous' function."),
        at(297, 3, 15, "Function 'setup' must be called from the root scope."),
        at(280, 4, 0, "Access to the parent directory is forbidden in this function."),
        at(292, 6, 2, "The container was modified within the loop."),
        at(335, 8, 21, "Parameter 'p' has a mutable default value and is modified."),
        at(308, 9, 9, "Function 'filter' requires lambda which returns boolean."),
        at(320, 10, 6, "Callback passed to 'map' must return a value."),
        at(322, 11, 7, "Callback passed to 'each' should not return a value."),
      }},
    // the near misses of the same calls
    {"setup()\n"
     "open(\"a..b/../c\")\n"
     "local a = [1]\n"
     "foreach (x in a) {\n"
     "  a.append(x)\n"
     "  break\n"
     "}\n"
     "function g(p = []) { p = []; p.append(1) }\n"
     "a.filter(@(x) x > 0)\n"
     "a.map(@(x) x + 1)\n"
     "a.each(@(x) print(x))\n"
     "a.each(function(x) { print(x) })\n"
     "return g",
      {}},
  });
}

} // namespace
