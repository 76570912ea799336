// The code generator: source → instruction listings of its shapes and fast
// forms, and the exact texts of its compile errors.
#include "codegen_fixture.h"

#include <sqnativeclosure.h>
#include <sqtable.h>

#include <algorithm>

namespace
{

// One row of a table-driven test. The compile helper returns the listing on success and the host's
// error text on failure, so a single expected string serves both outcomes; the "ERROR:" at its
// head tells a failing row from a listing.
struct ListingCase
{
  // A directive such as `#disable-optimizer` is written at the head of the script itself, so a row
  // carries its own compiler settings.
  const char *source;
  const char *listing; // or the error text
};

// The compile function arrives as a member pointer because compileText is protected: a free
// function cannot name it, while a class derived from CodegenTest can, through its own name. The
// pointer still has the base class type, which is why it is called on a CodegenTest.
void expectListings(CodegenTest *t, std::string (CodegenTest::*compile)(const char *, SQObjectPtr *),
  const ListingCase *cases, size_t n)
{
  // EXPECT, not ASSERT, lets the remaining rows run after a mismatch, and the printed source tells
  // which row failed. The nullptr is written out because a default argument does not reach a call
  // through a member pointer. The rows of one table share the fixture's state and run in order, so
  // a row with a `#default:` directive would change those after it.
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ((t->*compile)(cases[i].source, nullptr), cases[i].listing) << cases[i].source;
}

// gtest builds a new fixture object for every test, so bindings and default directives set by one
// test do not reach the next. Within one test they stay.
class CodegenListing : public CodegenTest
{
protected:
  // The member pointer has to be formed as `&CodegenListing::`: C++ refuses a protected member of
  // the base named through the base class itself.
  void check(const ListingCase *cases, size_t n) { expectListings(this, &CodegenListing::compileText, cases, n); }
};

// The first local sits in slot 2, because the main function's `this` and `vargv` take slots 0 and
// 1. Only `x.foo` gets the cached form, which fills two positions, so the listing goes from 1 to
// 3. `len` is a table method in the fixture, so `x.len` is read with D=1 and uncached; `?.` gives
// D=2. The bracket read `x["k"]` stays uncached as well, though its D is 0.
TEST_F(CodegenListing, MemberReadsUseTheCachedFormUnlessAFlagIsNeeded)
{
  const ListingCase cases[] = {
    {"local x = {}\nlocal a = x.foo\nlocal b = x.len\nlocal c = x?.foo\nlocal d = x.$len\nlocal e = x[\"k\"]\n"
     "local f = x?[\"k\"]",
      "   0 OP_NEWOBJ A=2 B=0 D=0\n"
      "   1 OP_GETK_CACHED A=3 B=\"foo\" C=2 [cache]\n"
      "   3 OP_GETK A=4 B=\"len\" C=2 D=1\n"
      "   4 OP_GETK A=5 B=\"foo\" C=2 D=2\n"
      "   5 OP_GETK A=6 B=\"len\" C=2 D=9\n"
      "   6 OP_GETK A=7 B=\"k\" C=2 D=0\n"
      "   7 OP_GETK A=8 B=\"k\" C=2 D=2\n"
      "   8 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// A call needs the callee, then `this`, then the arguments in consecutive slots, and its D counts
// `this`. For `x.foo(x, 1)` the callee is in slot 3, `this` in 4 and the arguments in 5 and 6, so
// D=3; A=255 means that the result is not kept. OP_PREPCALLK fills callee and `this` in one step.
// The `$` and `?.` forms, and `len` under `#forbid-implicit-type-methods`, load the key, move
// `this` and read the member separately.
TEST_F(CodegenListing, MethodCallForms)
{
  // In arithmetic C is the left operand and B the right one: `n * fact(n - 1)` gives OP_MUL with
  // B=3, the call's result, and C=1, the parameter n. OP_MOVE2 joins two neighbouring moves, here
  // slot 0 to 5 and slot 3 to 6. The recursive call is an ordinary OP_CALL, since its result is
  // still multiplied before the return.
  const ListingCase cases[] = {
    {"local x = {}\nx.len()\nx.$len()\nx?.len()\nx.foo(x, 1)",
      "   0 OP_NEWOBJ A=2 B=0 D=0\n"
      "   1 OP_PREPCALLK A=3 B=\"len\" C=2 D=4\n"
      "   2 OP_CALL A=255 B=3 C=4 D=1\n"
      "   3 OP_LOAD A=3 B=\"len\"\n"
      "   4 OP_MOVE A=4 B=2\n"
      "   5 OP_GET A=3 B=3 C=2 D=8\n"
      "   6 OP_CALL A=255 B=3 C=4 D=1\n"
      "   7 OP_LOAD A=3 B=\"len\"\n"
      "   8 OP_MOVE A=4 B=2\n"
      "   9 OP_GET A=3 B=3 C=2 D=3\n"
      "  10 OP_NULLCALL A=255 B=3 C=4 D=1\n"
      "  11 OP_PREPCALLK A=3 B=\"foo\" C=2 D=4\n"
      "  12 OP_MOVE A=5 B=2\n"
      "  13 OP_LOADINT A=6 B=1\n"
      "  14 OP_CALL A=255 B=3 C=4 D=3\n"
      "  15 OP_RETURN A=255 B=0\n"},
    {"#forbid-implicit-type-methods\nlocal x = {}\nx.len()",
      "   0 OP_NEWOBJ A=2 B=0 D=0\n"
      "   1 OP_LOAD A=3 B=\"len\"\n"
      "   2 OP_MOVE A=4 B=2\n"
      "   3 OP_GET A=3 B=3 C=2 D=0\n"
      "   4 OP_CALL A=255 B=3 C=4 D=1\n"
      "   5 OP_RETURN A=255 B=0\n"},
    // Locals are copied into consecutive argument slots, constants load there.
    {"local function f(p, q) { return p }\nlocal a = 1\nlocal b = 2\nf(a, b)\nf(1, 2)",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_LOADINT A=3 B=1\n"
      "   2 OP_LOADINT A=4 B=2\n"
      "   3 OP_MOVE2 A=5 B=0 C=6 D=3\n"
      "   4 OP_MOVE A=7 B=4\n"
      "   5 OP_CALL A=255 B=2 C=5 D=3\n"
      "   6 OP_MOVE A=5 B=0\n"
      "   7 OP_LOADINT A=6 B=1\n"
      "   8 OP_LOADINT A=7 B=2\n"
      "   9 OP_CALL A=255 B=2 C=5 D=3\n"
      "  10 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_RETURN A=1 B=1\n"
      "     1 OP_RETURN A=255 B=0\n"},
    // A returned call is a tail call in a nested function; its own name is the callee.
    {"function g(f) { return f(1, 2) }\nlocal function fact(n) { return n <= 1 ? 1 : n * fact(n - 1) }",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_CLOSURE A=3 B=1\n"
      "   2 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_MOVE A=2 B=0\n"
      "     1 OP_LOADINT A=3 B=1\n"
      "     2 OP_LOADINT A=4 B=2\n"
      "     3 OP_TAILCALL A=2 B=1 C=2 D=3\n"
      "     4 OP_RETURN A=1 B=2\n"
      "     5 OP_RETURN A=255 B=0\n"
      "function 1:\n"
      "     0 OP_JCMPI A=+2 (->3) B=1 C=1 D=3\n"
      "     1 OP_LOADINT A=2 B=1\n"
      "     2 OP_RETURN A=1 B=2\n"
      "     3 OP_LOADCALLEE A=3 C=4 D=0\n"
      "     4 OP_ADDI A=5 B=-1 C=1 D=1\n"
      "     5 OP_CALL A=3 B=3 C=4 D=2\n"
      "     6 OP_MUL A=2 B=3 C=1\n"
      "     7 OP_RETURN A=1 B=2\n"
      "     8 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// These rows pin where the short forms end. 2147483647 still fits OP_LOADINT, while -2147483648
// and 2147483648 go through OP_LOAD. A small literal on the right of `+` or `-` becomes OP_ADDI,
// with `x - 1` adding -1; a literal 0 after the minus, a literal in parentheses and one too big
// for the instruction take the general path through a slot.
TEST_F(CodegenListing, ConstantsAndArithmeticFastForms)
{
  const ListingCase cases[] = {
    {"local a = 2147483647\nlocal b = -2147483648\nlocal c = 2147483648\nlocal d = 1.5\nlocal e = true\n"
     "local f = null\nlocal g = \"s\"",
      "   0 OP_LOADINT A=2 B=2147483647\n"
      "   1 OP_LOAD A=3 B=-2147483648\n"
      "   2 OP_LOAD A=4 B=2147483648\n"
      "   3 OP_LOADFLOAT A=5 B=1.5\n"
      "   4 OP_LOADBOOL A=6 B=1\n"
      "   5 OP_LOADNULLS A=7 B=1\n"
      "   6 OP_LOAD A=8 B=\"s\"\n"
      "   7 OP_RETURN A=255 B=0\n"},
    {"local x = 1\nlocal a = x + 1\nlocal b = x - 1\nlocal c = x - 0\nlocal d = x - (5)\nlocal e = x + 2147483648\n"
     "local f = x * 2",
      "   0 OP_LOADINT A=2 B=1\n"
      "   1 OP_ADDI A=3 B=1 C=2 D=0\n"
      "   2 OP_ADDI A=4 B=-1 C=2 D=1\n"
      "   3 OP_LOADINT A=5 B=0\n"
      "   4 OP_SUB A=5 B=5 C=2\n"
      "   5 OP_LOADINT A=6 B=5\n"
      "   6 OP_SUB A=6 B=6 C=2\n"
      "   7 OP_LOAD A=7 B=2147483648\n"
      "   8 OP_ADD A=7 B=7 C=2\n"
      "   9 OP_LOADINT A=8 B=2\n"
      "  10 OP_MUL A=8 B=8 C=2\n"
      "  11 OP_RETURN A=255 B=0\n"},
    // Enum members and constant expressions load as literals; a table method of
    // an enum is read at run time.
    {"enum E { A, B }\nconst C = 5\nlocal x = E.B\nlocal y = E.len\nlocal v = C + 1",
      "   0 OP_LOADINT A=2 B=1\n"
      "   1 OP_LOAD A=3 B=<table>\n"
      "   2 OP_GETK A=3 B=\"len\" C=3 D=1\n"
      "   3 OP_LOADINT A=4 B=6\n"
      "   4 OP_RETURN A=255 B=0\n"},
    {"local a = ::print\nlocal b = typeof a\nlocal c = -a\nlocal d = !a\nlocal e = a ?? 5\nlocal f = a && a",
      "   0 OP_LOADROOT A=2\n"
      "   1 OP_GETK_CACHED A=2 B=\"print\" C=2 [cache]\n"
      "   3 OP_TYPEOF A=3 B=2\n"
      "   4 OP_NEG A=4 B=2\n"
      "   5 OP_NOT A=5 B=2\n"
      "   6 OP_NULLCOALESCE A=6 B=+2 (->9) C=2\n"
      "   7 OP_LOADINT A=7 B=5\n"
      "   8 OP_MOVE A=6 B=7\n"
      "   9 OP_AND A=7 B=+1 (->11) C=2\n"
      "  10 OP_MOVE A=7 B=2\n"
      "  11 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// A plain member store uses the cached form, two positions long. `t.len`, whose name is a type
// method, and `t?.x` load the key into a slot and use OP_SET instead. A compound store packs two
// slots into B: `2/5` is the table in slot 2 and the value in slot 5, with the key in C.
TEST_F(CodegenListing, StoresCompoundsAndIncrements)
{
  // `i++` as a value keeps the old number in its target slot, while `++i` changes the local first
  // and then copies it. Inside the nested function `i` is a captured variable without a slot of
  // its own, so it is fetched, changed in a temporary slot and written back with OP_SETOUTER. A
  // table literal and `<-` create their members with the same instruction.
  const ListingCase cases[] = {
    {"local t = {}\nlocal k = \"k\"\nt.x = 1\nt.len = 1\nt?.x = 1\nt[k] = 1\nt.x += 1\nt[k] += 1\nt.x++\n--t[k]",
      "   0 OP_NEWOBJ A=2 B=0 D=0\n"
      "   1 OP_LOAD A=3 B=\"k\"\n"
      "   2 OP_LOADINT A=4 B=1\n"
      "   3 OP_SETK_CACHED A=4 B=\"x\" C=2 D=4 [cache]\n"
      "   5 OP_LOAD A=4 B=\"len\"\n"
      "   6 OP_LOADINT A=5 B=1\n"
      "   7 OP_SET A=255 B=4 C=2 D=5\n"
      "   8 OP_LOAD A=4 B=\"x\"\n"
      "   9 OP_LOADINT A=5 B=1\n"
      "  10 OP_SET A=255 B=4 C=2 D=5\n"
      "  11 OP_LOADINT A=4 B=1\n"
      "  12 OP_SET A=255 B=3 C=2 D=4\n"
      "  13 OP_LOADINT A=5 B=1\n"
      "  14 OP_COMPARITHK A=4 B=2/5 C=\"x\" D=+\n"
      "  15 OP_LOADINT A=4 B=1\n"
      "  16 OP_COMPARITH A=4 B=2/4 C=3 D=+\n"
      "  17 OP_LOAD A=4 B=\"x\"\n"
      "  18 OP_PINC A=4 B=2 C=4 D=1\n"
      "  19 OP_INC A=4 B=2 C=3 D=-1\n"
      "  20 OP_RETURN A=255 B=0\n"},
    {"local i = 0\nlocal a = i++\nlocal b = ++i\nlocal f = function() { i++; ++i }",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_PINCL A=3 B=2 D=1\n"
      "   2 OP_INCL B=2 D=1\n"
      "   3 OP_MOVE A=4 B=2\n"
      "   4 OP_CLOSURE A=5 B=0\n"
      "   5 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_GETOUTER A=2 B=0 C=0 D=0\n"
      "     1 OP_PINCL A=1 B=2 D=1\n"
      "     2 OP_SETOUTER A=255 B=0 C=2\n"
      "     3 OP_GETOUTER A=1 B=0 C=0 D=0\n"
      "     4 OP_PINCL A=1 B=1 D=1\n"
      "     5 OP_SETOUTER A=255 B=0 C=1\n"
      "     6 OP_RETURN A=255 B=0\n"},
    {"local t = {a = 1, b = \"s\"}\nt.c <- 3",
      "   0 OP_NEWOBJ A=2 B=2 D=0\n"
      "   1 OP_LOADINT A=3 B=1\n"
      "   2 OP_NEWSLOTK A=255 B=\"a\" C=2 D=3\n"
      "   3 OP_LOAD A=3 B=\"s\"\n"
      "   4 OP_NEWSLOTK A=255 B=\"b\" C=2 D=3\n"
      "   5 OP_LOADINT A=3 B=3\n"
      "   6 OP_NEWSLOTK A=255 B=\"c\" C=2 D=3\n"
      "   7 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// B of OP_NEWOBJ counts the written members or elements: `[1, ...a, 2]` gives 3, however many
// values the spread adds at run time. D tells the kind made, 0 for a table, 1 for an array and 2
// for a class. With the optimizer on, an integer element sits inside OP_APPENDARRAY; the loop
// test's `#disable-optimizer` row shows it loaded into a slot first.
TEST_F(CodegenListing, ContainerLiterals)
{
  // Both `[k + 1]` keys have the same value at run time, yet the script compiles, because a
  // computed key is not compared by value; `[k]` written twice is refused in CompileErrorTexts. In
  // the last row the key operands are B=1 and B="1", an integer and a string.
  const ListingCase cases[] = {
    {"local a = []\nlocal b = [1, ...a, 2]",
      "   0 OP_NEWOBJ A=2 B=0 D=1\n"
      "   1 OP_NEWOBJ A=3 B=3 D=1\n"
      "   2 OP_APPENDARRAY A=3 B=1 C=2\n"
      "   3 OP_SPREAD A=3 B=2 C=1\n"
      "   4 OP_APPENDARRAY A=3 B=2 C=2\n"
      "   5 OP_RETURN A=255 B=0\n"},
    // Every class key goes through a slot; static members have A 2.
    {"class A { x = 1; function m() { return this.x } static s = 2 }\nlocal a = A()",
      "   0 OP_NEWOBJ A=2 B=-1 D=2\n"
      "   1 OP_LOAD A=3 B=\"x\"\n"
      "   2 OP_LOADINT A=4 B=1\n"
      "   3 OP_NEWSLOTA A=0 B=2 C=3 D=4\n"
      "   4 OP_LOAD A=3 B=\"m\"\n"
      "   5 OP_CLOSURE A=4 B=0\n"
      "   6 OP_NEWSLOTA A=0 B=2 C=3 D=4\n"
      "   7 OP_LOAD A=3 B=\"s\"\n"
      "   8 OP_LOADINT A=4 B=2\n"
      "   9 OP_NEWSLOTA A=2 B=2 C=3 D=4\n"
      "  10 OP_MOVE A=3 B=0\n"
      "  11 OP_CALL A=3 B=2 C=3 D=1\n"
      "  12 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_GETK_CACHED A=1 B=\"x\" C=0 [cache]\n"
      "     2 OP_RETURN A=1 B=1\n"
      "     3 OP_RETURN A=255 B=0\n"},
    // Computed keys that are not plain names are never duplicates; [1] and "1" differ.
    {"local k = 1\nlocal t = {[k + 1] = 1, [k + 1] = 2}\nlocal u = {[1] = 1, \"1\": 2}",
      "   0 OP_LOADINT A=2 B=1\n"
      "   1 OP_NEWOBJ A=3 B=2 D=0\n"
      "   2 OP_ADDI A=4 B=1 C=2 D=0\n"
      "   3 OP_LOADINT A=5 B=1\n"
      "   4 OP_NEWSLOT A=255 B=4 C=3 D=5\n"
      "   5 OP_ADDI A=4 B=1 C=2 D=0\n"
      "   6 OP_LOADINT A=5 B=2\n"
      "   7 OP_NEWSLOT A=255 B=4 C=3 D=5\n"
      "   8 OP_NEWOBJ A=4 B=2 D=0\n"
      "   9 OP_LOADINT A=5 B=1\n"
      "  10 OP_NEWSLOTK A=255 B=1 C=4 D=5\n"
      "  11 OP_LOADINT A=5 B=2\n"
      "  12 OP_NEWSLOTK A=255 B=\"1\" C=4 D=5\n"
      "  13 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// A jump's offset counts from the instruction after it: at position 5, an offset of -3 leads to 5
// + 1 - 3 = 3. Cached instructions count as two positions, so the `for (;;)` loop jumps from 4
// with -5 to reach 0. OP_JZ jumps on a false value with C=0 and on a true one with C=1, which lets
// the bottom test of a loop jump straight back to the body.
TEST_F(CodegenListing, LoopsAndBranches)
{
  // B of OP_EQ and OP_NE depends on D. With D=0 it is a slot; with D=1 it is an index into the
  // function's literals, so `case 1` shows B=0 and `case 2` shows B=1. In the if/else row the
  // first branch ends in its own OP_RETURN, where a jump over the else would only have reached the
  // final return. The foreach loop occupies slots 3 to 5, so the comparison's temporary is slot 6.
  const ListingCase cases[] = {
    // With the optimizer: the comparisons with constants become compare-and-jumps.
    {"local n = 0\nfor (local i = 0; i < 10; i++) {\n  n += i\n}",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_LOADINT A=3 B=0\n"
      "   2 OP_JCMPI A=+3 (->6) B=10 C=3 D=1\n"
      "   3 OP_ADD A=2 B=3 C=2\n"
      "   4 OP_INCL B=3 D=1\n"
      "   5 OP_JCMPI A=-3 (->3) B=10 C=3 D=9\n"
      "   6 OP_RETURN A=255 B=0\n"},
    // The raw shapes. The for condition is compiled twice and the modifier moves
    // behind the body; the bottom test jumps back when true.
    {"#disable-optimizer\nlocal n = 0\nfor (local i = 0; i < 10; i++) {\n  n += i\n}",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_LOADINT A=3 B=0\n"
      "   2 OP_LOADINT A=4 B=10\n"
      "   3 OP_CMP A=4 B=4 C=3 D=1\n"
      "   4 OP_JZ A=4 B=+5 (->10) C=0\n"
      "   5 OP_ADD A=2 B=3 C=2\n"
      "   6 OP_INCL B=3 D=1\n"
      "   7 OP_LOADINT A=4 B=10\n"
      "   8 OP_CMP A=4 B=4 C=3 D=1\n"
      "   9 OP_JZ A=4 B=-5 (->5) C=1\n"
      "  10 OP_RETURN A=255 B=0\n"
    },
    {"#disable-optimizer\nlocal a = [1, 2, 3]\nforeach (i, v in a)\n  if (v == null) continue",
      "   0 OP_NEWOBJ A=2 B=3 D=1\n"
      "   1 OP_LOADINT A=3 B=1\n"
      "   2 OP_APPENDARRAY A=2 B=3 C=0\n"
      "   3 OP_LOADINT A=3 B=2\n"
      "   4 OP_APPENDARRAY A=2 B=3 C=0\n"
      "   5 OP_LOADINT A=3 B=3\n"
      "   6 OP_APPENDARRAY A=2 B=3 C=0\n"
      "   7 OP_PREFOREACH A=2 B=+6 (->14) C=3\n"
      "   8 OP_POSTFOREACH A=2 B=+5 (->14)\n"
      "   9 OP_LOADNULLS A=6 B=1\n"
      "  10 OP_EQ A=6 B=6 C=4 D=0\n"
      "  11 OP_JZ A=6 B=+1 (->13) C=0\n"
      "  12 OP_JMP B=+0 (->13)\n"
      "  13 OP_FOREACH A=2 B=-5 (->9) C=3\n"
      "  14 OP_RETURN A=255 B=0\n"
    },
    // A while loop tests before its first pass and at the bottom of each,
    // where the test jumps back; a break leaves past the bottom test.
    {"#disable-optimizer\nlocal x = 0\nwhile (x < 5) { x++; if (x == 3) break }",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_LOADINT A=3 B=5\n"
      "   2 OP_CMP A=3 B=3 C=2 D=1\n"
      "   3 OP_JZ A=3 B=+8 (->12) C=0\n"
      "   4 OP_INCL B=2 D=1\n"
      "   5 OP_LOADINT A=3 B=3\n"
      "   6 OP_EQ A=3 B=3 C=2 D=0\n"
      "   7 OP_JZ A=3 B=+1 (->9) C=0\n"
      "   8 OP_JMP B=+3 (->12)\n"
      "   9 OP_LOADINT A=3 B=5\n"
      "  10 OP_CMP A=3 B=3 C=2 D=1\n"
      "  11 OP_JZ A=3 B=-8 (->4) C=1\n"
      "  12 OP_RETURN A=255 B=0\n"
    },
    {"#disable-optimizer\nlocal x = 0\ndo {\n  x++\n  continue\n} while (x < 3)",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_INCL B=2 D=1\n"
      "   2 OP_JMP B=+0 (->3)\n"
      "   3 OP_LOADINT A=3 B=3\n"
      "   4 OP_CMP A=3 B=3 C=2 D=1\n"
      "   5 OP_JZ A=3 B=-5 (->1) C=1\n"
      "   6 OP_RETURN A=255 B=0\n"
    },
    {"for (;;) {\n  ::x = 1\n}",
      "   0 OP_LOADROOT A=2\n"
      "   1 OP_LOADINT A=3 B=1\n"
      "   2 OP_SETK_CACHED A=2 B=\"x\" C=2 D=3 [cache]\n"
      "   4 OP_JMP B=-5 (->0)\n"
      "   5 OP_RETURN A=255 B=0\n"},
    {"local x = null\nif (x == null) x = 1\nif (x != null) x = 2\nif (x == 1) x = 3\nelse x = 4",
      "   0 OP_LOADNULLS A=2 B=1\n"
      "   1 OP_JCMPK A=null B=+1 (->3) C=2 D=2\n"
      "   2 OP_LOADINT A=2 B=1\n"
      "   3 OP_JCMPK A=null B=+1 (->5) C=2 D=5\n"
      "   4 OP_LOADINT A=2 B=2\n"
      "   5 OP_EQ A=3 B=1 C=2 D=1\n"
      "   6 OP_JZ A=3 B=+2 (->9) C=0\n"
      "   7 OP_LOADINT A=2 B=3\n"
      "   8 OP_RETURN A=255 B=0\n"
      "   9 OP_LOADINT A=2 B=4\n"
      "  10 OP_RETURN A=255 B=0\n"
    },
    // A case body without break falls into the next body, past its test.
    {"#allow-switch-statement\nlocal s = 2\nswitch (s) {\n  case 1:\n    s = 5\n    break\n  case 2:\n    s = 6\n"
     "  default:\n    s = 7\n}",
      "   0 OP_LOADINT A=2 B=2\n"
      "   1 OP_EQ A=3 B=0 C=2 D=1\n"
      "   2 OP_JZ A=3 B=+3 (->6) C=0\n"
      "   3 OP_LOADINT A=2 B=5\n"
      "   4 OP_RETURN A=255 B=0\n"
      "   5 OP_JMP B=+2 (->8)\n"
      "   6 OP_EQ A=3 B=1 C=2 D=1\n"
      "   7 OP_JZ A=3 B=+1 (->9) C=0\n"
      "   8 OP_LOADINT A=2 B=6\n"
      "   9 OP_LOADINT A=2 B=7\n"
      "  10 OP_RETURN A=255 B=0\n"},
    // A while's and a ternary's `&&`, `||` and `!` jump per operand, at
    // both of the loop's tests; a do-while's `||` jumps back from either.
    {"local i = 0, n = 5\nwhile (i < n && i != 3) i++\nlocal t = !(i > 2 || n < 1) ? 1 : 2\n"
     "do { i-- } while (i > 4 || i == 2)",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_LOADINT A=3 B=5\n"
      "   2 OP_JCMPI A=+6 (->9) B=5 C=2 D=1\n"
      "   3 OP_NE A=4 B=0 C=2 D=1\n"
      "   4 OP_JZ A=4 B=+4 (->9) C=0\n"
      "   5 OP_INCL B=2 D=1\n"
      "   6 OP_JCMP A=3 B=+2 (->9) C=2 D=1\n"
      "   7 OP_NE A=4 B=0 C=2 D=1\n"
      "   8 OP_JZ A=4 B=-4 (->5) C=1\n"
      "   9 OP_JCMPI A=+3 (->13) B=2 C=2 D=12\n"
      "  10 OP_JCMPI A=+2 (->13) B=1 C=3 D=9\n"
      "  11 OP_LOADINT A=4 B=1\n"
      "  12 OP_JMP B=+1 (->14)\n"
      "  13 OP_LOADINT A=4 B=2\n"
      "  14 OP_INCL B=2 D=-1\n"
      "  15 OP_JCMPI A=-2 (->14) B=4 C=2 D=12\n"
      "  16 OP_EQ A=5 B=1 C=2 D=1\n"
      "  17 OP_JZ A=5 B=-4 (->14) C=1\n"
      "  18 OP_RETURN A=255 B=0\n"},
    // An if's `&&`, `||` and `!` jump per operand (`!(a || b)` as
    // `!a && !b`); a true `b` of `b || a` skips the test of `a`.
    {"local a = [true], b = 1\nif (!a[0] && !(b < 2)) b = 3\nelse b = 4\nif (!(a || b) && (b || a)) b = 5",
      "   0 OP_NEWOBJ A=2 B=1 D=1\n"
      "   1 OP_APPENDARRAY A=2 B=1 C=4\n"
      "   2 OP_LOADINT A=3 B=1\n"
      "   3 OP_GETK A=4 B=0 C=2 D=0\n"
      "   4 OP_JZ A=4 B=+3 (->8) C=1\n"
      "   5 OP_JCMPI A=+2 (->8) B=2 C=3 D=9\n"
      "   6 OP_LOADINT A=3 B=3\n"
      "   7 OP_JMP B=+1 (->9)\n"
      "   8 OP_LOADINT A=3 B=4\n"
      "   9 OP_JZ A=2 B=+4 (->14) C=1\n"
      "  10 OP_JZ A=3 B=+3 (->14) C=1\n"
      "  11 OP_JZ A=3 B=+1 (->13) C=1\n"
      "  12 OP_JZ A=2 B=+1 (->14) C=0\n"
      "  13 OP_LOADINT A=3 B=5\n"
      "  14 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// OP_PUSHTRAP jumps to its catch block when an error is raised: at 0 with +6 the handler starts at
// 7, where the error is in slot 2. The body's normal end pops the trap and jumps over the handler.
// An exit that skipped its pop would leave the handler of a block already left in force.
TEST_F(CodegenListing, TrapsAreUnwoundByEveryExit)
{
  // In the second row the inner `break` pops two traps at once (A=2) and then jumps from 3 to 9,
  // behind the loop. The normal exits of both try bodies follow at 4 to 7, although the break has
  // already left. For `return 1` the value is put in its slot before the trap is popped, so an
  // error in computing a returned value is still caught.
  const ListingCase cases[] = {
    {"#disable-optimizer\ntry { ::f() } catch (e) { ::g(e) }",
      "   0 OP_PUSHTRAP A=2 B=+6 (->7) C=0 D=0\n"
      "   1 OP_LOADROOT A=2\n"
      "   2 OP_LOAD A=3 B=\"f\"\n"
      "   3 OP_PREPCALL A=2 B=3 C=2 D=3\n"
      "   4 OP_CALL A=255 B=2 C=3 D=1\n"
      "   5 OP_POPTRAP A=1\n"
      "   6 OP_JMP B=+5 (->12)\n"
      "   7 OP_LOADROOT A=3\n"
      "   8 OP_LOAD A=4 B=\"g\"\n"
      "   9 OP_PREPCALL A=3 B=4 C=3 D=4\n"
      "  10 OP_MOVE A=5 B=2\n"
      "  11 OP_CALL A=255 B=3 C=4 D=2\n"
      "  12 OP_RETURN A=255 B=0\n"
    },
    // break out of two try bodies pops both traps; return pops all of the
    // function's. `while (true)` tests nothing.
    {"#disable-optimizer\nwhile (true) {\n  try {\n    try {\n      break\n    } catch (a) {}\n  } catch (b) {}\n}\ntry { return 1 } catch (c) {}",
      "   0 OP_PUSHTRAP A=2 B=+7 (->8) C=0 D=0\n"
      "   1 OP_PUSHTRAP A=2 B=+4 (->6) C=0 D=0\n"
      "   2 OP_POPTRAP A=2\n"
      "   3 OP_JMP B=+5 (->9)\n"
      "   4 OP_POPTRAP A=1\n"
      "   5 OP_JMP B=+0 (->6)\n"
      "   6 OP_POPTRAP A=1\n"
      "   7 OP_JMP B=+0 (->8)\n"
      "   8 OP_JMP B=-9 (->0)\n"
      "   9 OP_PUSHTRAP A=2 B=+5 (->15) C=0 D=0\n"
      "  10 OP_LOADINT A=2 B=1\n"
      "  11 OP_POPTRAP A=1\n"
      "  12 OP_RETURN A=1 B=2\n"
      "  13 OP_POPTRAP A=1\n"
      "  14 OP_JMP B=+0 (->15)\n"
      "  15 OP_RETURN A=255 B=0\n"
    },
  };
  check(cases, std::size(cases));
}

// The first block's `v` in slot 3 is captured by a closure that outlives the block, so OP_CLOSE
// B=3 detaches it before the slot is used again for `w`. The second block's closure captures `r`,
// which belongs to the enclosing scope and lives on, so no close is emitted there.
TEST_F(CodegenListing, ScopesCloseOnlyTheOutersTheyOwn)
{
  // In a destructuring declaration the targets are filled first, `a` with null and `b` with its
  // default 2, and the right side is built in a temporary slot after them. The object has no `b`,
  // so the read with D=6 has to leave the 2 waiting in slot 3. The array pattern reads the integer
  // keys 0 and 1.
  const ListingCase cases[] = {
    {"local r = 0\n{\n  local v = 1\n  r = function() { return v }\n}\n{\n  local w = function() { return r }\n}",
      "   0 OP_LOADINT A=2 B=0\n"
      "   1 OP_LOADINT A=3 B=1\n"
      "   2 OP_CLOSURE A=4 B=0\n"
      "   3 OP_MOVE A=2 B=4\n"
      "   4 OP_CLOSE B=3\n"
      "   5 OP_CLOSURE A=3 B=1\n"
      "   6 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_GETOUTER A=1 B=0 C=0 D=0\n"
      "     1 OP_RETURN A=1 B=1\n"
      "     2 OP_RETURN A=255 B=0\n"
      "function 1:\n"
      "     0 OP_GETOUTER A=1 B=0 C=0 D=0\n"
      "     1 OP_RETURN A=1 B=1\n"
      "     2 OP_RETURN A=255 B=0\n"},
    {"let {a, b = 2} = {a = 1}\nlet [x, y] = [1, 2]",
      "   0 OP_LOADNULLS A=2 B=1\n"
      "   1 OP_LOADINT A=3 B=2\n"
      "   2 OP_NEWOBJ A=4 B=1 D=0\n"
      "   3 OP_LOADINT A=5 B=1\n"
      "   4 OP_NEWSLOTK A=255 B=\"a\" C=4 D=5\n"
      "   5 OP_GETK A=2 B=\"a\" C=4 D=0\n"
      "   6 OP_GETK A=3 B=\"b\" C=4 D=6\n"
      "   7 OP_LOADNULLS A=4 B=2\n"
      "   8 OP_NEWOBJ A=6 B=2 D=1\n"
      "   9 OP_APPENDARRAY A=6 B=1 C=2\n"
      "  10 OP_APPENDARRAY A=6 B=2 C=2\n"
      "  11 OP_GETK A=4 B=0 C=6 D=0\n"
      "  12 OP_GETK A=5 B=1 C=6 D=0\n"
      "  13 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// Only the message is compared here, not the position. The `let x` rows together fix the rules of
// a forward declaration: it must be given its value exactly once, in the scope that declares it,
// and before any use. Foreach variables are `let` bindings too, which is why assigning to `v`
// gives the same text as assigning to `q`.
TEST_F(CodegenListing, CompileErrorTexts)
{
  // Duplicate keys are found across spellings: `a = 1` and `"a": 2` name the same member, and
  // `[k]` written twice counts as the same key by the variable's name, whatever its value. `local
  // x: int` fails because a local without an initializer starts as null, which `int` does not
  // admit.
  const ListingCase cases[] = {
    {"local x = y", "ERROR: Unknown variable [y]"},
    {"let q = 1\nq = 2",
      "ERROR: can't assign to binding 'q' (probably declaring using 'local' was intended, but 'let' was used)"},
    {"let q = 1\nq += 2",
      "ERROR: can't assign to binding 'q' (probably declaring using 'local' was intended, but 'let' was used)"},
    {"foreach (v in []) v = 1",
      "ERROR: can't assign to binding 'v' (probably declaring using 'local' was intended, but 'let' was used)"},
    {"let x\nx = 1\nx = 2", "ERROR: binding 'x' is already defined; a 'let' binding accepts a single assignment "
                            "(declare it with 'local' to allow more)"},
    {"let x\n{\n  x = 1\n}", "ERROR: forward declaration 'x' must be initialized in its declaring scope"},
    {"{\n  let x\n}", "ERROR: forward declaration 'x' is never defined"},
    {"let x\nlocal y = x\nx = 1", "ERROR: binding 'x' cannot be used before its definition"},
    {"let f\nf()\nf = 1", "ERROR: binding 'f' cannot be used before its definition"},
    {"local x: int", "ERROR: Assigned null type differs from the declared type"},
    {"break", "ERROR: 'break' has to be in a loop block"},
    {"while (true) { local f = function() { continue } }", "ERROR: 'continue' has to be in a loop block"},
    {"local a = 1\nlocal a = 2", "ERROR: Local variable name 'a' conflicts with existing local variable"},
    {"local f = 1\nfunction f() {}", "ERROR: Function name 'f' conflicts with existing local variable"},
    {"function foo(foo) {}", "ERROR: Parameter name 'foo' conflicts with function name"},
    {"function foo() { local foo = 1; return foo }", "ERROR: Local variable name 'foo' conflicts with function name"},
    {"function foo() { foreach (foo in []) {} }", "ERROR: Foreach variable name 'foo' conflicts with function name"},
    {"function foo() { try {} catch (foo) {} }", "ERROR: Catch variable name 'foo' conflicts with function name"},
    {"local x = 1\nlocal t = { function x() { return x } }",
      "ERROR: 'x' can mean this function or the outer variable with the same name; rename one of them"},
    {"local a = 1\nfunction f() { const a = 2 }", "ERROR: Constant name 'a' conflicts with outer local variable"},
    {"enum E { A, B }\nlocal z = E.C", "ERROR: invalid enum [no 'C' field in 'enum']"},
    {"const C = 1\nconst C = 2", "ERROR: Constant name 'C' conflicts with existing constant/enum/import"},
    {"local t = {a = 1, a = 2}", "ERROR: duplicate key 'a'"},
    {"local t = {a = 1, \"a\": 2}", "ERROR: duplicate key 'a'"},
    {"local k = 1\nlocal t = {[k] = 1, [k] = 2}", "ERROR: duplicate key 'k'"},
    {"function g() { return 1 }\ng() = 1", "ERROR: can't assign to expression"},
    {"local x = 1\nx <- 2", "ERROR: can't 'create' a local slot"},
    {"let x = 1\nx++", "ERROR: argument of inc/dec operation is not assignable"},
    {"#allow-delete-operator\nlocal x = 1\ndelete x", "ERROR: can't delete an (outer) local"},
    {"#allow-delete-operator\ndelete (1)", "ERROR: can't delete an expression"},
    {"async function f() { yield 1 }", "ERROR: 'yield' is not allowed inside an async function; use 'await'"},
    {"function f() { local x = await 1 }", "ERROR: 'await' can only be used inside an async function"},
    {"function f(): int { return }", "ERROR: Return type differs from the declared type"},
    {"function f(): int { yield }", "ERROR: Yield type differs from the declared type"},
    {"async function [pure] f() {}", "ERROR: an async function cannot be pure: each call starts a new task"},
  };
  check(cases, std::size(cases));
}

// A declared type ends in one of three ways: proven, with no instruction added; refuted, with a
// compile error; or unknown, with OP_CHECKTYPE after the value is stored. `a = 1.5` on an int is
// refused at once, while `a += 1.5` compiles and leaves the mismatch to the check at run time.
TEST_F(CodegenListing, StaticTypesProveOrCheckDeclaredTypes)
{
  // In the row with `s`, the test on `x` removes null from its type in the first branch, so the
  // ternary is a float or an int and fits `number` without a check. In the row with `n` the tested
  // `x` and the chosen `n` differ, so `n` keeps its null and the result is `int|null`.
  const ListingCase cases[] = {
    {"local x: int = 1.5", "ERROR: expression of type 'float' cannot be assigned to type 'int'"},
    {"function f(x: int): string { return x }", "ERROR: expression of type 'int' cannot be assigned to type 'string'"},
    {"function f(x: int = \"s\") {}", "ERROR: expression of type 'string' cannot be assigned to type 'int'"},
    {"local a: int = 0\na = 1.5", "ERROR: expression of type 'float' cannot be assigned to type 'int'"},
    {"async function f(): int { return 1 }\nasync function g() { local x: int = f() }",
      "ERROR: call to async function returns a Future, not 'int'; did you mean 'await f(...)'?"},
    // Proven: no run-time check.
    {"local x: number = 1",
      "   0 OP_LOADINT A=2 B=1\n"
      "   1 OP_RETURN A=255 B=0\n"},
    // Unknown: a run-time check; a compound assignment always checks.
    {"local function f() { return 1 }\nlocal a: int = f()\na += 1.5",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_MOVE A=3 B=0\n"
      "   2 OP_CALL A=3 B=2 C=3 D=1\n"
      "   3 OP_CHECKTYPE A=3 B=0x2\n"
      "   4 OP_LOADFLOAT A=4 B=1.5\n"
      "   5 OP_ADD A=3 B=4 C=3\n"
      "   6 OP_CHECKTYPE A=3 B=0x2\n"
      "   7 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_LOADINT A=1 B=1\n"
      "     1 OP_RETURN A=1 B=1\n"
      "     2 OP_RETURN A=255 B=0\n"},
    // The tested value is not null in the branch it guards.
    {"local x: float|null = 1.5\nlet s = x != null ? x : 2\nlocal w: number = s",
      "   0 OP_LOADFLOAT A=2 B=1.5\n"
      "   1 OP_JCMPK A=null B=+2 (->4) C=2 D=5\n"
      "   2 OP_MOVE A=3 B=2\n"
      "   3 OP_JMP B=+1 (->5)\n"
      "   4 OP_LOADINT A=3 B=2\n"
      "   5 OP_MOVE A=4 B=3\n"
      "   6 OP_RETURN A=255 B=0\n"},
    // ... but a branch that is not the tested value keeps its null.
    {"local x: float|null = 1.5\nlet n = null\nlet q = x != null ? n : 2\nlocal w: number = q",
      "ERROR: expression of type 'int|null' cannot be assigned to type 'number'"},
  };
  check(cases, std::size(cases));
}

// The freeze of the base library reaches scripts as a pure native constant.
SQObjectPtr makeNative(SQSharedState *ss, const char *name, bool pure)
{
  // The native does nothing but return 0. These tests compile calls to it, so only its name and
  // flags matter to the result.
  SQNativeClosure *nc = SQNativeClosure::Create(ss, codegen_test_native, 0);
  nc->_name = SQObjectPtr::FromString(ss, name);
  if (pure)
    nc->_flags |= SQ_NC_FLAG_PURE;
  // The reference returned here keeps the closure alive; the tables built by the tests take their
  // own when the slot is stored.
  return SQObjectPtr(nc);
}

// What the compiler knows about `freeze` is seen through a later `local x: int`: if the argument's
// type survives the call, 1.5 is refused while compiling; if not, OP_CHECKTYPE appears after the
// assignment.
TEST_F(CodegenListing, OnlyTheBaseLibraryFreezeKeepsItsArgumentType)
{
  // A script function named freeze proves nothing: the value is checked when it runs.
  const ListingCase untrusted[] = {
    {"let freeze = @(v) v\nlet a = freeze(1.5)\nlocal x: int = a",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_MOVE A=3 B=0\n"
      "   2 OP_LOADFLOAT A=4 B=1.5\n"
      "   3 OP_CALL A=3 B=2 C=3 D=2\n"
      "   4 OP_MOVE A=4 B=3\n"
      "   5 OP_CHECKTYPE A=4 B=0x2\n"
      "   6 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_RETURN A=1 B=1\n"
      "     1 OP_RETURN A=255 B=0\n"},
  };
  // This table has to run before the bindings are filled. Once `freeze` is a binding, a script
  // that declares its own variable of that name runs into the name conflict which
  // BindingsResolveAsConstantsThroughTheWholeScript expects for `K`.
  check(untrusted, std::size(untrusted));

  SQTable *t = SQTable::Create(ss, 0);
  // The fixture's reference owns the table, so the raw pointer `t` stays valid while slots are
  // added. compileText passes the bindings to the compiler only when this member is not null.
  bindings = SQObjectPtr(t);
  t->NewSlot(str("freeze"), makeNative(ss, "freeze", true));
  // Both natives carry the name "freeze" and differ only in the pure flag, so this entry shows
  // that the name alone does not earn the special treatment.
  t->NewSlot(str("notfreeze"), makeNative(ss, "freeze", false));
  const ListingCase trusted[] = {
    {"let v = 1.5\nlet a = freeze(v)\nlocal x: int = a",
      "ERROR: expression of type 'float' cannot be assigned to type 'int'"},
    {"let v = 1.5\nlet a = notfreeze(v)\nlocal x: int = a",
      "   0 OP_LOADFLOAT A=2 B=1.5\n"
      "   1 OP_LOAD_MOVE A=3 B=<function> C=4 D=0\n"
      "   2 OP_MOVE A=5 B=2\n"
      "   3 OP_CALL A=3 B=3 C=4 D=2\n"
      "   4 OP_MOVE A=4 B=3\n"
      "   5 OP_CHECKTYPE A=4 B=0x2\n"
      "   6 OP_RETURN A=255 B=0\n"},
  };
  check(trusted, std::size(trusted));
}

// A fastcall native known at compile time runs without a frame when the
// argument count fits its check (`this` included).
TEST_F(CodegenListing, KnownFastcallNativesAreCalledDirectly)
{
  // The native is named but not pure, so the direct call tested here does not depend on purity.
  SQObjectPtr fast = makeNative(ss, "fast", false);
  _nativeclosure(fast)->_flags |= SQ_NC_FLAG_FASTCALL;
  // The check counts `this`: 2 means one written argument. `fast(1)` passes 2 values and becomes
  // OP_FASTCALL, while `fast(1, 2)` passes 3 and stays an OP_CALL.
  _nativeclosure(fast)->_nparamscheck = 2;
  SQTable *lib = SQTable::Create(ss, 0);
  lib->NewSlot(str("fast"), fast);
  SQObjectPtr frozenLib(lib);
  // The flag belongs to this reference, not to the table behind it, so it is set before the
  // reference is stored under `lib`; a change made afterwards would touch only the local variable.
  frozenLib._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQTable *t = SQTable::Create(ss, 0);
  bindings = SQObjectPtr(t);
  t->NewSlot(str("fast"), fast);
  t->NewSlot(str("lib"), frozenLib);
  // For `lib.fast(1)` the member is resolved while compiling: OP_LOAD2 puts the function in slot 2
  // and the table, as `this`, in slot 3. With two arguments the count does not fit, so the table
  // and the key "fast" are loaded instead and the member is looked up by OP_PREPCALL at run time.
  const ListingCase cases[] = {
    {"fast(1)\nfast(1, 2)\nlib.fast(1)\nlib.fast(1, 2)",
      "   0 OP_LOAD_MOVE A=2 B=<function> C=3 D=0\n"
      "   1 OP_LOADINT A=4 B=1\n"
      "   2 OP_FASTCALL A=255 B=2 C=3 D=2\n"
      "   3 OP_LOAD_MOVE A=2 B=<function> C=3 D=0\n"
      "   4 OP_LOADINT A=4 B=1\n"
      "   5 OP_LOADINT A=5 B=2\n"
      "   6 OP_CALL A=255 B=2 C=3 D=3\n"
      "   7 OP_LOAD2 A=2 B=<function> C=3 D=<table>\n"
      "   8 OP_LOADINT A=4 B=1\n"
      "   9 OP_FASTCALL A=255 B=2 C=3 D=2\n"
      "  10 OP_LOAD2 A=2 B=<table> C=3 D=\"fast\"\n"
      "  11 OP_PREPCALL A=2 B=3 C=2 D=3\n"
      "  12 OP_LOADINT A=4 B=1\n"
      "  13 OP_LOADINT A=5 B=2\n"
      "  14 OP_CALL A=255 B=2 C=3 D=3\n"
      "  15 OP_RETURN A=255 B=0\n"},
  };
  check(cases, std::size(cases));
}

// A binding's value is placed in the code like a literal, in nested functions too: `S` loads as
// "text" inside the closure, with no captured variable. It therefore cannot be assigned, and `K =
// 1` gets the error for an expression that is not assignable.
TEST_F(CodegenListing, BindingsResolveAsConstantsThroughTheWholeScript)
{
  SQTable *t = SQTable::Create(ss, 0);
  bindings = SQObjectPtr(t);
  t->NewSlot(str("K"), SQObjectPtr(SQInteger(7)));
  t->NewSlot(str("S"), str("text"));
  const ListingCase cases[] = {
    {"local a = K\nlocal f = function() { return S }",
      "   0 OP_LOADINT A=2 B=7\n"
      "   1 OP_CLOSURE A=3 B=0\n"
      "   2 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_LOAD A=1 B=\"text\"\n"
      "     1 OP_RETURN A=1 B=1\n"
      "     2 OP_RETURN A=255 B=0\n"},
    {"local K = 1", "ERROR: Local variable name 'K' conflicts with existing constant/enum/import"},
    {"K = 1", "ERROR: can't assign to expression"},
    // A parameter may shadow a binding inside its function.
    {"function f(K) { return K }",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_RETURN A=1 B=1\n"
      "     1 OP_RETURN A=255 B=0\n"},
    {"local t = { function K() { return K } }",
      "ERROR: 'K' can mean this function or the constant/enum/import with the same name; rename one of them"},
  };
  check(cases, std::size(cases));
}

// The rows come in opposites. Returning a call to an async function without `await` gives 336,
// unless the declared return type is `instance` or the call is awaited. Awaiting the result of a
// function that is not async gives 328.
TEST_F(CodegenTest, AsyncWarningsAreReportedAndCompilationGoesOn)
{
  struct Case
  {
    const char *source;
    int diagnostic; // -1: none
  } cases[] = {
    {"async function f() { return 1 }\nasync function g() { return f() }", 336},
    {"async function f() { return 1 }\nasync function g(): instance { return f() }", -1},
    {"async function f() { return 1 }\nasync function g() { return await f() }", -1},
    {"function h() { return 2 }\nasync function g() { return await h() }", 328},
  };
  for (const Case &c : cases)
  {
    // The host gathers diagnostics over successive compilations, so the list is emptied for every
    // row.
    host.records.clear();
    EXPECT_NE(compileText(c.source).substr(0, 6), "ERROR:") << c.source;
    std::vector<int> expected;
    if (c.diagnostic != -1)
      expected.push_back(c.diagnostic);
    // The whole list is compared, so a second or unexpected diagnostic fails the row as well; with
    // -1 the expected list stays empty.
    EXPECT_EQ(host.records, expected) << c.source;
  }
}

// A kept tree compiles as the text would; its comments silence the
// generator's warnings on their lines.
TEST_F(CodegenTest, AKeptTreeCompilesWithItsSuppressionComments)
{
  // `g` and `h` contain the same return of a call without `await`, which earns warning 336. Only
  // the line of `g` ends in a suppression comment, so exactly one warning must remain.
  const char *src = "async function f() { return 1 }\nasync function g() { return f() } // -w336\n"
                    "async function h() { return f() }";
  SQCompilation::SqAstHolder *tree = SQCompilation::parseToAst(&host, src, strlen(src), "kept.nut", true, true);
  ASSERT_NE(tree, nullptr);
  // Emptying the list here drops whatever parsing reported, so the count below belongs to the
  // generator alone.
  host.records.clear();
  SQObjectPtr out;
  // The source text is handed over a second time beside the tree, but no file name is: the name
  // checked below can only come from the one given to the parser.
  ASSERT_TRUE(SQCompilation::astToBytecode(&host, vm, tree, nullptr, src, strlen(src), out, true));
  // The tree goes before the results are examined, so the prototype must not depend on it.
  SQCompilation::releaseAst(&host, tree);
  EXPECT_EQ(host.records, std::vector<int>{336}); // h's return only
  EXPECT_STREQ(_stringval(_funcproto(out)->_sourcename), "kept.nut");
  EXPECT_EQ(_funcproto(out)->_nfunctions, 3);
}

// The order of the four steps carries the test. A plain directive holds for its own script, so the
// second compilation fails; after `#default:` the same text compiles without any directive. Six
// characters are enough to compare, since a listing begins with "   0 O" and a failure with
// "ERROR:".
TEST_F(CodegenTest, DefaultDirectivesPersistForLaterCompilations)
{
  EXPECT_EQ(compileText("#allow-switch-statement\nswitch (1) {}").substr(0, 6), "   0 O");
  EXPECT_EQ(compileText("switch (1) {}").substr(0, 6), "ERROR:");
  EXPECT_EQ(compileText("#default:allow-switch-statement\nswitch (1) {}").substr(0, 6), "   0 O");
  EXPECT_EQ(compileText("switch (1) {}").substr(0, 6), "   0 O");
}

// The list is global because the hook is a lambda without captures and has no other way to reach
// the test's data.
std::vector<SQInteger> g_hookLines;

TEST_F(CodegenTest, TheLineHookHearsEveryStatementLine)
{
  g_hookLines.clear();
  // The hook is heard while compiling: compileText builds the prototype and lists it but does not
  // run the script.
  vm->_line_hook = [](HSQUIRRELVM, const SQChar *source, SQInteger line) {
    EXPECT_STREQ(source, "test.nut");
    g_hookLines.push_back(line);
  };
  compileText("local a = 1\nlocal b = [\n  a,\n  2]\nfunction f() {\n  return a\n}");
  // The hook is taken off as soon as the lines are gathered, so nothing that happens later on this
  // thread can add to the list.
  vm->_line_hook = nullptr;
  // Array elements record their lines without the statement mark; the
  // function body is heard before the end of the script.
  EXPECT_EQ(g_hookLines, (std::vector<SQInteger>{1, 2, 5, 5, 6, 7, 7}));
}

// Slot 0 is `this`: 254 parameters fill the 255 slots a function can address.
TEST_F(CodegenTest, TheParameterThatWouldTakeSlot255IsRefused)
{
  // The parameters are numbered from 0, so the last one of n is p(n-1): for 3 the text is
  // `function f(p0, p1, p2) { return p0 }`.
  auto withParams = [](int n) {
    std::string src = "function f(";
    for (int i = 0; i < n; i++)
      src += (i ? ", p" : "p") + std::to_string(i);
    return src + ") { return p0 }";
  };
  // With `this` in slot 0, p0 takes slot 1 and p253 takes slot 254, the last one allowed. One more
  // parameter, p254, would need slot 255, the number that the listings show in A when an
  // instruction stores no result.
  EXPECT_EQ(compileText(withParams(254).c_str()).substr(0, 6), "   0 O");
  EXPECT_EQ(compileText(withParams(255).c_str()),
    "ERROR: too many function stack slots: cannot allocate parameter 'p254' at slot 255; bytecode supports at most 255 "
    "slots per function");
}

TEST_F(CodegenTest, PrototypesCarryNamesParametersAndFlags)
{
  SQObjectPtr proto;
  // The listing's head only proves that compilation succeeded; the prototype itself comes back
  // through the pointer. The local `proto` holds the reference that keeps `main`, `f` and `g`
  // valid below.
  ASSERT_EQ(compileText("function [pure] f(a, b = 2) { return 1 }\nlocal g = @(...) 1", &proto).substr(0, 6),
    "   0 O");
  SQFunctionProto *main = _funcproto(proto);
  EXPECT_STREQ(_stringval(main->_name), "__main__");
  // The main function takes `this` and `vargv`, so the first local of a script lands in slot 2, as
  // the expected listings show.
  ASSERT_EQ(main->_nparameters, 2);
  EXPECT_STREQ(_stringval(main->_parameters[1]), "vargv");
  EXPECT_EQ(main->_varparams, 1u);
  ASSERT_EQ(main->_nfunctions, 2);
  SQFunctionProto *f = _funcproto(main->_functions[0]);
  EXPECT_STREQ(_stringval(f->_name), "f");
  // The count includes `this`: with `a` and `b` it makes 3, of which only `b` has a default.
  EXPECT_EQ(f->_nparameters, 3);
  EXPECT_EQ(f->_ndefaultparams, 1);
  EXPECT_EQ(f->_varparams, 0u);
  EXPECT_NE(f->_flags & SQ_FUNC_FLAG_PURE, 0u);
  SQFunctionProto *g = _funcproto(main->_functions[1]);
  EXPECT_EQ(sq_type(g->_name), OT_NULL); // anonymous: the display name is made when asked
  // The display name of a function without a name is made from the script's file and the line of
  // its definition, here the second one.
  EXPECT_STREQ(_stringval(g->GetDisplayName()), "(test.nut:2)");
  EXPECT_EQ(g->_nparameters, 2); // this, vargv
  EXPECT_EQ(g->_varparams, 1u);
  EXPECT_EQ(g->_flags & SQ_FUNC_FLAG_PURE, 0u);
}

} // namespace
