/*
 * Checks the host that connects the compiler to a VM's shared state. Each test parses a short
 * source through VMCompilerHost and looks at what reached the state: messages in its error and
 * diagnostic callbacks, the last error, interned strings and language features. The callbacks
 * store what they get in globals, which the fixture empties before it installs them.
 */
#include "astdump.h"
#include "compiler.h"
#include "vm_state_fixture.h"
#include "vmcompilerhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{
struct Reported
{
  SQInteger severity;
  std::string message;
  SQInteger line, column;
};
// Global because the callbacks are plain functions and are given no pointer to the test.
std::vector<Reported> g_reported;
std::vector<int> g_diagIds;

void errorHandler(HSQUIRRELVM, SQInteger severity, const SQChar *desc, const SQChar *, SQInteger line, SQInteger column,
  const SQChar *)
{
  g_reported.push_back({severity, desc, line, column});
}

void diagCallback(HSQUIRRELVM, const SQCompilerMessage *msg) { g_diagIds.push_back(msg->intId); }

class VMHostTest : public VMStateTest
{
protected:
  VMHostTest()
  {
    g_reported.clear();
    g_diagIds.clear();
    ss->_compiler_error_handler = errorHandler;
    ss->_compiler_diag_cb = diagCallback;
  }
  // Lets go of the error string before the base class deletes the shared state that the string
  // belongs to.
  ~VMHostTest() override { lastError.Null(); }
  SQObjectPtr lastError;
};

// One syntax error arrives in three places: the handler with severity 2, the diagnostic callback
// with id -1, and `lastError` as a string. No tree is returned, so there is nothing to release.
TEST_F(VMHostTest, ErrorReachesHandlerAndLastError)
{
  VMCompilerHost host(ss, nullptr, &lastError);
  std::string src = "x = ";
  EXPECT_EQ(parseToAst(&host, src.data(), src.size(), "a.nut", false, true), nullptr);
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0].severity, 2);
  EXPECT_EQ(g_reported[0].message, "ERROR: expected 'expression'");
  EXPECT_EQ(g_diagIds, std::vector<int>{-1});
  ASSERT_EQ(sq_type(lastError), OT_STRING);
  EXPECT_STREQ(_stringval(lastError), "ERROR: expected 'expression'");
}

TEST_F(VMHostTest, DocstringsAreInternedAndHeldByTheTree)
{
  VMCompilerHost host(ss, nullptr, &lastError);
  std::string src = "function f() {\n@@\"the doc\"\n}";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "a.nut", true, true);
  ASSERT_NE(h, nullptr);
  // A function statement is stored as a variable declaration whose initializer is the function.
  auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(h->root->statements()[0])->initializer());
  SQObjectPtr same = SQObjectPtr::FromString(ss, "the doc", -1);
  // Equal strings are interned once, so comparing pointers proves that the docstring was not
  // copied.
  EXPECT_EQ(f->docstring, _stringval(same)); // the very characters of the interned string
  EXPECT_GE(_string(same)->_uiRef, 2u);
  releaseAst(&host, h);
  // Releasing the tree gives up its reference and leaves only the one held by `same`.
  EXPECT_EQ(_string(same)->_uiRef, 1u);
}

TEST_F(VMHostTest, DefaultDirectiveChangesSharedStateFeatures)
{
  VMCompilerHost host(ss, nullptr, &lastError);
  EXPECT_EQ(ss->_lang_features, 0x14u);
  std::string src = "#default:allow-delete-operator\ndelete a.b";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "a.nut", false, true);
  ASSERT_NE(h, nullptr);
  releaseAst(&host, h);
  // The directive cleared bit 0x4 (0x14 to 0x10) in the state itself, so the change outlives the
  // tree.
  EXPECT_EQ(ss->_lang_features, 0x10u);
}

// A warning has severity 1 and does not stop the parse. The reported line is that of the
// parenthesis, not of `foo`, and the id 190 matches the w190 in the text.
TEST_F(VMHostTest, WarningsGoThroughTheSameHandler)
{
  VMCompilerHost host(ss, nullptr, &lastError);
  std::string src = "foo\n(1)";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "a.nut", false, true);
  ASSERT_NE(h, nullptr);
  releaseAst(&host, h);
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0].severity, 1);
  EXPECT_EQ(g_reported[0].message, "WARNING: w190 (paren-is-function-call) '(' on a new line parsed as function call.");
  EXPECT_EQ(g_reported[0].line, 2);
  EXPECT_EQ(g_diagIds, std::vector<int>{190});
}
} // namespace
