/*
 * Checks warnings and errors from the source text to what the host receives. The parser cases run
 * a whole parse and compare the warning ids that TestHost recorded. Other tests build a
 * ContextFixture, which can lex the text to collect its comments, then ask the compilation context
 * whether a diagnostic is disabled, or let it report one and read the messages the host kept. The
 * switch for syntax warnings is shared between tests, so the test that turns it off must turn it
 * on again.
 */
#include "parse_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace SQCompilation;

namespace
{
// Table ids of the warnings a parse reports, in order.
std::vector<int> warningIds(const std::string &src)
{
  TestHost host;
  parseResult(host, src);
  std::vector<int> ids;
  // Errors are recorded as -1 because they have no table id, so they are left out here.
  for (int id : host.records)
    if (id != -1)
      ids.push_back(id);
  return ids;
}

struct DiagCase
{
  const char *src;
  std::vector<int> ids;
};

// Many rows are near twins: [a -1] warns while [a - 1] and [a, -1] don't, and [1, 2 3] warns for
// mixing commas with blanks while [1 2 3] doesn't. An empty id list demands silence.
const DiagCase kDiagCases[] = {
  {"foo\n(1)", {190}},
  {"if (x) a()\nelse b()", {}},
  {"if (x) { a() } b()", {192}},
  {"while (x) {} y()", {192}},
  {"for (;;) {} y()", {192}},
  {"foreach (a in b) {} y()", {192}},
  {"if (x)\n{\n}", {263}},
  {"function f()\n{\n}", {263}},
  {"x = @()\n{}", {}},
  {"x = [a -1]", {272}},
  {"f(x +y)", {272}},
  {"x = [a - 1]\nx = [a, -1]\nx = [a -  1]", {}},
  {"f(a (b))", {267}},
  {"x = [a [0]]", {267}},
  {"x = [1, 2 3]", {269}},
  {"x = [1, 2, 3]\ny = [1 2 3]", {}},
  {"while (x)\n  a()\n  b()", {262}},
  {"if (x)\n  a()\n  else b()", {262}},
  {"if (x) a()\n  else\n  b()", {262}},
};

TEST(Diagnostics, ParserReportsLayoutWarnings)
{
  for (const DiagCase &c : kDiagCases)
    EXPECT_EQ(warningIds(c.src), c.ids) << c.src;
}

TEST(Diagnostics, TableHasEveryRowInOrder)
{
  // The row count, the last id and the row at index 55 are fixed here, so adding a row means
  // updating these numbers. The strict comparison below also rejects two rows with the same id.
  ASSERT_EQ(int(DI_NUM_OF_DIAGNOSTICS), 113);
  for (int i = 1; i < DI_NUM_OF_DIAGNOSTICS; i++)
    EXPECT_LT(diagnosticDescriptors[i - 1].id, diagnosticDescriptors[i].id);
  EXPECT_EQ(diagnosticDescriptors[DI_DECLARED_NEVER_USED].id, 228);
  EXPECT_EQ(diagnosticDescriptors[112].id, 348);
  EXPECT_STREQ(diagnosticDescriptors[55].textId, "extent-to-append");
}

// A context over a text with kept comments, reporting into a test host.
struct ContextFixture
{
  // Members are initialised in declaration order, so host must stay declared before arena and
  // comments, which take its allocator. ctx is last because it points to the others.
  explicit ContextFixture(const std::string &text, bool keepComments = true) :
    src(text), arena(host.allocator(), "tmp"), comments(host.allocator())
  {
    if (keepComments)
    {
      // the lexer fills the store exactly as a kept tree would have it
      SQCompilationContext lctx(&host, &arena, "t.nut", src.data(), src.size(), &comments, true);
      SQLexer lex(lctx, &comments);
      lex.Init(src.data(), src.size());
      // The tokens are dropped. The loop runs until Lex gives 0 at the end of input, so that the
      // whole text's comments are stored.
      while (lex.Lex() != 0)
      {
      }
    }
    ctx = std::make_unique<SQCompilationContext>(&host, &arena, "t.nut", src.data(), src.size(),
      keepComments ? &comments : nullptr, true);
  }
  std::string src;
  TestHost host;
  Arena arena;
  Comments comments;
  std::unique_ptr<SQCompilationContext> ctx;
};

TEST(Diagnostics, MessageCarriesSeverityIdAndTextId)
{
  ContextFixture f("x\ny\n", false);
  f.ctx->reportDiagnostic(DI_DECLARED_NEVER_USED, 1, 0, 1, "Local variable", "x");
  f.ctx->reportDiagnostic(DI_EXTENT_TO_APPEND, 2, 0, 1);
  ASSERT_EQ(f.host.messages.size(), 2u);
  EXPECT_EQ(f.host.messages[0].message, "WARNING: w228 (declared-never-used) Local variable 'x' was declared but never used.");
  EXPECT_EQ(f.host.messages[0].severity, 1);
  EXPECT_EQ(f.host.messages[1].message.rfind("HINT: h270 (extent-to-append) ", 0), 0u);
  EXPECT_EQ(f.host.messages[1].severity, 0);
}

TEST(Diagnostics, CommentSuppressesOnItsLineOnly)
{
  std::string text;
  for (int i = 1; i <= 12; i++)
    text += i == 10 ? "x // -w228\n" : "x\n";
  ContextFixture f(text);
  EXPECT_TRUE(f.ctx->isDisabled(DI_DECLARED_NEVER_USED, 10, 0));
  EXPECT_FALSE(f.ctx->isDisabled(DI_DECLARED_NEVER_USED, 11, 0));
  EXPECT_FALSE(f.ctx->isDisabled(DI_ASSIGNED_TWICE, 10, 0));
}

TEST(Diagnostics, SuppressionMatchesWholeTokensOnly)
{
  struct Case
  {
    const char *comment;
    bool suppressed;
  };
  // A match needs the leading dash and must end where the id or name ends: -w228 followed by a
  // comma counts, -w2280 and -w228x don't.
  const Case cases[] = {
    {"// -w228", true},
    {"// fine -declared-never-used here", true},
    {"// -w2280", false},
    {"// -w228x", false},
    {"// -declared-never-used-twice", false},
    {"/* -w228, -w206 */", true},
    {"// w228", false},
  };
  for (const Case &c : cases)
  {
    ContextFixture f(std::string("x ") + c.comment + "\n");
    EXPECT_EQ(f.ctx->isDisabled(DI_DECLARED_NEVER_USED, 1, 0), c.suppressed) << c.comment;
  }
}

TEST(Diagnostics, FileWideSuppression)
{
  ContextFixture f("a\nb // -file:declared-never-used\nc\n");
  EXPECT_TRUE(f.ctx->isDisabled(DI_DECLARED_NEVER_USED, 1, 0));
  EXPECT_TRUE(f.ctx->isDisabled(DI_DECLARED_NEVER_USED, 3, 0));
  EXPECT_FALSE(f.ctx->isDisabled(DI_ASSIGNED_TWICE, 3, 0));
  f.ctx->reportDiagnostic(DI_DECLARED_NEVER_USED, 3, 0, 1, "Local variable", "c");
  EXPECT_TRUE(f.host.messages.empty());
}

TEST(Diagnostics, RequireResolutionSkipComment)
{
  ContextFixture f("a // -skip-require\nb\n");
  EXPECT_TRUE(f.ctx->isRequireResolutionSkipped(1));
  EXPECT_FALSE(f.ctx->isRequireResolutionSkipped(2));
}

TEST(Diagnostics, SyntaxWarningsSwitchOffLeavesAnalysisRows)
{
  enableSyntaxWarnings(false);
  ContextFixture f("x\n", false);
  EXPECT_TRUE(f.ctx->isDisabled(DI_SPACE_AT_EOL, 1, 0));
  EXPECT_TRUE(f.ctx->isDisabled(DI_NOT_UNARY_OP, 1, 0));
  EXPECT_FALSE(f.ctx->isDisabled(DI_DECLARED_NEVER_USED, 1, 0));
  EXPECT_FALSE(f.ctx->isDisabled(DI_MISSING_MODULE, 1, 0));
  EXPECT_TRUE(warningIds("x = [a -1]").empty());
  // The EXPECT checks above don't leave the test when they fail, so the switch is still restored
  // for later tests.
  enableSyntaxWarnings(true);
  EXPECT_EQ(warningIds("x = [a -1]"), std::vector<int>{272});
}

TEST(Diagnostics, TrailingSpacesReportLastBlankOfEachLine)
{
  TestHost host;
  std::string text = "a  \nb\t\r\nc ";
  checkTrailingSpaces(&host, "t.nut", text.data(), text.size());
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0].line, 1);
  EXPECT_EQ(host.messages[0].column, 2);
  EXPECT_EQ(host.messages[1].line, 2);
  EXPECT_EQ(host.messages[1].column, 1);
  EXPECT_EQ(host.messages[0].message, "WARNING: w277 (space-at-eol) Whitespace at the end of line.");
}

TEST(Diagnostics, ErrorExcerptPointsAtColumn)
{
  ContextFixture f("\nabcdefg\nnext\n", false);
  EXPECT_THROW(f.ctx->error(2, 4, 3, "bad %s", "thing"), CompilerError);
  ASSERT_EQ(f.host.messages.size(), 1u);
  EXPECT_EQ(f.host.messages[0].message, "ERROR: bad thing");
  EXPECT_EQ(f.host.messages[0].severity, 2);
  EXPECT_EQ(f.host.messages[0].excerpt, "\nabcdefg\n    ^--\nnext\n\n");
  EXPECT_EQ(f.host.lastError, "ERROR: bad thing");
}

TEST(Diagnostics, ErrorWithoutPositionHasNoExcerpt)
{
  ContextFixture f("abc", false);
  EXPECT_THROW(f.ctx->error("no place"), CompilerError);
  EXPECT_EQ(f.host.messages[0].line, -1);
  EXPECT_EQ(f.host.messages[0].excerpt, "");
}

TEST(Diagnostics, LongErrorMessageIsCut)
{
  ContextFixture f("abc", false);
  std::string big(5000, 'x');
  EXPECT_THROW(f.ctx->error(1, 0, 1, "%s", big.c_str()), CompilerError);
  EXPECT_EQ(f.host.messages[0].message.size(), 2047u);
}

TEST(Diagnostics, NothingReachesHandlerWithoutRaiseError)
{
  TestHost host;
  std::string src = "x = ";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, false);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(host.messages.empty());
  // The failure is still noted in records and lastError, although no message is delivered.
  EXPECT_EQ(host.records, std::vector<int>{-1});
  EXPECT_EQ(host.lastError, "ERROR: expected 'expression'");
}
} // namespace
