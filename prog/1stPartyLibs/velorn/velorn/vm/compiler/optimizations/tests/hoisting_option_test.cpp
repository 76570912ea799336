// The parse step runs closure hoisting exactly when the compiling state's
// option set asks for it.
#include "closureHoisting.h"

#include "astdump.h"
#include "compiler.h"
#include "tests/vm_state_fixture.h"
#include "vmcompilerhost.h"

#include <gtest/gtest.h>

#include <string>

namespace SQCompilation
{
namespace
{

class HoistingOptionTest : public VMStateTest
{
protected:
  // Runs before the base fixture's destructor, so the error value is released ahead of anything
  // that destructor tears down.
  ~HoistingOptionTest() override { lastError.Null(); }

  std::string parsed(SQUnsignedInteger options)
  {
    // Must be set before the parse, which reads the option set from this state to decide whether
    // to hoist.
    ss->_compilation_options = options;
    VMCompilerHost host(ss, nullptr, &lastError);
    const std::string src = "function f() { return @() 1 }";
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "a.nut", false, true);
    EXPECT_NE(h, nullptr);
    // EXPECT_NE records a failure without returning, so a null tree still gets here and yields an
    // empty dump.
    std::string d = h ? dumpAst(h->root, true) : "";
    releaseAst(&host, h);
    return d;
  }

  SQObjectPtr lastError;
};

TEST_F(HoistingOptionTest, OnlyTheHoistingBitSwitchesItOn)
{
  const std::string asParsed = "(BLOCK (VAR f let (FUNCTION f (PARAMS) (BLOCK (RETURN (FUNCTION (anonymous) lambda "
                               "(PARAMS) (BLOCK (RETURN lambda 1))))))))";
  EXPECT_EQ(parsed(0), asParsed);
  // Every bit except 0x2 is set, so a check for merely nonzero options would fail here.
  EXPECT_EQ(parsed(~SQUnsignedInteger(CO_CLOSURE_HOISTING_OPT)), asParsed);
  // The lambda uses no outer names, so it moves past f to the root, declared just before f.
  EXPECT_EQ(parsed(CO_CLOSURE_HOISTING_OPT),
    "(BLOCK (VAR $ch0 let (FUNCTION (anonymous) lambda (PARAMS) (BLOCK (RETURN lambda 1)))) (VAR f let (FUNCTION f "
    "(PARAMS) (BLOCK (RETURN (ID $ch0))))))");
}

} // namespace
} // namespace SQCompilation
