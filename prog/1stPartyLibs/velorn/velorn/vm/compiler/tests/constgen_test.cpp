// The constant evaluator through the compiler: each expression initialises
// a global constant, whose value the shared state keeps, or ends the
// compilation with an exact message. Strings know three methods: a pure
// "len", an impure "upper" and a pure "fail" that raises.
#include "compiler.h"
#include "proto_listing.h"
#include "test_host.h"

#include <sqarray.h>
#include <sqclosure.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string.h>
#include <string>
#include <vector>

namespace
{

// The receiver sits at the stack base, so its length is read from there. Returning 1 tells the VM
// that one pushed value is the result.
SQInteger stringLen(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(SQInteger(_string(v->_stack[SQUnsignedInteger(v->_stackbase)])->_len)));
  return 1;
}

SQInteger stringFail(HSQUIRRELVM v)
{
  v->RaiseError("boom");
  return -1;
}

// Both arrays are static because the returned pointer is used after this function ends. Just the
// string slot is filled, so a method call on an array such as [1].len() finds no method.
const SQRegBuiltinMethod *const *testTypeMethods()
{
  // The row with a null name ends the table. "upper" runs the same function as "len" and differs
  // in the sixth field, so its refusal comes from the missing purity and not from what it does.
  static const SQRegBuiltinMethod stringMethods[] = {
    {"len", stringLen, 1, nullptr, nullptr, 1, 0},
    {"upper", stringLen, 1, nullptr, nullptr, 0, 0},
    {"fail", stringFail, 1, nullptr, nullptr, 1, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
  };
  static const SQRegBuiltinMethod *tables[SQ_BUILTIN_TYPE_CLASS_COUNT] = {};
  tables[SQ_BTC_STRING] = stringMethods;
  return tables;
}

// Turns a value into text that also shows its type: strings get quotes and floats an f suffix, so
// integer 1, float 1f and string "1" can't be confused. Arrays and tables render their items
// recursively.
std::string render(const SQObjectPtr &v)
{
  switch (sq_type(v))
  {
    case OT_NULL: return "null";
    case OT_BOOL: return _integer(v) ? "true" : "false";
    case OT_INTEGER: return std::to_string(_integer(v));
    case OT_FLOAT:
    {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof(buf), _float(v));
      return std::string(buf, r.ptr) + "f";
    }
    case OT_STRING: return std::string("\"") + _stringval(v) + "\"";
    case OT_ARRAY:
    {
      std::string s = "[";
      SQObjectPtr item;
      for (SQInteger i = 0; i < _array(v)->Size(); i++)
      {
        _array(v)->Get(i, item);
        s += (i ? ", " : "") + render(item);
      }
      return s + "]";
    }
    case OT_TABLE:
    {
      std::vector<std::string> members;
      SQObjectPtr pos, key, value;
      for (SQInteger next; (next = _table(v)->Next(false, pos, key, value)) >= 0; pos = next)
        members.push_back(render(key) + "=" + render(value));
      // Table order depends on hashing, so the rendered members are sorted to give a text that can
      // be compared.
      std::sort(members.begin(), members.end());
      std::string s = "{";
      for (size_t i = 0; i < members.size(); i++)
        s += (i ? ", " : "") + members[i];
      return s + "}";
    }
    case OT_CLOSURE: return "<closure>";
    default: return std::string("<") + GetTypeName(v) + ">";
  }
}

class ConstEvalTest : public ::testing::Test
{
protected:
  // The order matters: the shared state is allocated from the context, and Init must install the
  // type methods before an expression is compiled. The VM needs the shared state, so it comes
  // after it.
  ConstEvalTest()
  {
    sq_vm_create_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    EXPECT_TRUE(ss->Init(testTypeMethods()));
    vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
    // This counted reference keeps the VM alive; vm itself is a plain pointer that owns nothing.
    vmhold = SQObjectPtr(vm);
    vm->Init(nullptr, 1024);
    ss->_root_vm = vmhold; // as opening a VM makes it
  }
  ~ConstEvalTest() override
  {
    // Teardown goes the opposite way. The fixture's reference is dropped while the shared state
    // still exists, and the allocation context goes last because the other objects were allocated
    // from it.
    vmhold.Null();
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }

  // The value of R after `global const R = <expr>`, or the compile error.
  std::string constant(const std::string &expr, const std::string &prelude = "")
  {
    SQObjectPtr value;
    std::string err = compileConstant(expr, prelude, value);
    return err.empty() ? render(value) : err;
  }

  // Returns the error text, or an empty string on success. value is written only on success, by
  // reading R out of the shared constants table.
  std::string compileConstant(const std::string &expr, const std::string &prelude, SQObjectPtr &value)
  {
    std::string src = prelude + "global const R = " + expr + "\n";
    SQObjectPtr out;
    // Cleared so that a message from an earlier case can't be returned for this one.
    host.lastError.clear();
    if (!SQCompilation::compile(&host, vm, src.data(), src.size(), nullptr, "test.nut", out, true))
      return host.lastError;
    SQObjectPtr key = SQObjectPtr::FromString(ss, "R");
    _table(ss->_consts)->Get(key, value);
    // R is taken out again so that the next case in the same test can declare the same name in the
    // shared table.
    _table(ss->_consts)->Remove(key);
    return "";
  }

  // What the compiled main function returns (null when it fails).
  SQObjectPtr runMain(const SQObjectPtr &proto)
  {
    SQObjectPtr closure(SQClosure::Create(ss, _funcproto(proto))), result;
    SQInteger top = vm->_top;
    vm->Push(closure);
    vm->Push(vm->_root_table);
    // The single argument is the root table, which serves as "this"; its slot, the last one
    // pushed, becomes the stack base of the call.
    if (!vm->Call(closure, 1, vm->_top - 1, result, SQFalse))
      result.Null();
    while (vm->_top > top)
      vm->Pop();
    return result;
  }

  SQAllocContext ctx = nullptr;
  SQSharedState *ss = nullptr;
  SQVM *vm = nullptr;
  SQObjectPtr vmhold;
  SQCompilation::TestHost host;
};

struct ValueCase
{
  const char *expr;
  const char *expected;
};

TEST_F(ConstEvalTest, ValuesOfOperators)
{
  // Integers wrap, and a shift by 64 gives 0. For -8 >>> 60 the top four bits of the 64-bit
  // pattern remain, all set: 15. In 16777217 + 0.5 the integer isn't rounded to float beforehand:
  // 16777217.5 lies closer to 16777218 than to 16777216, its neighbours among the floats. The
  // comparison with 16777216.0 does round the integer, hence true. An empty string counts as true,
  // so its negation is false.
  const ValueCase cases[] = {
    {"1 + 2 * 3", "7"},
    {"7 / 2", "3"},
    {"-7 % 2", "-1"},
    {"0x7FFFFFFFFFFFFFFF + 1", "-9223372036854775808"},
    {"1 + 2.5", "3.5f"},
    {"16777217 + 0.5", "16777218f"},
    {"5.5 % 2", "1.5f"},
    {"\"a\" + 1", "\"a1\""},
    {"1 + \"a\"", "\"1a\""},
    {"null + \"x\"", "\"nullx\""},
    {"12 & 10", "8"},
    {"12 | 10", "14"},
    {"12 ^ 10", "6"},
    {"1 << 64", "0"},
    {"-8 >> 1", "-4"},
    {"-8 >>> 60", "15"},
    {"1 << -1", "0"},
    {"1 == 1.0", "true"},
    {"16777217 == 16777216.0", "true"},
    {"1 != 2", "true"},
    {"1 < 2", "true"},
    {"2 <= 1", "false"},
    {"2 > 1", "true"},
    {"1 >= 1", "true"},
    {"2 <=> 1", "1"},
    {"\"a\" <=> \"b\"", "-1"},
    {"null <=> 1", "-1"},
    {"!0", "true"},
    {"!\"\"", "false"},
    {"~5", "-6"},
    {"-(3)", "-3"},
    {"-2.5", "-2.5f"},
    {"typeof 1.5", "\"float\""},
    {"typeof [1]", "\"array\""},
    {"null ?? 5", "5"},
    {"0 ?? 5", "0"},
    {"0 || 7", "7"},
    {"3 || 7", "3"},
    {"3 && 4", "4"},
    {"0 && 4", "0"},
    // only the selected branch is evaluated
    {"false ? 1 / 0 : 2", "2"},
    {"1 ? 2 : 1 / 0", "2"},
    {"\"k\" in {k = 1}", "true"},
    {"\"z\" in {k = 1}", "false"},
    {"\"len\" in \"abc\"", "false"},
  };
  for (const ValueCase &c : cases)
    EXPECT_EQ(constant(c.expr), c.expected) << c.expr;
}

TEST_F(ConstEvalTest, ContainersAndMemberReads)
{
  // Spreading null adds nothing. A class expression yields a table, or render would show a type
  // name. The pure lambda fills the missing y with its default, 21 * 2 = 42, and this.v reads 7
  // although v is written after f.
  const ValueCase cases[] = {
    {"[1, ...[2, 3], ...null, 4]", "[1, 2, 3, 4]"},
    {"{a = 1, ...{b = 2}, ...null}", "{\"a\"=1, \"b\"=2}"},
    // a spread brings a key again without complaint; the later value wins
    {"{a = 1, ...{a = 2}}", "{\"a\"=2}"},
    {"{[1] = \"x\", [true] = 2}", "{1=\"x\", true=2}"},
    {"{a = {b = 5}}.a.b", "5"},
    {"[10, 20][1]", "20"},
    {"{a = 1}?.z", "null"},
    {"{a = 1}?[\"z\"]", "null"},
    {"{a = 1}?.a", "1"},
    {"\"abc\".len()", "3"},
    // parentheses around the callee keep its receiver
    {"(\"abcd\".len)()", "4"},
    {"\"abc\".len", "<function>"},
    {"class { x = 1; y = [2] }", "{\"x\"=1, \"y\"=[2]}"},
    {"@(x) x", "<closure>"},
    {"(@[pure] (x, y = 2) x * y)(21)", "42"},
    {"{f = @[pure] () this.v, v = 7}.f()", "7"},
  };
  for (const ValueCase &c : cases)
    EXPECT_EQ(constant(c.expr), c.expected) << c.expr;
}

TEST_F(ConstEvalTest, RefusalsAndFailures)
{
  const ValueCase cases[] = {
    {"1 / 0", "integer division by zero"},
    {"1.0 / 0", "float division by zero"},
    {"[] + 1", "arith op + between 'array' and 'integer'"},
    {"1 | 1.5", "bitwise op between 'integer' and 'float'"},
    {"{} < {}", "comparison between table and table"},
    {"~1.5", "attempt to perform a bitwise op on a non-integer"},
    {"-\"s\"", "attempt to negate a string"},
    {"1 instanceof 2", "checking instance with non-class"},
    {"x", "Identifier 'x' is not a compile-time constant"},
    // no short circuit: the right operand must be a constant as well
    {"true || x", "Identifier 'x' is not a compile-time constant"},
    {"{a = 1}.b", "Field 'b' not found in constant object"},
    {"[1][5]", "integer slot 5 not found in constant object"},
    {"{a = 1}[\"b\"]", "string slot b not found in constant object"},
    {"{a = 1, a = 2}", "duplicate key 'a'"},
    {"{[1] = 1, [1] = 2}", "duplicate key '1'"},
    {"{...[1]}", "only a table can be spread into a constant table"},
    {"[...{}]", "only an array can be spread into an array"},
    {"\"abc\".upper()", "Only calls to pure functions are allowed in constant expressions"},
    {"\"abc\".fail()", "Compile-time call failed: boom"},
    {"\"abc\".len?()", "Nullable calls are not supported in constant expressions"},
    {"(@() 1)()", "Only calls to pure functions are allowed in constant expressions"},
    {"::print", "root table access expression is not allowed in constant"},
    {"clone {}", "this unary expression is not allowed in constant"},
    {"[1].len()", "Field 'len' not found in constant object"},
  };
  for (const ValueCase &c : cases)
  {
    std::string got = constant(c.expr);
    // The message holds more than the expected text, such as a severity prefix, so this is a
    // substring search.
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.expr << "\n  got: " << got;
  }
}

TEST_F(ConstEvalTest, ErrorsPointAtTheNodeTheyName)
{
  // The blamed node sits on the second line of each expression, so the declaration text in front
  // doesn't shift its column. In the last row column 5 is two spaces plus three dots: the error
  // points at the spread operand, not at the dots.
  const struct
  {
    const char *expr;
    int64_t line, column; // column counted from 0
  } cases[] = {
    {"{a = 1,\n  a = 2}", 2, 2},
    {"[1][\n  5]", 2, 2},
    {"1 instanceof\n  2", 2, 2},
    {"[\n  ...{}]", 2, 5},
  };
  for (const auto &c : cases)
  {
    host.messages.clear();
    EXPECT_NE(constant(c.expr), "") << c.expr;
    ASSERT_EQ(host.messages.size(), 1u) << c.expr;
    EXPECT_EQ(host.messages[0].line, c.line) << c.expr;
    EXPECT_EQ(host.messages[0].column, c.column) << c.expr << "\n" << host.messages[0].message;
  }
}

TEST_F(ConstEvalTest, ImplicitTypeMethodsCanBeForbidden)
{
  EXPECT_EQ(constant("\"abc\".len()"), "3");
  // The directive hides type methods from a plain dot access, while the .$ form below still
  // reaches them.
  std::string got = constant("\"abc\".len()", "#forbid-implicit-type-methods\n");
  EXPECT_NE(got.find("Field 'len' not found in constant object"), std::string::npos) << got;
  EXPECT_EQ(constant("\"abc\".$len()", "#forbid-implicit-type-methods\n"), "3");
}

TEST_F(ConstEvalTest, BuiltValuesAreFrozenComputedOnesAreNot)
{
  // The flag belongs to the value, not to its type: the 3 from a pure call is immutable, the 3
  // from 1 + 2 isn't. A member read from a frozen table is frozen too.
  const struct
  {
    const char *expr;
    bool immutable;
  } cases[] = {
    {"[1]", true}, {"{a = 1}", true}, {"{a = [1]}.a", true}, {"\"abc\".len()", true},
    {"1", false}, {"1 + 2", false}, {"\"a\" + \"b\"", false},
  };
  for (const auto &c : cases)
  {
    SQObjectPtr v;
    ASSERT_EQ(compileConstant(c.expr, "", v), "") << c.expr;
    EXPECT_EQ(sq_isimmutable(v), c.immutable) << c.expr;
  }
}

// A fold inside code is an optimization: where the evaluation would fail,
// the expression is compiled as written and fails when it runs, where the
// program may catch it. The compilation reports nothing and leaves the VM's
// last error; what cannot fail is still folded.
TEST_F(ConstEvalTest, AFoldThatWouldFailIsLeftToRunTime)
{
  // The quotes in the expected texts come from render, as the caught error is a string. The
  // instanceof row differs from the constant evaluator's "checking instance with non-class", which
  // shows that the running code raised it.
  const ValueCase cases[] = {
    {"\"abc\".fail()", "\"boom\""},
    {"\"abc\".len() + \"abc\".fail()", "\"boom\""},
    {"1 / 0", "\"integer division by zero\""},
    {"-\"s\"", "\"attempt to negate a string\""},
    {"1 instanceof 2", "\"cannot apply instanceof between a integer and a integer\""},
    {"\"abc\".missing", "\"the index 'missing' (type='string') does not exist\""},
  };
  for (const ValueCase &c : cases)
  {
    const std::string src = std::string("return (function() { try { return ") + c.expr + " } catch (e) { return e } })()";
    host.messages.clear();
    // A marker that must survive the failed fold, which raises an error of its own in the VM. It
    // is checked before runMain, since running the code may replace it.
    vm->_last_error = SQObjectPtr::FromString(ss, "earlier");
    SQObjectPtr proto;
    ASSERT_TRUE(SQCompilation::compile(&host, vm, src.data(), src.size(), nullptr, "test.nut", proto, true)) << c.expr;
    EXPECT_TRUE(host.messages.empty()) << c.expr;
    EXPECT_EQ(render(vm->_last_error), "\"earlier\"") << c.expr;
    EXPECT_EQ(render(runMain(proto)), c.expected) << c.expr;
  }

  SQObjectPtr proto;
  // The result 3 * 2 = 6 would be the same without folding, so the missing CALL in the listing is
  // what shows that the call was evaluated during compilation.
  const std::string folded = "return \"abc\".len() * 2";
  ASSERT_TRUE(SQCompilation::compile(&host, vm, folded.data(), folded.size(), nullptr, "test.nut", proto, true));
  const std::string listing = proto_listing(_funcproto(proto));
  EXPECT_EQ(listing.find("CALL"), std::string::npos) << listing;
  EXPECT_EQ(render(runMain(proto)), "6");
}

TEST_F(ConstEvalTest, EvaluationLeavesTheStackAndPositionAsFound)
{
  // One evaluation that succeeds, 3 + 2 = 5, and one that fails inside a native method must both
  // leave the stack top unchanged and the evaluation position null.
  SQInteger top = vm->_top;
  SQObjectPtr v;
  EXPECT_EQ(compileConstant("\"abc\".len() + \"de\".len()", "", v), "");
  EXPECT_EQ(render(v), "5");
  EXPECT_NE(compileConstant("\"abc\".fail()", "", v), "");
  EXPECT_EQ(vm->_top, top);
  EXPECT_EQ(ss->_const_eval_pos, nullptr);
}

} // namespace
