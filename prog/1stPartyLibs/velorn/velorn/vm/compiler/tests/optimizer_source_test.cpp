// The optimizer on what the code generator emits: source → instructions of
// the finished function.
#include "codegen_fixture.h"

namespace
{

class OptimizedSourceTest : public CodegenTest
{
protected:
  OptimizedSourceTest()
  {
    vm->Init(nullptr, 1024);
    ss->_root_vm = vmhold; // folding computes on the root VM, as opening a VM makes it
  }
};

struct SourceCase
{
  const char *src;
  const char *expected;
};

TEST_F(OptimizedSourceTest, RewritesOfCompiledFunctions)
{
  const SourceCase cases[] = {
    {"local a = 5\nif (a < 3) return 1\nreturn 2",
      "   0 OP_LOADINT A=2 B=5\n"
      "   1 OP_JCMPI A=+2 (->4) B=3 C=2 D=1\n"
      "   2 OP_LOADINT A=3 B=1\n"
      "   3 OP_RETURN A=1 B=3\n"
      "   4 OP_LOADINT A=3 B=2\n"
      "   5 OP_RETURN A=1 B=3\n"
      "   6 OP_RETURN A=255 B=0\n"},
    {"local a = 5\nif (a > 1.5) return 1",
      "   0 OP_LOADINT A=2 B=5\n"
      "   1 OP_JCMPF A=+2 (->4) B=1.5 C=2 D=4\n"
      "   2 OP_LOADINT A=3 B=1\n"
      "   3 OP_RETURN A=1 B=3\n"
      "   4 OP_RETURN A=255 B=0\n"},
    {"local a = 5\nif (a <= 3000000000) return 1",
      "   0 OP_LOADINT A=2 B=5\n"
      "   1 OP_JCMPK A=3000000000 B=+2 (->4) C=2 D=3\n"
      "   2 OP_LOADINT A=3 B=1\n"
      "   3 OP_RETURN A=1 B=3\n"
      "   4 OP_RETURN A=255 B=0\n"},
    // the local keeps its value; the sum is loaded
    {"local x = 3\nreturn x + 2",
      "   0 OP_LOADINT A=2 B=3\n"
      "   1 OP_LOADINT A=3 B=5\n"
      "   2 OP_RETURN A=1 B=3\n"
      "   3 OP_RETURN A=255 B=0\n"},
    {"local x = 0.5\nreturn x * 3",
      "   0 OP_LOADFLOAT A=2 B=0.5\n"
      "   1 OP_LOADFLOAT A=3 B=1.5\n"
      "   2 OP_RETURN A=1 B=3\n"
      "   3 OP_RETURN A=255 B=0\n"},
    // a store into a parameter stays although no debug range covers it
    {"function f(x) { x = 5\n return x + 1 }",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_LOADINT A=1 B=5\n"
      "     1 OP_LOADINT A=2 B=6\n"
      "     2 OP_RETURN A=1 B=2\n"
      "     3 OP_RETURN A=255 B=0\n"},
    // the inner test jumped to the jump over the else branch
    {"local a = 1, b = 2\nif (a) { if (b) a = 3 } else b = 4\nb = a\nreturn b",
      "   0 OP_LOADINT A=2 B=1\n"
      "   1 OP_LOADINT A=3 B=2\n"
      "   2 OP_JZ A=2 B=+3 (->6) C=0\n"
      "   3 OP_JZ A=3 B=+3 (->7) C=0\n"
      "   4 OP_LOADINT A=2 B=3\n"
      "   5 OP_JMP B=+1 (->7)\n"
      "   6 OP_LOADINT A=3 B=4\n"
      "   7 OP_MOVE A=3 B=2\n"
      "   8 OP_RETURN A=1 B=3\n"
      "   9 OP_RETURN A=255 B=0\n"},
    // the first branch returns its value where it had jumped to the return
    {"function f(n) { return n < 2 ? n : -n }",
      "   0 OP_CLOSURE A=2 B=0\n"
      "   1 OP_RETURN A=255 B=0\n"
      "function 0:\n"
      "     0 OP_JCMPI A=+1 (->2) B=2 C=1 D=1\n"
      "     1 OP_RETURN A=1 B=1\n"
      "     2 OP_NEG A=2 B=1\n"
      "     3 OP_RETURN A=1 B=2\n"
      "     4 OP_RETURN A=255 B=0\n"},
  };
  for (const SourceCase &c : cases)
    EXPECT_EQ(compileText(c.src), c.expected) << c.src;
}

TEST_F(OptimizedSourceTest, TheDirectiveLeavesCodeAsEmitted)
{
  EXPECT_EQ(compileText("#disable-optimizer\nlocal x = 3\nreturn x + 2"),
    "   0 OP_LOADINT A=2 B=3\n"
    "   1 OP_ADDI A=3 B=2 C=2 D=0\n"
    "   2 OP_RETURN A=1 B=3\n"
    "   3 OP_RETURN A=255 B=0\n");
}

} // namespace
