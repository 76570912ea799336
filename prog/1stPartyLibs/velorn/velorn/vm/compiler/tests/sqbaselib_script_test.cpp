// The base library as scripts see it: each script runs on a fresh VM and
// its printed output (or the error that ends it) is compared.
#include <assert_recorder.h>

#include <sqbaselib.h>
#include <sqtrace.h>
#include <sqvm.h>
#include <velorn.h>

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string>

namespace
{
// Runs short scripts against the base library and compares everything they give as one string. For
// each script, run opens a VM, registers the library in a bindings table, compiles and calls the
// script, then closes the VM. Prints, error handler reports and the final error are appended to
// one shared string in the order they happen, so the comparison also checks that order. Runs must
// not overlap or nest, because run clears that string at its start. Most tests pass a table of
// cases to run_cases; those that need reports or host values call run directly.
std::string g_out;

void capture(HSQUIRRELVM, const SQChar *fmt, ...)
{
  // vsnprintf cuts a longer text to 4095 characters and the closing zero, so one print call that
  // gives more would lose its tail in the comparison.
  char buf[4096];
  va_list a;
  va_start(a, fmt);
  vsnprintf(buf, sizeof(buf), fmt, a);
  va_end(a);
  g_out += buf;
}

// The runtime error handler: "[report ERROR at FUNCTION:LINE ...]" with
// the script frames, innermost first.
SQInteger record_report(HSQUIRRELVM v)
{
  // Index 1 holds `this` and index 2 the error value. The question mark stays when the value is
  // not a string.
  const SQChar *err = "?";
  sq_getstring(v, 2, &err);
  g_out += std::string("[report ") + err + " at";
  SQStackInfos si;
  // Level 0 is this handler itself, so the walk starts at 1 and ends when there is no such level.
  // Native frames have a negative line and are left out, which is why an error inside a map
  // callback lists the callback and the script function that called map, but not map.
  for (SQInteger level = 1; sq_stackinfos(v, level, &si) == SQ_OK; level++)
    if (si.line >= 0)
      g_out += std::string(" ") + si.funcname + ":" + std::to_string(si.line);
  g_out += "]";
  return 0;
}

// Chooses whether run installs the error handler and which errors reach it. The final "error:
// MESSAGE" text is appended in all three modes.
enum Reports
{
  // No handler is installed and the call is told not to raise errors to one.
  NO_REPORTS,
  UNCAUGHT_REPORTS, // of the errors that no script code catches
  ALL_REPORTS,      // of every error thrown
};

// What the script prints, then "error: MESSAGE" when an error ends it; with
// reports, the error handler's among them.
// `bind` adds the host's own values to the bindings table on top of the stack.
std::string run(const char *src, Reports reports = NO_REPORTS, void (*bind)(HSQUIRRELVM) = nullptr)
{
  // Drops the output of the run before.
  g_out.clear();
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, capture, capture);
  if (reports != NO_REPORTS)
  {
    // The closure is pushed here and popped by sq_seterrorhandler, so the stack is empty again for
    // the bindings table.
    sq_newclosure(v, record_report, 0);
    sq_seterrorhandler(v);
    // With this flag the handler also hears of errors that a catch then takes. Without it a script
    // such as "try { [1].map(@(v) v.x) } catch (e) { print(\"caught\") }" gives no report.
    v->_sharedstate->_notify_all_exceptions = reports == ALL_REPORTS;
  }
  // The compiler resolves globals through its bindings, as module scripts get them.
  sq_newtable(v);
  // Registers into the table on top of the stack and leaves that table there, as the steps below
  // rely on.
  sq_registerbaselib(v);
  sq_pushstring(v, "types", -1);
  sq_newtable(v);
  sq_registertypeslib(v);
  // With the key and the types table pushed, the bindings table is at -3. The call pops both,
  // which brings the bindings back to the top.
  sq_newslot(v, -3, SQFalse);
  // The callback must leave the stack as it found it, since the top is read as the bindings table
  // right after.
  if (bind)
    bind(v);
  HSQOBJECT bindings;
  // This raw handle holds no reference of its own. The table stays on the stack until the VM
  // closes, and that keeps it alive through compilation and the call.
  sq_getstackobj(v, -1, &bindings);
  if (sq_compilebuffer(v, src, SQInteger(strlen(src)), "test.nut", SQFalse, &bindings) < 0)
    g_out += std::string("compile error: ") + (sq_type(v->_last_error) == OT_STRING ? _stringval(v->_last_error) : "");
  else
  {
    // The root table is passed as `this`, which is the one argument counted in the call below.
    sq_pushroottable(v);
    if (sq_call(v, 1, SQFalse, reports != NO_REPORTS) < 0)
    {
      // A script may throw a value of another type, so it is converted to a string first. A
      // conversion that fails adds nothing to the output.
      sq_pushobject(v, v->_last_error);
      const SQChar *s = nullptr;
      if (sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0)
        g_out += std::string("error: ") + s;
    }
  }
  // The result is a std::string copy, so it outlives both the VM and the next clearing of the
  // shared string.
  sq_close(v);
  return g_out;
}

// One script with its whole expected output; the name is used just to label a failure.
struct Case
{
  const char *name;
  const char *src;
  // Separate print calls add nothing between them, so outputs run together: a script printing "1 2
  // 3" and then "3 1" is expected to give "1 2 33 1", and an error follows the last print
  // directly.
  const char *out;
};

// Since a case gets its own VM, it can change globals or end in an error without touching the next
// one. EXPECT_EQ lets the rest run after a mismatch.
void run_cases(const Case *cases, size_t n)
{
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(run(cases[i].src), cases[i].out) << cases[i].name;
}

// Freezing marks the reference and not the table: after `f = freeze(t)` the flags are 1 for f and
// 0 for t, a value set through t shows through f, and a write through f throws. The fill value of
// array is shared by the slots, not cloned. An assert message function that itself throws gives
// way to the default message.
TEST(BaseLibScript, GlobalFunctions)
{
  // The deduplicate cases set the rules for merging: small equal containers within one call become
  // one frozen object, while equal ones of 21 entries stay apart, though small values inside them
  // are still merged. Separate calls share nothing, the source stays unfrozen, and a cycle must
  // not hang. In the thread case, call(1) runs up to the suspend and gives 1 + 1 = 2; wakeup(10)
  // makes that suspend return 10, so the function ends with 20 and the thread is idle again.
  static const Case cases[] = {
    {"assert true", "assert(1, \"no\"); print(\"ok\")", "ok"},
    {"assert no message", "assert(false)", "error: assertion failed"},
    {"assert string", "assert(0.0, \"bad\")", "error: bad"},
    {"assert message function", "assert(null, @() \"from fn\")", "error: from fn"},
    {"assert failing message", "assert(null, function() { throw \"x\" })", "error: assertion failed"},
    {"print separators", "print(1, \"a\"); println(); println(2)", "1 a\n2\n"},
    {"array", "let a = array(3); let t = {}; let b = array(2, t); print(a.len(), a[2], b[0] == b[1])",
      "3 null true"},
    {"array negative", "array(-1)", "error: array size must be non-negative"},
    {"type", "class C { function _typeof() { return \"x\" } }; print(type(5), type(print), type(@() 1), type(C()))",
      "integer function function instance"},
    {"freeze", "let t = {}; let f = freeze(t); print(getobjflags(f), getobjflags(t)); t.rawset(\"a\", 1); "
               "print(f.a); f.rawset(\"b\", 2)",
      "1 01error: Cannot modify immutable object"},
    {"freeze integer", "(@(x) freeze(x))(5)", "error: Cannot freeze integer"},
    {"compilestring", "let f = compilestring(\"return 1 + 1\"); print(f())", "2"},
    {"compilestring bindings", "let b = {}; compilestring(\"println(3)\", \"n\", b)(); print(\"print\" in b)",
      "3\ntrue"},
    {"deduplicate", "let t = {a = {x = 1}, b = {x = 1}, c = [1, 2, 3], d = [1, 2, 3]}; let r = deduplicate_object(t); "
                    "print(r.a == r.b, r.c == r.d, getobjflags(r.a), getobjflags(r), getobjflags(t), deduplicate_object(null))",
      "true true 1 1 0 null"},
    {"deduplicate large", "let big = array(21, 0); let t = {a = big, b = clone big}; let r = deduplicate_object(t); "
                          "print(r.a == r.b, getobjflags(r.b))",
      "false 1"},
    {"deduplicate wide table", "let t = {}; for (local i = 0; i < 21; i++) t[$\"k{i}\"] <- i; t.k0 = {x = 1}; t.k1 = {x = 1}; "
                               "let r = deduplicate_object({a = t, b = clone t}); "
                               "print(r.a == r.b, getobjflags(r.b), r.a.k0 == r.a.k1, r.a.k0 == r.b.k0, getobjflags(r.a.k1))",
      "false 1 true true 1"},
    {"deduplicate calls apart", "let a = deduplicate_object({t = {x = 1}}); let b = deduplicate_object({t = {x = 1}}); "
                                "print(a.t == b.t)",
      "false"},
    {"deduplicate kept reference", "let inner = {x = 1}; let r = deduplicate_object({a = inner}); inner.y <- 2; "
                                   "print(r.a.y); r.a.z <- 3",
      "2error: trying to modify immutable 'table'"},
    {"deduplicate cycle", "let t = {x = 1}; t.self <- t; let a = [t]; t.arr <- a; deduplicate_object(t); print(\"done\")",
      "done"},
    {"constant", "print(getconsttable().SQOBJ_FLAG_IMMUTABLE)", "1"},
    {"thread", "let t = newthread(function(a) { let x = suspend(a + 1); return x * 2 }); "
               "print(t.getstatus(), t.call(1), t.getstatus(), t.wakeup(10), t.getstatus())",
      "idle 2 suspended 20 idle"},
    {"thread idle wakeup", "newthread(@() 1).wakeup()", "error: cannot wakeup a idle thread"},
    {"newthread native", "newthread(print)", "error: newthread expects a non-native closure"},
  };
  run_cases(cases, std::size(cases));
}

// A lookup that misses has two outcomes here: rawdelete and findvalue give null or the default
// passed, while rawget and swap throw. Merging into or cloning a frozen table gives a new table
// that can be changed, but __update works in place and throws.
TEST(BaseLibScript, TableMethods)
{
  // With no seed, reduce starts from the first value, so {a = 5} gives 5 without calling the
  // callback, which would have returned 0; an empty table gives null, or the seed when there is
  // one. Callbacks may declare fewer parameters than the method offers: one taking just the value
  // and one taking value and key both work with each.
  static const Case cases[] = {
    {"reduce empty", "print({}.reduce(@(a, v) a + v), {}.reduce(@(a, v) a + v, 7), {a = 5}.reduce(@(a, v) 0))",
      "null 7 5"},
    {"callback arity", "let t = {a = 1}; t.each(function(v) { print(v) }); t.each(@(v, k) print(k))", "1a"},
    {"findvalue", "print({a = 1}.findvalue(@(v) v > 5, \"none\"), {a = 1}.findindex(@(v) v == 1))", "none a"},
    {"findvalue args", "({}).findvalue(@(v) 1, 1, 2)", "error: Too many arguments for findvalue()"},
    {"map filter", "let m = {a = 1, b = 2}.map(@(v) v * 10).filter(@(v) v > 10); print(m.len(), m.b)", "1 20"},
    {"rawdelete rawget", "let t = {a = 1}; print(t.rawdelete(\"z\"), t.rawdelete(\"a\"), t.len()); t.rawget(\"a\")",
      "null 1 0error: the index doesn't exist"},
    {"update merge frozen", "let f = freeze({a = 1}); let m = f.__merge({b = 2}); print(m.len(), m.is_frozen()); "
                            "f.__update({c = 3})",
      "2 falseerror: Cannot modify immutable object"},
    {"clone frozen", "let f = freeze({}); print(f.is_frozen(), f[\"clone\"]().is_frozen())", "true false"},
    {"hasvalue", "print({a = 1}.hasvalue(1.0), {a = 1}.hasvalue(2))", "true false"},
    {"keys values pairs", "let t = {a = 1}; print(t.keys()[0], t.values()[0], t.topairs()[0][1])", "a 1 1"},
    {"swap", "let t = {a = 1, b = 2}; t.swap(\"a\", \"b\"); print(t.a, t.b); t.swap(\"a\", \"z\")",
      "2 1error: the index doesn't exist"},
  };
  run_cases(cases, std::size(cases));
}

// Sorting has to be stable in both directions, and a compare function that throws must leave the
// array in its former order, even late in a merge. The sortby key function is called once per
// element, and not at all for one element, so the counter stays at 3. Negative slice bounds count
// from the end and are clamped, while insert, remove and swap throw on an index out of range.
// Values read through a frozen array are frozen too, as the each case shows.
TEST(BaseLibScript, ArrayMethods)
{
  // For [3, 1, 2], "1-3" finds a descending start and "2-1" ends it; the pair is reversed to [1,
  // 3], then "3-2" and "1-2" place the 2 between them. For 64 ordered elements, two runs take 62
  // comparisons inside them and one to merge, which gives 63; in reverse order the merge takes
  // two, which gives 64. A change to the algorithm that still sorts correctly will therefore fail
  // these cases.
  static const Case cases[] = {
    {"sort", "let a = [3, 1, 2]; a.sort(); print(a[0], a[1], a[2]); a.sort(@(x, y) y <=> x); print(a[0], a[2])",
      "1 2 33 1"},
    {"sort bad compare", "[2, 1].sort(@(a, b) \"x\")",
      "error: numeric value expected as return value of the compare function"},
    {"sort resizing compare", "let a = [3, 1, 2]; try { a.sort(function(x, y) { a.append(0); return 0 }) } "
                              "catch (e) { print(e) } print(a.len() >= 3)",
      "array resized during sort operationtrue"},
    // The comparisons a sort makes: each run's leading ordered stretch is
    // taken whole (a descending one reversed), the rest placed by binary
    // search; runs in order or in reverse order merge with one or two calls.
    {"sort comparison order", "let s = []; [3, 1, 2].sort(function(x, y) { s.append($\"{x}-{y}\"); return x <=> y }); "
                              "print(\" \".join(s))",
      "1-3 2-1 3-2 1-2"},
    {"sort comparison counts", "local n = 0; let up = array(64).map(@(_, i) i); let down = up.map(@(x) 63 - x); "
                               "let count = function(x, y) { n++; return x <=> y }; up.sort(count); print(n); n = 0; "
                               "down.sort(count); print(n, down[0], down[63])",
      "6364 0 63"},
    {"sort failing merge", "let a = array(40).map(@(_, i) (i * 7) % 40); let before = \",\".join(a.map(@(x) $\"{x}\")); "
                           "local n = 0; try { a.sort(function(x, y) { if (++n == 70) throw \"late\"; return x <=> y }) } "
                           "catch (e) { print(e, \",\".join(a.map(@(x) $\"{x}\")) == before) }",
      "late true"},
    {"sort stable merge", "let a = []; for (local i = 0; i < 100; i++) a.append({k = i % 3, i = i}); "
                          "a.sort(@(x, y) x.k <=> y.k); local ok = true; "
                          "for (local i = 1; i < 100; i++) if (a[i-1].k == a[i].k && a[i-1].i > a[i].i) ok = false; "
                          "print(ok, a[0].k, a[99].k)",
      "true 0 2"},
    {"sort_reversed stable", "let a = [{k = 1, i = 0}, {k = 2, i = 1}, {k = 1, i = 2}]; a.sort_reversed(@(x, y) x.k <=> y.k); "
                             "print(a[0].i, a[1].i, a[2].i)",
      "1 0 2"},
    {"sortby", "local n = 0; let a = [{k = 2, i = 0}, {k = 1, i = 1}, {k = 2, i = 2}]; "
               "a.sortby(function(v) { n++; return v.k }); print(n, a[0].i, a[1].i, a[2].i); "
               "a.sortby_reversed(@(v) v.k); print(a[0].i, a[1].i, a[2].i); [5].sortby(function(v) { n++ }); print(n)",
      "3 1 0 20 2 13"},
    {"slice", "let a = [1, 2, 3, 4]; print(a.slice(1).len(), a.slice(-2)[0], a.slice(1, -1).len(), "
              "a.slice(3, 1).len(), a.slice(-10, 10).len())",
      "3 3 2 0 4"},
    {"insert remove", "let a = [1]; a.insert(1, 2); print(a.len(), a[1]); a.remove(-1)", "2 2error: index out of range"},
    {"insert past end", "[1].insert(2, 0)", "error: index out of range"},
    {"resize", "let a = [1, 2]; a.resize(4, 9); print(a.len(), a[3]); a.resize(0); print(a.len())", "4 90"},
    {"reduce", "print([].reduce(@(a, v) a + v), [5].reduce(@(a, v) 0), [].reduce(@(a, v) 0, 7), "
               "[1, 2, 3].reduce(@(a, v) a + v))",
      "null 5 7 6"},
    {"totable", "let t = [[\"a\", 1], [\"b\", 2]].totable(); print(t.a, t.b); let s = [1, \"x\"].totable(); "
                "print(s[1], s.x); [[1, 2, 3]].totable()",
      "1 21 xerror: totable() expected array of pairs [[key, value], ...], size of the each pair array must be "
      "exactly 2 elements"},
    {"totable null", "let t = [null, 1].totable(); print(t.len(), t[null]); print([[null, 2]].totable()[null])",
      "2 null2"},
    {"totable table element", "[{}].totable()",
      "error: totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", ...]"},
    {"frozen", "let f = freeze([1, 2]); print(f.filter(@(v) v > 1).is_frozen()); f.apply(@(v) v)",
      "falseerror: Cannot modify immutable object"},
    {"frozen each", "let f = freeze([{}]); f.each(@(v) v.rawset(\"a\", 1))", "error: Cannot modify immutable object"},
    {"swap", "let a = [1, 2, 3]; a.swap(-1, 0); print(a[0], a[2]); a.swap(0, 3)", "3 1error: index out of range"},
    {"search", "let a = [1, 2, 3]; print(a.indexof(2), a.indexof(9), a.contains(3.0), a.top())", "1 null true 3"},
    {"extend pop", "let a = [1]; a.extend([2], [3]); print(a.len(), a.pop(), a.len()); [].top()",
      "3 3 2error: top() on a empty array"},
  };
  run_cases(cases, std::size(cases));
}

// The handler has to run while the failing callback's frames are still on the stack, and must not
// run again as the error passes out through the native method.
TEST(BaseLibScript, AnUncaughtCallbackErrorIsReportedOnceWithEveryFrame)
{
  // `bad` fails on line 1; `outer` calls the method on line 2 (a callback
  // in between adds its own frame there); the main function calls `outer`
  // on line 3.
  static const struct
  {
    const char *call;
    // The frames the handler should list, innermost first.
    const char *frames;
  } cases[] = {
    {"[1].map(bad)", "bad:1 outer:2 __main__:3"},
    {"[1].filter(bad)", "bad:1 outer:2 __main__:3"},
    {"[1, 2].reduce(bad)", "bad:1 outer:2 __main__:3"},
    {"[1].each(bad)", "bad:1 outer:2 __main__:3"},
    {"[1].findvalue(bad)", "bad:1 outer:2 __main__:3"},
    {"[1].apply(bad)", "bad:1 outer:2 __main__:3"},
    {"{a = 1}.map(bad)", "bad:1 outer:2 __main__:3"},
    {"{a = 1}.each(bad)", "bad:1 outer:2 __main__:3"},
    {"[1, 2].sort(bad)", "bad:1 outer:2 __main__:3"},
    {"[1, 2].sortby(bad)", "bad:1 outer:2 __main__:3"},
    {"[[1, 2]].map(@(a) a.sortby(bad))", "bad:1 (test.nut:2):2 outer:2 __main__:3"},
    {"bad.call(null)", "bad:1 outer:2 __main__:3"},
  };
  for (const auto &c : cases)
  {
    // The newlines fix the line numbers: `bad` on 1, `outer` on 2, the call of `outer` on 3. `bad`
    // takes any number of arguments, so it suits map, reduce and sort alike.
    std::string src =
      std::string("function bad(...) { throw \"e\" }\nfunction outer() { return ") + c.call + " }\nouter()";
    // Comparing the whole output also proves the count, as a second report would add a second
    // bracketed part. The closing "error: e" comes from run after the call has failed.
    EXPECT_EQ(run(src.c_str(), UNCAUGHT_REPORTS), std::string("[report e at ") + c.frames + "]error: e") << c.call;
  }
  // Caught, around the method or inside the callback, it is not reported.
  EXPECT_EQ(run("try { [1].map(@(v) v.x) } catch (e) { print(\"caught\") }", UNCAUGHT_REPORTS), "caught");
  // Here v is the integer 1, so reading v.x throws inside the callback and is caught there.
  EXPECT_EQ(run("[1].each(function(v) { try { v.x } catch (e) { print(\"inner\") } })", UNCAUGHT_REPORTS), "inner");
  // Reporting every error, the one caught in the callback is reported there,
  // and the same value thrown again after the method is reported again.
  EXPECT_EQ(run("function cb(v) { try { throw \"e\" } catch (x) {} }\n[1].each(cb)\nthrow \"e\"", ALL_REPORTS),
    "[report e at cb:1 __main__:2][report e at __main__:3]error: e");
  // An error that leaves the callback and is caught around the method is reported once, where it
  // was thrown, and not again on its way through each.
  EXPECT_EQ(run("function bad(v) { throw \"e\" }\ntry { [1].each(bad) } catch (x) {}", ALL_REPORTS),
    "[report e at bad:1 __main__:2]");
}

// The conversions differ in strictness: tointeger reads the leading number and ignores what
// follows, so "12abc" gives 12, while tofloat refuses trailing text and a leading plus. String
// slice clamps its bounds, but toupper throws on a range beyond the end. The splitters differ as
// well: split with a separator keeps empty parts, so "" gives one, and split without arguments
// drops them, so blanks give none.
TEST(BaseLibScript, StringAndNumberMethods)
{
  // "1e3" is 1000 in base 10 but 1 * 256 + 14 * 16 + 3 = 483 in base 16. tochar keeps the low
  // byte, so 321 - 256 = 65 gives "A" again. replace goes from left to right and does not search
  // its own result: "aaa" with "aa" to "b" gives "ba". subst leaves a placeholder without a value
  // as it stands. split_by_chars gives no part for a trailing separator but one for a leading one,
  // so "a,,b," has 3 parts and ",a" has 2.
  static const Case cases[] = {
    {"tointeger", "print(\"12abc\".tointeger(), \" 7\".tointeger(), \"1.9\".tointeger(), \"-1.9\".tointeger(), "
                  "\"1e3\".tointeger(), \"1e3\".tointeger(16), \"ff\".tointeger(16), \"0x1F\".tointeger(16))",
      "12 7 1 -1 1000 483 255 31"},
    {"tointeger fails", "(@(s) s.tointeger())(\"abc\")", "error: cannot convert the string to integer"},
    {"tofloat", "print(\"1.5\".tofloat(), \"-inf\".tofloat(), \"NaN\".tofloat() != \"NaN\".tofloat(), "
                "\"1e999\".tofloat())",
      "1.5 -inf true inf"},
    {"tofloat trailing", "(@(s) s.tofloat())(\"1.5x\")", "error: cannot convert the string to float"},
    {"tofloat plus", "(@(s) s.tofloat())(\"+1\")", "error: cannot convert the string to float"},
    {"tochar", "print((65).tochar(), (321).tochar())", "A A"},
    {"slice", "let s = \"hello\"; print(s.slice(1), s.slice(-3), s.slice(1, -1), s.slice(4, 2).len(), s.slice(-10, 10))",
      "ello llo ell 0 hello"},
    {"case", "print(\"hello\".toupper(1, 3), \"ABC\".tolower()); (@(s) s.toupper(3, 1))(\"hello\")", "hELlo abcerror: wrong indexes"},
    {"case range", "(@(s) s.toupper(0, 9))(\"hello\")", "error: slice out of range"},
    {"indexof", "let s = \"abcabc\"; print(s.indexof(\"c\"), s.indexof(\"c\", 3), s.indexof(\"c\", 6)); s.indexof(\"\")",
      "2 5 nullerror: empty substring"},
    {"subst", "print(\"{0}-{1}\".subst(\"a\", 5), \"{name}!\".subst({name = \"x\"}), \"{2}\".subst(1), "
              "\"{{0}}\".subst(\"a\"), \"{}\".subst(1))",
      "a-5 x! {2} {a} {}"},
    {"replace", "print(\"aaa\".replace(\"aa\", \"b\"), \"aaa\".replace(\"a\", \"aa\"))", "ba aaaaaa"},
    {"join", "let a = [1, null, \"\", \"x\"]; print(\",\".join(a), \",\".join(a, true), \"-\".join([1, 2, 3], @(v) v != 2))",
      "1,null,,x 1,x 1-3"},
    {"split", "let p = \"a,,b\".split(\",\"); print(p.len(), p[1].len(), \"\".split(\",\").len(), "
              "\"  a  b \".split().len(), \"   \".split().len())",
      "3 0 1 2 0"},
    {"split_by_chars", "let a = \"a,,b,\".split_by_chars(\",\"); let b = \"a,,b,\".split_by_chars(\",\", true); "
                       "print(a.len(), a[1].len(), b.len(), \",a\".split_by_chars(\",\").len(), "
                       "\"a;b,c\".split_by_chars(\",;\").len()); \"a\".split_by_chars(\"\")",
      "3 0 2 2 3error: empty separators string"},
    {"escape", "print(\"a\\tb\\\"\".escape(), \"\\x01\".escape(), \"\\xE9\".escape(), \"plain\".escape())",
      "a\\tb\\\" \\x01 \\xe9 plain"},
    {"strip", "print(\"[\" + \" a \".strip() + \"|\" + \" a \".lstrip() + \"|\" + \" a \".rstrip() + \"]\")", "[a|a | a]"},
    {"hash", "print(\"abc\".hash() == \"abc\".hash(), \"abc\".hash() >= 0)", "true true"},
    {"constructors", "let {Integer, Bool, Float, Function} = types; print(Integer(), Integer(2.9), Integer(true), Integer(\"12\"), "
                     "Bool(0.0), Float(\"3\")); Function()",
      "0 2 1 12 false 3error: built-in type 'function' has no constructor"},
    {"Integer of array", "types.Integer([])", "error: cannot convert to Integer"},
    {"classof", "class C {}; let c = C(); let {classof, Table, Integer} = types; "
                "print(classof(5) == Integer, classof({}) == Table, classof(c) == C)",
      "true true true"},
  };
  run_cases(cases, std::size(cases));
}
// The ways of calling differ in where `this` comes from: call takes it as the first argument,
// acall as the first array element. An empty array therefore lacks even `this`, and the message
// counts 0 passed of 2 required for a function with one parameter. getfuncinfos counts `this`
// among the parameters too, but getarity does not.
TEST(BaseLibScript, FunctionClassAndThreadMethods)
{
  // In the case of a call over a suspension, call(1) suspends and prints 1. call(-2) then runs the
  // function anew on the suspended thread and returns 2, and the thread remains suspended. call(3)
  // tries to suspend from that nested position and throws. wakeupthrow with false as its second
  // argument gives null for an error the thread leaves uncaught, where the default passes it on to
  // the caller.
  static const Case cases[] = {
    {"call env", "let env = {x = 4}; function f(a) { return this.x + a }; print(f.call(env, 1), f.acall([env, 2]))",
      "5 6"},
    {"pcall error", "function f() { throw \"boom\" }; try { f.pcall(null) } catch (e) { print(e) }", "boom"},
    {"acall empty array", "function f(a) { return a }; f.acall([])",
      "error: wrong number of parameters passed to 'f' test.nut:1 (0 passed, 2 required)"},
    {"pacall empty array", "try { print.pacall([]) } catch (e) { print(e) }",
      "wrong number of parameters passed to native closure 'print' (0 passed, at least 1 required)"},
    {"call generator", "function g() { yield 1 }; print(type(g.call(null)))", "generator"},
    {"call class", "class C { v = 1 }; print(C.call(null).v, type(C.instance()))", "1 instance"},
    {"getarity", "function f(a, b = 1) {}; function g(a, ...) {}; let r = f.getarity(); let q = g.getarity(); "
                 "print(r.num_params, r.num_required, r.varargs, q.num_params, q.num_required, q.varargs)",
      "2 1 false 1 1 true"},
    {"getarity native", "let r = print.getarity(); print(r.num_params, r.varargs)", "0 true"},
    {"getfuncinfos native", "let i = print.getfuncinfos(); print(i.native, i.src, i.parameters[0])",
      "true null this"},
    {"getfuncinfos script", "function f(a) {}; let i = f.getfuncinfos(); print(i.native, i.src, i.line, "
                            "i.parameters.len(), i.required_params)",
      "false test.nut 1 2 2"},
    {"getfreevar", "local x = 7; let f = @() x; let fv = f.getfreevar(0); print(fv.name, fv.value); f.getfreevar(5)",
      "x 7error: Invalid free variable index"},
    {"getmetamethod", "class C {}; print(C.getmetamethod(\"_add\")); C.getmetamethod(\"add\")",
      "nullerror: Unknown metamethod"},
    {"wakeupthrow", "let t = newthread(function() { suspend(1); return 2 }); t.call(); "
                    "print(t.wakeupthrow(\"e\", false)); let u = newthread(function() { suspend(1) }); u.call(); "
                    "u.wakeupthrow(\"thrown\")",
      "nullerror: thrown"},
    {"thread stack", "let t = newthread(function worker() { local x = 3; suspend(x) }); t.call(); "
                     "let i = t.getstackinfos(0); print(i.func, i.src, i.line, i.locals.x, t.getstackinfos(9))",
      "worker test.nut 1 3 null"},
    {"thread call over suspension", "let t = newthread(@(n) n > 0 ? suspend(n) : -n); print(t.call(1)); "
                                    "print(t.call(-2), t.getstatus()); t.call(3)",
      "12 suspendederror: cannot suspend through native calls/metamethods"},
    {"weakref", "let {WeakRef} = types; print(WeakRef(5)); let t = {}; print(t.weakref().ref() == t)", "5true"},
  };
  run_cases(cases, std::size(cases));
}
// A native closure's free variables have no names; getfreevar calls each
// one "@NATIVE", as the API's free-variable lookup does.
TEST(BaseLibScript, GetfreevarOfANativeNamesItsValuesAlike)
{
  // The lambda captures nothing, so it converts to the plain function pointer that run takes.
  auto bind = [](HSQUIRRELVM v) {
    sq_pushstring(v, "nf", -1);
    sq_pushinteger(v, 11);
    // Takes the 11 off the stack as the closure's one free variable, which leaves the key and the
    // closure for the slot call.
    sq_newclosure(v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 1);
    sq_newslot(v, -3, SQFalse);
  };
  // With one free variable, index 0 is valid and index 1 is the first one refused.
  EXPECT_EQ(run("let fv = nf.getfreevar(0); print(fv.name, fv.value); nf.getfreevar(1)", NO_REPORTS, bind),
    "@NATIVE 11error: Invalid free variable index");
}

// User pointers have no type class: classof gives null, and a debug build
// reports the request through the assertion hook first.
TEST(BaseLibScript, ClassofOfAUserPointerIsNull)
{
  // Declared ahead of the run, because a debug build makes its report while the script executes.
  AssertRecorder recorder;
  auto bind = [](HSQUIRRELVM v) {
    sq_pushstring(v, "up", -1);
    // Any address would do, as the script just asks for the class of the value.
    sq_pushuserpointer(v, &g_out);
    sq_newslot(v, -3, SQFalse);
  };
  EXPECT_EQ(run("print(types.classof(up))", NO_REPORTS, bind), "null");
#ifdef NDEBUG
  // With NDEBUG assertions are compiled out, so the null result has to come without a report.
  EXPECT_TRUE(AssertRecorder::reports.empty());
#else
  // A fatal check, since the next line reads element 0 and must not do so on an empty list.
  ASSERT_EQ(AssertRecorder::reports.size(), 1u);
  EXPECT_EQ(AssertRecorder::reports[0], "base_classof: false");
#endif
}
} // namespace
