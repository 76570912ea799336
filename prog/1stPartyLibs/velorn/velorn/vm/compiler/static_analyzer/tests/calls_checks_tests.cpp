// Argument counts and positions, callees of two arities, equal arguments of
// min/max/clamp, type names, persist ids and modifications of temporaries.
#include "analyzer_fixture.h"
#include "naming.h"

#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>

namespace SQCompilation
{
namespace
{

// Every test here is a table of sources and expected rows. The helpers below build the functions
// that a script sees through its bindings, so that a callee can be native, a script closure or a
// bare prototype.
class CallChecksTest : public AnalyzerTest
{
protected:
  // Each source gets an analysis of its own, so nothing learned from one case reaches the next.
  // Only rows with a listed id are compared: a case with an empty expectation may still cause
  // other diagnostics, and an id left out of the list is not tested at all.
  void expectCases(std::initializer_list<AnalyzerCase> cases, std::initializer_list<int> ids,
    const SQObjectPtr *bindings = nullptr)
  {
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids, bindings), c.expected) << c.src;
  }

  // A positive paramsCheck counts the hidden 'this' as well: 3 is expected to read as "2..2
  // parameters" in the messages. With 0 the count is not checked. A null name leaves the closure
  // unnamed, which the messages show as 'unknown native'.
  SQObjectPtr nativeFunction(const char *name, SQInteger paramsCheck)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
    nc->_nparamscheck = paramsCheck;
    if (name)
      nc->_name = SQObjectPtr(SQString::Create(ss, name));
    return SQObjectPtr(nc);
  }

  // The first function that the source declares, compiled: its closure, or
  // with bareProto the prototype alone.
  SQObjectPtr scriptFunction(const char *src, bool bareProto = false)
  {
    AnalyzerHost host;
    SQObjectPtr main;
    EXPECT_TRUE(compile(&host, vm, src, strlen(src), nullptr, "lib.nut", main, true)) << host.lastError;
    // A failed compile, or a source that declares no function, ends here with a null value, so the
    // failed expectation above is not followed by an access to a missing prototype.
    if (sq_type(main) != OT_FUNCPROTO || _funcproto(main)->_nfunctions < 1)
      return SQObjectPtr();
    // The nested prototype takes a reference of its own here, so it outlives main, which is
    // released on return.
    SQObjectPtr proto = _funcproto(main)->_functions[0];
    return bareProto ? proto : SQObjectPtr(SQClosure::Create(ss, _funcproto(proto)));
  }
};

TEST_F(CallChecksTest, ArgumentCountOfScriptFunctions)
{
  // Defaults and '...' set the range: 'a, b = 1' gives 1..2, and 'a, ...' gives 1 up to the
  // largest 32-bit integer. A wrong count yields two rows, 288 at the call and then 314 at the
  // function. Lines count from 1 and columns from 0, so the anonymous function after 'local g = '
  // stands at 1:10.
  expectCases(
    {
      {"function f(a, b = 1) {}\nf()",
        {{288, "param-count", 2, 0, "Function 'f' (1..2 parameters) is called with the wrong number of arguments (0)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"function f(a, b = 1) {}\nf(1, 2, 3)",
        {{288, "param-count", 2, 0, "Function 'f' (1..2 parameters) is called with the wrong number of arguments (3)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"function f(a, ...) {}\nf()",
        {{288, "param-count", 2, 0,
           "Function 'f' (1..2147483647 parameters) is called with the wrong number of arguments (0)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"function f(a, ...) {}\nf(1, 2, 3, 4)", {}},
      // A loop body is walked twice, but reported once.
      {"function f(a) {}\nwhile (c) {\n  f()\n}",
        {{288, "param-count", 3, 2, "Function 'f' (1..1 parameters) is called with the wrong number of arguments (0)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"function f(a, b = 1) {}\nf(1)", {}},
      // An anonymous function goes by the name the compiler made for it.
      {"local g = function(a) {}\ng(1, 2)",
        {{288, "param-count", 2, 0, "Function '(test.nut:1)' (1..1 parameters) is called with the wrong number of arguments (2)."},
          {314, "see-other", 1, 10, "You can find the function here."}}},
    },
    {288, 314});
}

TEST_F(CallChecksTest, ArgumentCountOfBoundNativeFunctions)
{
  SQObjectPtr bindings = bindingsTable({
    {"atLeastOne", nativeFunction("atLeastOne", -3)},
    {"exactlyTwo", nativeFunction(nullptr, 3)},
    {"unchecked", nativeFunction("unchecked", 0)},
  });
  // The bindings' values are placed at the start of the script.
  expectCases(
    {
      {"atLeastOne()",
        {{288, "param-count", 1, 0,
           "Function 'atLeastOne' (1..2147483647 parameters) is called with the wrong number of arguments (0)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"atLeastOne(1)", {}},
      {"exactlyTwo(1)",
        {{288, "param-count", 1, 0,
           "Function 'unknown native' (2..2 parameters) is called with the wrong number of arguments (1)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"exactlyTwo(1, 2)", {}},
      {"unchecked(1, 2, 3, 4, 5)", {}},
    },
    {288, 314}, &bindings);
}

TEST_F(CallChecksTest, BoundScriptFunctions)
{
  const char *src = "function target(a, b = 1) {}";
  // Both entries come from the same source, one as a closure and one as its prototype. Only the
  // closure is treated as a callable with known parameters: 'target()' is reported, while 'bare()'
  // is expected to stay silent although it passes no argument.
  SQObjectPtr bindings = bindingsTable({
    {"target", scriptFunction(src)},
    {"bare", scriptFunction(src, true)},
  });
  expectCases(
    {
      {"target()",
        {{288, "param-count", 1, 0, "Function 'target' (1..2 parameters) is called with the wrong number of arguments (0)."},
          {314, "see-other", 1, 0, "You can find the function here."}}},
      {"target(1, 2)", {}},
      // The prototype's names are compared as it stores them.
      {"let b = 1\ntarget(b)", {{289, "param-pos", 2, 7, "The function parameter 'b' seems to be in the wrong position."}}},
      {"bare()", {}},
    },
    {288, 289, 314}, &bindings);
}

TEST_F(CallChecksTest, ArgumentsThatLookSwapped)
{
  // An argument is suspicious when its name equals that of a parameter at another position. Rows
  // follow the order of the parameters, not of the arguments: in 'f(b, a)' parameter 'a' is
  // reported first, at column 5, then 'b' at column 2. Names are compared without underscores and
  // case, so the field 'my_value' matches 'myValue' and both print as 'myvalue'.
  expectCases(
    {
      {"function f(a, b) {}\nlocal a = 1\nlocal b = 2\nf(b, a)",
        {{289, "param-pos", 4, 5, "The function parameter 'a' seems to be in the wrong position."},
          {289, "param-pos", 4, 2, "The function parameter 'b' seems to be in the wrong position."}}},
      {"function f(x, myValue) {}\nf(t.my_value, 1)",
        {{289, "param-pos", 2, 2, "The function parameter 'myvalue' seems to be in the wrong position."}}},
      {"function f(a, b) {}\nf(a, b)", {}},
      {"function f(a, b) {}\nf(c, d)", {}},
    },
    {289});
}

TEST_F(CallChecksTest, CalleeThatMayBeEitherOfTwoFunctions)
{
  // Each function that the callee may hold is measured on its own. 'g(1)' fits f1 but not f2,
  // which gives one row; a call with no arguments fits neither '1' nor '1..2', which gives two. A
  // null branch adds no row, and a callee that is no plain name is printed as 'callee'.
  expectCases(
    {
      {"local f1 = function(a) {}\nlocal f2 = function(a, b) {}\nlocal g = c ? f1 : f2\ng(1)",
        {{337, "conditional-arity-mismatch", 4, 0,
          "Call with 1 arguments, but 'g' may hold a function taking 2 parameters."}}},
      // The call of a callee that is no name forgets plain variables before
      // the count is checked; bindings stay known.
      {"let f1 = function(a) {}\nlet f2 = function(a, b = 1) {}\nlocal r = (c ? f1 : f2)()",
        {{337, "conditional-arity-mismatch", 3, 10,
           "Call with 0 arguments, but 'callee' may hold a function taking 1 parameters."},
          {337, "conditional-arity-mismatch", 3, 10,
            "Call with 0 arguments, but 'callee' may hold a function taking 1..2 parameters."}}},
      {"local f1 = function(a, ...) {}\nlocal g = c ? f1 : null\ng()",
        {{337, "conditional-arity-mismatch", 3, 0,
          "Call with 0 arguments, but 'g' may hold a function taking 1 or more parameters."}}},
      {"local f1 = function(a) {}\nlocal f2 = function(a, b = 1) {}\nlocal r = (c ? f1 : f2)()", {}},
      // A call that fits one branch is not checked for the parameter count.
      {"local f1 = function(a) {}\nlocal f2 = function(a) {}\nlocal g = c ? f1 : f2\ng(1)", {}},
    },
    {337, 288});
}

TEST_F(CallChecksTest, EqualArgumentsOfMinMaxAndClamp)
{
  // For clamp the last two arguments, the limits, are compared, so 'clamp(lo, lo, v)' is silent;
  // min and max are reported with exactly two arguments. Parentheses around an argument are looked
  // through. The function may be called bare or through 'math', but not through another receiver
  // such as 'foo' or 'mth'.
  expectCases(
    {
      {"local x = math.clamp(v, lo, lo)",
        {{338, "same-args-in-call", 1, 10, "Both arguments of 'clamp' are the same expression."}}},
      {"local x = clamp(v, lo, (lo))",
        {{338, "same-args-in-call", 1, 10, "Both arguments of 'clamp' are the same expression."}}},
      {"local x = max(a.b, a.b)", {{338, "same-args-in-call", 1, 10, "Both arguments of 'max' are the same expression."}}},
      {"local x = clamp(lo, lo, v)", {}},
      {"local x = min(a, a, b)", {}},
      {"local x = foo.max(a, a)", {}},
      {"local x = mth.max(a, a)", {}},
    },
    {338});
}

TEST_F(CallChecksTest, TypeNamesComparedWithTypeResults)
{
  const char *tabel = "Result of type() can never be 'tabel'. Did you mean 'table'?";
  // The two forms differ in strictness. For type() a text that is no type name is reported, with a
  // suggestion only when a close name exists: 'foo' gets none. For typeof only near misses count,
  // so 'intger' is reported and 'foo' is not. The row stands at the text itself, even when it is
  // reached through a name: for 'T' that is its declaration at 1:10. With 'in', the elements of an
  // array or the keys of a table are examined.
  expectCases(
    {
      {"local x = type(v) == \"tabel\"", {{325, "invalid-type-string", 1, 21, tabel}}},
      {"local x = \"tabel\" != type(v)", {{325, "invalid-type-string", 1, 10, tabel}}},
      {"local x = type(v) == \"foo\"", {{325, "invalid-type-string", 1, 21, "Result of type() can never be 'foo'."}}},
      {"local x = type(v) == \"table\"", {}},
      // type() results are followed through names, typeof texts are not.
      {"local T = \"tabel\"\nlocal x = type(v) == T", {{325, "invalid-type-string", 1, 10, tabel}}},
      {"local T = \"intger\"\nlocal x = typeof v == T", {}},
      {"local x = typeof v == \"foo\"", {}},
      {"local x = typeof v == \"intger\"",
        {{326, "invalid-typeof-string", 1, 22, "Result of typeof can never be 'intger'. Did you mean 'integer'?"}}},
      {"local x = type(v) in [\"array\", \"tabel\"]", {{325, "invalid-type-string", 1, 31, tabel}}},
      {"local x = type(v) in {tabel = 1}.totable()", {{325, "invalid-type-string", 1, 22, tabel}}},
      {"local x = typeof v in [\"stirng\", \"Foo\"]",
        {{326, "invalid-typeof-string", 1, 23, "Result of typeof can never be 'stirng'. Did you mean 'string'?"}}},
      // A local function named type is not the built-in.
      {"local function type(x) { return x }\nlocal x = type(v) == \"tabel\"", {}},
    },
    {325, 326});
}

TEST_F(CallChecksTest, RepeatedPersistIds)
{
  // The first use of an id is remembered silently and the next one is reported at its own text,
  // here 2:18. In mkWatched the id is the second argument, and it counts only when the first is
  // 'persist'; 'keep' is ignored. A persist call with the id alone is not remembered, so the full
  // call after it is the first use.
  expectCases(
    {
      {"local a = persist(\"id\", 1)\nlocal b = persist(\"id\", 2)",
        {{293, "duplicate-persist-id", 2, 18, "Duplicate id 'id' passed to 'persist'."}}},
      {"local a = persist(\"id\", 1)\nlocal b = mkWatched(persist, \"id\", 1)",
        {{293, "duplicate-persist-id", 2, 29, "Duplicate id 'id' passed to 'persist'."}}},
      {"local a = persist(\"id\", 1)\nlocal b = persist(\"other\", 2)\nlocal c = mkWatched(keep, \"id\", 1)", {}},
      {"local a = persist(\"id\")\nlocal b = persist(\"id\", 2)", {}},
    },
    {293});
}

TEST_F(CallChecksTest, ModifyingMethodOnATemporary)
{
  // The list of modifying methods is a host setting; this test plays host.
  NameList saved = modifyingFunctions;
  modifyingFunctions = {"append"};
  const char *msg = "Function 'append' modifies the object. You probably didn't want to modify the object here.";
  expectCases(
    {
      {"local x = (a ?? []).append(1)", {{281, "unwanted-modification", 1, 10, msg}}},
      {"local x = (c ? a : {}).append(1)", {{281, "unwanted-modification", 1, 10, msg}}},
      {"local x = (a ?? b).append(1)", {}},
      {"local x = a.append(1)", {}},
      {"local x = (a ?? []).extend(1)", {}},
      {"t.x <- (a ?? []).append(1)", {}},
    },
    {281});
  // The list is a global shared with the other tests, so it has to be put back. Failed EXPECT
  // checks still reach this line; a failing ASSERT added to this body above it would return early
  // and leave the list changed.
  modifyingFunctions = saved;
}

} // namespace
} // namespace SQCompilation
