// Scripts compiled by the code generator and run by the interpreter: what
// they print, or the error that ends them.
#include "codegen_fixture.h"

#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

namespace
{

// The output of the script being run; natives have no context of their own.
std::string *g_output = nullptr;

SQInteger script_print(HSQUIRRELVM v)
{
  for (SQInteger i = 1; i < v->_top - v->_stackbase; i++)
  {
    SQObjectPtr text;
    if (!v->ToString(v->_stack[v->_stackbase + i], text))
      return -1;
    if (i > 1)
      *g_output += ' ';
    *g_output += _stringval(text);
  }
  return 0;
}

SQInteger script_println(HSQUIRRELVM v)
{
  SQInteger r = script_print(v);
  *g_output += '\n';
  return r;
}

class ScriptRunTest : public CodegenTest
{
protected:
  ScriptRunTest()
  {
    SQTable *t = SQTable::Create(ss, 0);
    bindings = SQObjectPtr(t);
    bind(t, "print", script_print);
    bind(t, "println", script_println);
    g_output = &output;
  }
  ~ScriptRunTest() override { g_output = nullptr; }

  std::string output;

  void bind(SQTable *t, const char *name, SQFUNCTION fn)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, fn, 0);
    nc->_name = str(name);
    t->NewSlot(str(name), SQObjectPtr(nc));
  }

  // What the script prints; an error that ends it adds "error: MESSAGE".
  // The main function is called with args after its receiver.
  std::string run(const char *src, std::initializer_list<SQObjectPtr> args = {})
  {
    output.clear();
    SQObjectPtr proto;
    std::string listing = compileText(src, &proto);
    if (sq_type(proto) == OT_NULL)
      return listing;
    SQObjectPtr closure(SQClosure::Create(ss, _funcproto(proto)));
    SQInteger top = vm->_top;
    vm->Push(vm->_root_table);
    for (const SQObjectPtr &a : args)
      vm->Push(a);
    SQObjectPtr result;
    bool ok = vm->Call(closure, 1 + SQInteger(args.size()), top, result, SQFalse);
    vm->Pop(1 + SQInteger(args.size()));
    if (!ok)
    {
      SQObjectPtr text;
      vm->ToString(vm->_last_error, text);
      output += "error: ";
      output += sq_type(text) == OT_STRING ? _stringval(text) : "?";
    }
    return output;
  }
};

struct RunCase
{
  const char *source;
  const char *output;
};

TEST_F(ScriptRunTest, StatementsRunAsWritten)
{
  const RunCase cases[] = {
    {"local s = 0\nfor (local i = 1; i <= 10; i++) s += i\nprintln(s)", "55\n"},
    {"local s = 0\nlocal i = 0\nwhile (true) {\n  i++\n  if (i % 2 == 0) continue\n  if (i > 9) break\n  s += i\n}\n"
     "println(s, i)",
      "25 11\n"},
    {"local i = 0\ndo\n  i += 3\nwhile (i < 10)\nprintln(i)", "12\n"},
    {"local t = {a = 1}\nlocal n = 0\nforeach (k, v in t) { println(k, v); n++ }\nforeach (i, v in [5, 6]) print(i, v, \"\")\n"
     "println(n)",
      "a 1\n0 5 1 6 1\n"},
    {"#allow-switch-statement\nfunction f(x) {\n  local r = \"\"\n  switch (x) {\n    case 1: r += \"one \"\n"
     "    case 2: r += \"two\"; break\n    default: r = \"other\"\n  }\n  return r\n}\nprintln(f(1), f(2), f(3))",
      "one two two other\n"},
    {"function f(x) {\n  try {\n    if (x) throw \"boom\"\n    return \"fine\"\n  } catch (e) {\n    return \"caught \" + e\n  }\n}\n"
     "println(f(false), f(true))",
      "fine caught boom\n"},
    // break and return leave every trap they cross.
    {"local n = 0\nwhile (true) {\n  try {\n    try { n++; break } catch (a) {}\n  } catch (b) {}\n}\n"
     "function g() { try { try { return 1 } catch (x) {} } catch (y) {} }\nprintln(n, g())\nthrow \"after\"",
      "1 1\nerror: after"},
    {"class E {}\nclass F (E) {}\nfunction f(v) { try { throw v } catch (F e) { return \"F\" } catch (E e) { return \"E\" }"
     " catch (e) { return e } }\nprintln(f(F()), f(E()), f(3))",
      "F E 3\n"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

// Each body between backquotes is compiled once bare and once in braces:
// both compile to the same code, as a body is a scope of its own either way,
// and print the same.
TEST_F(ScriptRunTest, BracelessBodiesRunAsBracedOnes)
{
  const RunCase cases[] = {
    {"local s = 0\nforeach (n in [1, 2, 3]) if (n > 1) `s += n;~ else `s -= n~\nprintln(s)", "4\n"},
    {"foreach (n in [0, 1, 2]) if (n == 0) `println(\"zero\");~ else `if (n == 1) println(\"one\"); else println(n)~",
      "zero\none\n2\n"},
    {"if (false) `;~ else `println(\"else\")~", "else\n"},
    {"local i = 0\nwhile (i < 3) `i++~\nprintln(i)", "3\n"},
    {"local i = 0\ndo `i += 2;~ while (i < 5)\nprintln(i)", "6\n"},
    {"local s = \"\"\nfor (local i = 0; i < 3; i++) `s += i~\nprintln(s)", "012\n"},
    {"local s = 0\nforeach (v in [4, 5]) `s += v~\nprintln(s)", "9\n"},
    {"foreach ({a} in [{a = 1}, {a = 2}]) `println(a)~", "1\n2\n"},
    {"local s = 0\nif (s == 0) `for (local i = 0; i < 3; i++) `s += i~~\nprintln(s)", "3\n"},
    {"foreach (v in [1, 2, 3, 4]) {\n  if (v == 2) `continue~\n  if (v == 4) `break~\n  println(v)\n}", "1\n3\n"},
    {"function f(x) { if (x) `return \"yes\"~\n return \"no\" }\nprintln(f(true), f(false))", "yes no\n"},
    {"try { if (true) `throw \"boom\"~ } catch (e) println(e)", "boom\n"},
    {"if (true) `try throw 1 catch (e) println(\"caught\", e)~", "caught 1\n"},
    {"foreach (v in [1, 2]) `if (local d = v * 2; d > 2) println(d)~", "4\n"},
    // declarations: each one lives in the body's scope, so the same name may
    // be declared after it
    {"foreach (v in [1, 2]) `local w = println(v)~\nlocal w = 3\nprintln(w)", "1\n2\n3\n"},
    {"local fs = [null, null]\nfunction put(i, f) { fs[i] = f }\nforeach (i, v in [1, 2]) `let w = put(i, @() v * 10)~\n"
     "println(fs[0](), fs[1]())",
      "10 20\n"},
    {"local g = \"outer\"\nif (true) `function h() { return g }~\nlocal h = 1\nprintln(g, h)", "outer 1\n"},
    {"if (true) `let {a, b} = {a = 1, b = 2}~\nlocal a = 5\nprintln(a)", "5\n"},
    {"if (false) `local x = 1;~ else `local y = println(\"else\")~", "else\n"},
  };
  for (const RunCase &c : cases)
  {
    std::string bare, braced;
    for (const char *p = c.source; *p; p++)
    {
      if (*p == '`')
        braced += "{ ";
      else if (*p == '~')
        braced += " }";
      else
      {
        bare += *p;
        braced += *p;
      }
    }
    EXPECT_EQ(compileText(bare.c_str()), compileText(braced.c_str())) << bare << "\n" << braced;
    EXPECT_EQ(run(bare.c_str()), c.output) << bare;
    EXPECT_EQ(run(braced.c_str()), c.output) << braced;
  }
}

TEST_F(ScriptRunTest, ValuesOperatorsAndCalls)
{
  const RunCase cases[] = {
    {"local a = 7, b = 2\nprintln(a + b, a - b, a * b, a / b, a % b, a - 1, a + 1, -a, a <=> b, a < b, a >= b)",
      "9 5 14 3 1 6 8 -7 1 false true\n"},
    {"local x = null\nprintln(x ?? \"d\", x || 4, 3 && 5, !x, 6 & 3, 6 | 3, 6 ^ 3, 1 << 4, -16 >> 2, ~0)",
      "d 4 5 true 2 7 5 16 -4 -1\n"},
    {"local t = {x = 1}\nt.x += 2\nt.y <- 5\nt[\"z\"] <- t.x * t.y\nt.x++\n++t.y\nprintln(t.x, t.y, t.z, \"y\" in t, t?.w)",
      "4 6 15 true null\n"},
    {"local a = [1, 2]\nlocal b = [0, ...a, 3]\nprintln(b[1], b[3], typeof b, typeof 1.5)", "1 3 array float\n"},
    {"local function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\nprintln(fib(20))", "6765\n"},
    {"function f(a, b = 10) { return a + b }\nfunction g(...) { return vargv }\nprintln(f(1), f(1, 2), g(1, 2)[1])",
      "11 3 2\n"},
    {"let {a, b = 2} = {a = 1}\nlet [x, y] = [3, 4]\nprintln(a, b, x, y)", "1 2 3 4\n"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

// The host passes the script's arguments as they come (strings from a
// command line): vargv being an array does not constrain its elements.
TEST_F(ScriptRunTest, MainReceivesArgumentsOfAnyTypeInVargv)
{
  EXPECT_EQ(run("println(vargv[0], vargv[1], vargv[2], typeof vargv)", {str("12"), SQObjectPtr(SQInteger(5)), SQObjectPtr()}),
    "12 5 null array\n");
  EXPECT_EQ(run("function f(...: int) { return vargv[0] }\nprintln(f(\"x\"))"),
    "error: parameter 1 of 'f' has an invalid type 'string' ; expected: 'integer'");
}

// Instance fields are read, written and updated in place; an update
// computes what the general member operation computes, a type change and a
// wrap included, and anything else still takes the general way.
TEST_F(ScriptRunTest, InstanceFieldsUpdateInPlace)
{
  const RunCase cases[] = {
    {"class P { x = 1 }\nlocal p = P()\np.x += 2\np.x -= 5\np.x *= 3\nprintln(p.x)", "-6\n"},
    {"class P { x = 1; f = 1.5 }\nlocal p = P()\np.f += 1\np.x += 0.5\np.f *= p.f\nprintln(p.f, p.x, typeof p.x)",
      "6.25 1.5 float\n"},
    {"class P { x = 9223372036854775807 }\nlocal p = P()\np.x += 1\nprintln(p.x)", "-9223372036854775808\n"},
    {"class P { s = \"a\" }\nlocal p = P()\np.s += \"b\"\np.s += 1\nprintln(p.s)", "ab1\n"},
    {"class P { x = null }\nlocal p = P()\np.x += 1", "error: arith op + between 'null' and 'integer'"},
    {"class P { x = 2; function m() { return 1 } }\nlocal p = P()\nlocal y = 3\ny = p.x\np.x = p\nprintln(y, p.x == p, p.m())",
      "2 true 1\n"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

// Array elements at integer indexes in range are read and written directly;
// the other indexes keep the general rules and errors.
TEST_F(ScriptRunTest, ArrayElementsByIndex)
{
  const RunCase cases[] = {
    {"local a = [1, 2, 3]\nlocal i = 1\na[i] = a[i] + 10\nlocal f = 2.0\nprintln(a[i], a[i - 1], a[f], a?[i + 5])",
      "12 1 3 null\n"},
    {"local a = [1, 2, 3]\nprintln(a[0], a[2], a?[7], a?[-1])", "1 3 null null\n"},
    {"local a = [1]\nprintln(a[1])", "error: the index '1' (type='integer') does not exist"},
    {"local a = [1]\nlocal i = 1\nprintln(a[i])", "error: the index '1' (type='integer') does not exist"},
    {"local a = [1]\nlocal i = -1\nprintln(a[i])", "error: the index '-1' (type='integer') does not exist"},
    {"local a = [1]\nlocal i = 1\na[i] = 2", "error: the index '1' (type='integer') does not exist"},
    {"local a = [1]\nlocal i = -1\na[i] = 2", "error: the index '-1' (type='integer') does not exist"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

// The integer remainder's own path: signs follow the dividend, the minimum
// by -1 gives 0, and a zero divisor still raises.
TEST_F(ScriptRunTest, IntegerRemainder)
{
  const RunCase cases[] = {
    {"local a = -7, b = 3, c = 7, d = -3, m = -9223372036854775807 - 1, e = -1, f = 7.5\n"
     "println(a % b, c % d, m % e, c % e, f % b)",
      "-1 1 0 0 1.5\n"},
    {"local a = 7, z = 0\nprintln(a % z)", "error: integer modulo by zero"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

TEST_F(ScriptRunTest, ClosuresClassesAndGenerators)
{
  const RunCase cases[] = {
    // Each closure made in a loop body keeps its own variable.
    {"local fs = [null, null, null]\nfor (local i = 0; i < 3; i++) {\n  local j = i\n  fs[i] = function() { return j }\n}\n"
     "println(fs[0](), fs[1](), fs[2]())",
      "0 1 2\n"},
    {"local c = 0\nlocal inc = function() { c++; return c }\ninc()\ninc()\nprintln(c, inc())", "2 3\n"},
    {"class A {\n  x = 1\n  constructor(v) { this.x = v }\n  function get() { return this.x }\n  static k = 9\n}\n"
     "class B (A) { function get() { return this.x * 10 } }\nprintln(A(2).get(), B(3).get(), A.k, B(1) instanceof A)",
      "2 30 9 true\n"},
    {"function gen(n) { for (local i = 0; i < n; i++) yield i * i }\nlocal s = 0\nforeach (v in gen(4)) s += v\n"
     "local g = gen(2)\nprintln(s, resume g, resume g)",
      "14 0 1\n"},
    {"local t = {A = class { v = 1 }}\nlocal B = class (t.A) { w = 2 }\nprintln(B() instanceof t.A, B().v, B().w)",
      "true 1 2\n"},
    // A let binding is captured by value, a local by reference.
    {"local l = 1\nlet k = l\nlocal f = @() l\nlocal g = @() k\nl = 5\nprintln(f(), g())", "5 1\n"},
    {"#allow-compiler-internals\nlocal v = $${\n  for (local i = 0; i < 5; i++)\n    if (i == 3)\n      return i\n"
     "  return 99\n}\nprintln(v)",
      "3\n"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

// A called closure stays alive while it runs even when the call drops its
// last other holder: a table field, its own variable through an outer, or
// the frame itself by a tail call.
TEST_F(ScriptRunTest, CalleeOutlivesItsHolders)
{
  const RunCase cases[] = {
    {"local t = {}\nt.f <- function(n) { t.f = null; local s = \"x\"\n  for (local i = 0; i < n; i++) s += i\n  return s }\n"
     "println(t.f(3), t.f)",
      "x012 null\n"},
    {"local f = null\nf = function(n) { f = null; local s = \"y\"\n  for (local i = 0; i < n; i++) s += i\n  return s }\n"
     "println(f(2), f)",
      "y01 null\n"},
    {"local t = {}\nlocal function g(n) { return n < 1 ? \"z\" : g(n - 1) + n }\n"
     "t.f <- function(n) { t.f = null; return g(n) }\n"
     "println(t.f(3), t.f)",
      "z123 null\n"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

// unreachable(tag): how many of the objects only cycles keep alive are
// tables whose "cycle" field is the tag. The harness's own values, held
// from native code, are among the others, and each case tags its cycles:
// finding them does not free them.
SQInteger count_unreachable(HSQUIRRELVM v)
{
  if (sq_resurrectunreachable(v) < 0)
    return -1;
  HSQOBJECT tag;
  sq_getstackobj(v, 2, &tag);
  SQInteger n = 0;
  for (SQInteger i = 0; sq_gettype(v, -1) == OT_ARRAY && i < sq_getsize(v, -1); i++)
  {
    sq_pushinteger(v, i);
    sq_rawget(v, -2);
    sq_pushstring(v, "cycle", -1);
    if (sq_gettype(v, -2) == OT_TABLE && sq_rawget(v, -2) >= 0)
    {
      HSQOBJECT field;
      sq_getstackobj(v, -1, &field);
      n += sq_obj_is_equal(v, &field, &tag) ? 1 : 0;
    }
    sq_settop(v, 3);
  }
  sq_pushinteger(v, n);
  return 1;
}

// The collector sees what the frames still hold, not the dead temporaries
// a finished expression leaves in registers above the running call: the
// receiver of `make(tag).f()` stays in its register after the call.
TEST_F(ScriptRunTest, CollectorIgnoresDeadRegistersAboveTheCall)
{
  bind(_table(bindings), "unreachable", count_unreachable);
  const char *make = "function make(tag) { let a = {cycle = tag, f = @() 1}; let b = {cycle = tag, a}; a.b <- b; "
                     "return a }\n";
  const RunCase cases[] = {
    {"println(1, 2, make(\"dead\").f())\nprintln(unreachable(\"dead\"))", "1 2 1\n2\n"},
    {"let kept = make(\"kept\")\nprintln(1, 2, make(\"left\").f())\n"
     "println(unreachable(\"left\"), unreachable(\"kept\"), kept.f())",
      "1 2 1\n2 0 1\n"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run((std::string(make) + c.source).c_str()), c.output) << c.source;
}

TEST_F(ScriptRunTest, ConstantsAndEnumsFoldToWhatTheProgramComputes)
{
  const RunCase cases[] = {
    // Explicit values do not move the enum counter.
    {"const A = 6 * 7\nenum E { X, Y = 10, Z }\nconst T = {k = \"v\"}\nprintln(A, E.X, E.Y, E.Z, T.k)", "42 0 10 1 v\n"},
    // Folded and computed at run time, the same expressions give the same values.
    {"local one = 1, half = 0.5, big = 16777217\n"
     "println(16777217 + 0.5 == big + half, 7 / 2 == 7 / (one * 2), 1 << 62 == one << 62, -5 % 3 == -5 % (one * 3))",
      "true true true true\n"},
    {"const function [pure] sq(x) { return x * x }\nconst N = sq(9)\nprintln(N, sq(3))", "81 9\n"},
    {"{\n  const L = 1\n  println(L)\n}\nconst L = 2\nprintln(L)", "1\n2\n"},
    {"enum E { A }\nE.A = 2", "error: trying to modify immutable 'table'"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

TEST_F(ScriptRunTest, DeclaredTypesAreCheckedWhenTheValueIsUnknown)
{
  const RunCase cases[] = {
    {"local function f(v) { return v }\nlocal a: int = f(1)\nprintln(a)\nlocal b: int = f(\"s\")",
      "1\nerror: type 'string' differs from the declared type 'int'"},
    {"function g(): string { local t = {v = 5}\n return t.v }\ng()",
      "error: type 'integer' differs from the declared type 'string'"},
  };
  for (const RunCase &c : cases)
    EXPECT_EQ(run(c.source), c.output) << c.source;
}

} // namespace
