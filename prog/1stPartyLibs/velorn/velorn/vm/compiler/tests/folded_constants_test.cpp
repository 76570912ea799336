// Every way the compiler folds a constant must give what the program
// computes when nothing is folded: a global constant (the constant
// evaluator), a returned operation on literals (the optimizer's folds) and
// the same operation on a function's parameters, run by the interpreter.
#include "compiler.h"
#include "vm_state_fixture.h"
#include "proto_listing.h"
#include "test_host.h"

#include <sqclosure.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

class FoldedConstantsTest : public RootVMTest
{
protected:
  bool compile(const std::string &src, SQObjectPtr &proto)
  {
    host.lastError.clear();
    return SQCompilation::compile(&host, vm, src.data(), src.size(), nullptr, "test.nut", proto, true);
  }

  // What the script returns, as "type value", or "error: <message>".
  std::string run(const std::string &src)
  {
    SQObjectPtr proto;
    if (!compile(src, proto))
      return "error: " + host.lastError;
    SQObjectPtr closure(SQClosure::Create(ss, _funcproto(proto)));
    SQInteger top = vm->_top;
    vm->Push(closure);
    vm->Push(vm->_root_table);
    SQObjectPtr result;
    bool ok = vm->Call(closure, 1, vm->_top - 1, result, SQFalse);
    while (vm->_top > top)
      vm->Pop();
    if (!ok)
      return "error: " + std::string(sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : "?");
    return describe(result);
  }

  std::string describe(const SQObjectPtr &v)
  {
    SQObjectPtr text;
    if (!vm->ToString(v, text))
      return "?";
    return std::string(GetTypeName(v)) + " " + _stringval(text) + bits(v);
  }

  // Floats also by their bit pattern, so that a last-bit difference shows.
  static std::string bits(const SQObjectPtr &v)
  {
    if (sq_type(v) != OT_FLOAT)
      return "";
    return " #" + std::to_string(v._unVal.raw & 0xFFFFFFFFu);
  }

  std::string constant(const std::string &expr)
  {
    SQObjectPtr proto;
    if (!compile("global const R = " + expr, proto))
      return "error";
    SQObjectPtr key = SQObjectPtr::FromString(ss, "R"), value;
    _table(ss->_consts)->Get(key, value);
    _table(ss->_consts)->Remove(key);
    return describe(value);
  }

  SQCompilation::TestHost host;

  // The value three ways: the operation on two parameters at run time, the
  // same operation returned on literals, on a local and a literal, and as a
  // global constant.
  void expectFoldsAgree(const std::string &l, const std::string &op, const std::string &r, int &compared)
  {
    std::string expr = l + " " + op + " " + r;
    std::string atRunTime = run("local f = function(l, r) { return l " + op + " r }\nreturn f(" + l + ", " + r + ")");
    if (atRunTime.rfind("error", 0) == 0)
    {
      // A constant cannot hold it; code that computes it fails when it runs.
      EXPECT_EQ(constant(expr), "error") << expr;
      EXPECT_EQ(run("return " + expr), atRunTime) << expr;
      return;
    }
    EXPECT_EQ(run("return " + expr), atRunTime) << expr;
    EXPECT_EQ(run("local x = " + l + "\nreturn x " + op + " " + r), atRunTime) << expr;
    EXPECT_EQ(constant(expr), atRunTime) << expr;
    compared++;
  }
};

TEST_F(FoldedConstantsTest, FoldedAndRunTimeResultsAgree)
{
  const char *operands[] = {"1", "-7", "3", "2147483647", "-2147483648", "0.5", "-2.25", "1e10", "0", "64"};
  const char *operators[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>", "<", "<=>", "==", "!="};
  int compared = 0;
  for (const char *op : operators)
    for (const char *l : operands)
      for (const char *r : operands)
        expectFoldsAgree(l, op, r, compared);
  EXPECT_GT(compared, 800);
}

// 16777217 has no 32-bit float: converted first, it would fold to 16777216
// plus the other operand.
TEST_F(FoldedConstantsTest, AnIntegerWithoutAFloatFoldsWithAFloatAsAtRunTime)
{
  int compared = 0;
  for (const char *op : {"+", "-", "*", "/"})
  {
    expectFoldsAgree("16777217", op, "0.5", compared);
    expectFoldsAgree("16777217", op, "1.5", compared);
  }
  EXPECT_EQ(compared, 8);
  EXPECT_EQ(constant("16777217 + 0.5"), "float 1.67772e+07 #1266679809");
}

// The interpreter's fast paths (mixed operands, add-constant) compute as its
// arithmetic routine does: in double, with the integer converted exactly.
// Extended precision or a float-converted constant rounds these differently.
TEST_F(FoldedConstantsTest, InterpreterFastPathsMatchTheArithmeticRoutine)
{
  int compared = 0;
  expectFoldsAgree("16777217", "+", "9.3132257e-10", compared);
  expectFoldsAgree("0.5", "+", "16777217", compared);
  expectFoldsAgree("-2.25", "-", "16777217", compared);
  EXPECT_EQ(compared, 3);
}

} // namespace

namespace
{
// A constant moved into a compare-and-jump must decide the branch as the
// comparison of two slots did.
TEST_F(FoldedConstantsTest, ConstantsMovedIntoJumpsCompareAsBefore)
{
  const char *values[] = {"16777217", "16777216", "-16777217", "0.5", "2147483647", "16777216.0", "33554433", "-3"};
  const char *constants[] = {"16777216.0", "3", "16777217", "0.5", "1e10", "33554432", "-16777216.0", "2147483647"};
  const char *operators[] = {"<", "<=", ">", ">="};
  for (const char *op : operators)
    for (const char *c : constants)
    {
      std::string fn = std::string("function(a) { if (a ") + op + " " + c + ") return \"yes\"\n return \"no\" }";
      for (const char *v : values)
      {
        std::string call = "return (" + fn + ")(" + v + ")";
        EXPECT_EQ(run(call), run("#disable-optimizer\n" + call)) << v << " " << op << " " << c;
      }
    }
}
} // namespace
