/*
 * Checks the lexer by turning source texts into readable token lists and comparing them with
 * tables of expected texts. lexAll builds a fresh host, arena and compilation context for a
 * source, pulls tokens until the lexer returns 0 and prints them through tokenText; a
 * CompilerError yields the last message the host recorded instead. The later tests look at what
 * the printed tokens leave out: the previous token, flags, columns, collected comments and the
 * switch into template mode.
 */
#include "lexer.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>
#include <xmmintrin.h>

using namespace SQCompilation;

namespace
{
// Engine threads flush denormals to zero once the kernel's start-up code is
// linked in; these checks are about exact texts of every float, subnormals
// included, so they run with IEEE denormals.
struct IeeeDenormalsScope
{
  // Holds the whole control register as found on entry, so the destructor restores the caller's
  // settings whichever they were. The register belongs to a thread, so a scope has to end on the
  // thread that began it.
  unsigned saved = _mm_getcsr();
  // Bit 0x8000 flushes subnormal results to zero and bit 0x0040 reads subnormal operands as zero;
  // rounding mode and exception masks stay as saved.
  IeeeDenormalsScope() { _mm_setcsr(saved & ~0x8040u); }
  ~IeeeDenormalsScope() { _mm_setcsr(saved); }
};

// A token with neither a value, a character nor a keyword text prints as its number, such as
// TK326, so renumbering the token kinds changes the expected texts below.
std::string tokenText(const SQLexer &lex, SQInteger t)
{
  switch (t)
  {
    case TK_IDENTIFIER: return std::string("ID(") + lex._stringValue + ")";
    case TK_STRING_LITERAL: return "STR(" + std::string(lex._stringValue, lex._stringLength) + ")";
    case TK_INTEGER: return "INT(" + std::to_string(lex._intValue) + ")";
    case TK_FLOAT: {
      char b[64];
      // Nine significant digits tell any two 32-bit floats apart, which is why 1.5e-3 prints as
      // 0.00150000001.
      snprintf(b, sizeof(b), "FLOAT(%.9g)", double(lex._floatValue));
      return b;
    }
    case TK_DIRECTIVE: return std::string("DIR(") + lex._stringValue + ")";
    case TK_DOCSTRING: return std::string("DOC(") + lex._stringValue + ")";
    default:
      if (t < 128)
        return std::string("'") + char(t) + "'";
      if (const char *kw = SQLexer::Tok2Str(t))
        return kw;
      return "TK" + std::to_string(t);
  }
}

// Tokens joined by spaces, or the error with its position.
std::string lexAll(const std::string &src, Comments *comments = nullptr)
{
  TestHost host;
  Arena arena(host.allocator(), "tmp");
  SQCompilationContext ctx(&host, &arena, "test.nut", src.data(), src.size(), comments, true);
  SQLexer lex(ctx, comments);
  lex.Init(src.data(), src.size());
  std::string out;
  try
  {
    for (SQInteger t = lex.Lex(); t != 0; t = lex.Lex())
    {
      if (!out.empty())
        out += ' ';
      out += tokenText(lex, t);
    }
  }
  catch (const CompilerError &)
  {
    // Tokens read before the error are dropped: "x 007" gives only the message, without ID(x).
    const RecordedMessage &m = host.messages.back();
    return m.message + " @" + std::to_string(m.line) + ":" + std::to_string(m.column);
  }
  return out;
}

struct LexCase
{
  const char *src;
  const char *expected;
};

// A hex literal may fill all 64 bits and so reads as -1, while a decimal one ends at
// 9223372036854775807. Outside a string, the two UTF-8 bytes of one letter come out as two tokens,
// TK195 and TK169.
const LexCase kTokenCases[] = {
  {"1_000_000", "INT(1000000)"},
  {"0x_ff", "INT(255)"},
  {"0xFFFFFFFFFFFFFFFF", "INT(-1)"},
  {"9223372036854775807", "INT(9223372036854775807)"},
  {"0.5 0 0e3", "FLOAT(0.5) INT(0) FLOAT(0)"},
  {"1.5e-3", "FLOAT(0.00150000001)"},
  {"3.4028235e38", "FLOAT(3.40282347e+38)"},
  {"1e-40", "FLOAT(9.9999461e-41)"},
  {"'a'", "INT(97)"},
  {"\"a\\tb\\x41\\u00e9\"", "STR(a\tbA\xc3\xa9)"},
  {"@\"a\\n\"\"b\"", "STR(a\\n\"b)"},
  {"@\"x\ny\" z", "STR(x\ny) ID(z)"},
  {"a.b a?.b a.$b a?.$b", "ID(a) '.' ID(b) ID(a) TK326 ID(b) ID(a) TK341 ID(b) ID(a) TK342 ID(b)"},
  {"== != <= >= <=> << >> >>> <- :: ++ -- += -= *= /= %= && ||",
    "TK264 TK265 TK266 TK267 TK305 TK296 TK297 TK306 TK281 TK299 TK303 TK304 TK289 TK290 TK317 TK318 TK319 TK270 "
    "TK271"},
  {"?( ?? ?[ ? ...", "TK329 TK328 TK327 '?' TK312"},
  {"$$x", "'$' ID(x)"},
  {"$${", "TK344"},
  {"$\"a\"", "TK340 STR(a)"},
  {"#allow-switch-statement #pos:1:2", "DIR(allow-switch-statement) DIR(pos:1:2)"},
  {"@@\"doc\"", "DOC(doc)"},
  {"while local let not import __LINE__", "while local let not ID(import) __LINE__"},
  {"a // c\n/* x\ny */ b", "ID(a) ID(b)"},
  {"\xc3\xa9", "TK195 TK169"},
};

TEST(Lexer, TokensOfSourceTexts)
{
  IeeeDenormalsScope ieee;
  for (const LexCase &c : kTokenCases)
    EXPECT_EQ(lexAll(c.src), c.expected) << c.src;
}

// Lines count from 1 and columns from 0. The position is where the offending token starts, not
// where reading stopped: the string broken by a newline is reported at 1:0.
const LexCase kErrorCases[] = {
  {"0x", "ERROR: expected hex digits after '0x' @1:0"},
  {"0x11111111111111111", "ERROR: too many digits for a hex number @1:0"},
  {"9223372036854775808", "ERROR: integer constant overflow @1:0"},
  {"99999999999999999999", "ERROR: integer constant overflow @1:0"},
  {"x 007", "ERROR: leading 0 is not allowed, octal numbers are not supported @1:2"},
  {"1e", "ERROR: exponent expected @1:0"},
  {"1.2.3", "ERROR: malformed number @1:0"},
  {"12ab", "ERROR: malformed number @1:0"},
  {"1e39", "ERROR: float constant overflow @1:0"},
  {"1e-50", "ERROR: float constant underflow @1:0"},
  {"''", "ERROR: empty constant @1:0"},
  {"'ab'", "ERROR: constant too long @1:0"},
  {"\"abc", "ERROR: unfinished string @1:0"},
  {"\"a\nb\"", "ERROR: newline in a constant @1:0"},
  {"\"\\q\"", "ERROR: unrecognised escape char @1:0"},
  {"\"\\xg\"", "ERROR: hexadecimal number expected @1:0"},
  {"\"\\ud800\"", "ERROR: invalid unicode escape @1:0"},
  {"\"\\U110000\"", "ERROR: invalid unicode escape @1:0"},
  {"a..b", "ERROR: invalid token '..' @1:1"},
  {"/* open", "ERROR: missing \"*/\" in comment @1:0"},
  {"\x01", "ERROR: unexpected character '(control)' @1:0"},
  {"#", "ERROR: error parsing directive @1:0"},
  {"@@x", "ERROR: error parsing the docstring @1:0"},
  {"\n  \"", "ERROR: error parsing the string @2:2"},
};

TEST(Lexer, ErrorsWithPositions)
{
  for (const LexCase &c : kErrorCases)
    EXPECT_EQ(lexAll(c.src), c.expected) << c.src;
}

TEST(Lexer, LineFeedBecomesPreviousTokenAndFlag)
{
  TestHost host;
  Arena arena(host.allocator(), "tmp");
  std::string src = "a // comment\n  b";
  SQCompilationContext ctx(&host, &arena, "t", src.data(), src.size(), nullptr, true);
  SQLexer lex(ctx, nullptr);
  lex.Init(src.data(), src.size());
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lex._prevToken, -1);
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  // The line feed yields no token of its own; it replaces the identifier as previous token, which
  // is how a caller can tell that a new line began.
  EXPECT_EQ(lex._prevToken, '\n');
  EXPECT_EQ(lex._tokenFlags, uint32_t(TF_NEWLINE_BEFORE | TF_SPACE_BEFORE));
  EXPECT_EQ(lex._tokenLine, 2);
  EXPECT_EQ(lex._tokenColumn, 2);
  EXPECT_EQ(lex._currentColumn, 3);
}

TEST(Lexer, CommentsAreFiledByLine)
{
  TestHost host;
  // Lives on this test's host, so the collected comments outlast the host and arena that lexAll
  // creates and destroys.
  Comments comments(host.allocator());
  EXPECT_EQ(lexAll("x // one\n/* a\nb\nc */ y", &comments), "ID(x) ID(y)");
  const auto &lines = comments.commentsList();
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(lines[0].size(), 1u);
  EXPECT_EQ(lines[0][0].kind, CK_LINE);
  EXPECT_STREQ(lines[0][0].text, " one\n");
  EXPECT_EQ(lines[0][0].startColumn, 3);
  EXPECT_EQ(lines[0][0].endColumn, 8);
  // A block comment is split at its line ends, one part for each line, with parts numbered from 1.
  // The last part keeps the star of the closing mark.
  const char *parts[] = {" a\n", "b\n", "c *"};
  for (int i = 0; i < 3; i++)
  {
    ASSERT_EQ(lines[size_t(i + 1)].size(), 1u);
    const CommentData &c = lines[size_t(i + 1)][0];
    EXPECT_EQ(c.kind, CK_BLOCK_PART);
    EXPECT_EQ(c.partIndex, i + 1);
    EXPECT_STREQ(c.text, parts[i]);
  }
  EXPECT_EQ(lines[1][0].startColumn, 2);
  EXPECT_EQ(lines[3][0].startColumn, 0);
  EXPECT_EQ(lines[3][0].endColumn, 4);
}

TEST(Lexer, TemplateModeReadsLiteralParts)
{
  TestHost host;
  Arena arena(host.allocator(), "tmp");
  std::string src = "$\"x={a}\\{}\"";
  SQCompilationContext ctx(&host, &arena, "t", src.data(), src.size(), nullptr, true);
  SQLexer lex(ctx, nullptr);
  lex.Init(src.data(), src.size());
  EXPECT_EQ(lex.Lex(), TK_TEMPLATE_OP);
  // The lexer does not enter template mode by itself after the operator: state and expected token
  // are set by hand before the next Lex call.
  lex._state = LS_TEMPLATE;
  lex._expectedToken = TK_TEMPLATE_PREFIX;
  EXPECT_EQ(lex.Lex(), TK_TEMPLATE_PREFIX);
  EXPECT_STREQ(lex._stringValue, "x={");
  lex._state = LS_REGULAR;
  EXPECT_EQ(lex.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lex.Lex(), '}');
  // Switched only once the closing brace has been read as an ordinary token. An infix is expected,
  // but the text runs to the closing quote, so a suffix comes back, with the escaped brace as
  // plain text.
  lex._state = LS_TEMPLATE;
  lex._expectedToken = TK_TEMPLATE_INFIX;
  EXPECT_EQ(lex.Lex(), TK_TEMPLATE_SUFFIX);
  EXPECT_STREQ(lex._stringValue, "{}");
}
} // namespace
