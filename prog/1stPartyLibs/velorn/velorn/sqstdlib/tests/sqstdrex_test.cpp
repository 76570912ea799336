// The regular-expression engine: compile errors and limits, matching with
// every capture, and hostile patterns that must end in an abort.
#include <sqstdrex.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
struct Rex
{
  SQRegexp *exp = nullptr;
  const SQChar *error = nullptr;
  explicit Rex(const std::string &pattern) { exp = sqstd_rex_compile(nullptr, pattern.c_str(), &error); }
  ~Rex() { sqstd_rex_free(exp); }
};

// The groups of the last match as "begin:end" each ("-" for unset),
// offsets from subject.
std::string groups(const Rex &r, const std::string &subject)
{
  std::string out;
  for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(r.exp); i++)
  {
    SQRexMatch m;
    EXPECT_TRUE(sqstd_rex_getsubexp(r.exp, i, &m));
    if (i)
      out += ' ';
    out += m.begin ? std::to_string(m.begin - subject.data()) + ":" + std::to_string(m.begin - subject.data() + m.len)
                   : "-";
  }
  return out;
}

std::string search(const Rex &r, const std::string &subject, size_t start = 0)
{
  const SQChar *b = nullptr, *e = nullptr;
  if (!sqstd_rex_search(r.exp, subject.data() + start, subject.data() + subject.size(), &b, &e))
    return sqstd_rex_aborted(r.exp) ? "aborted" : "none";
  EXPECT_EQ(groups(r, subject).substr(0, groups(r, subject).find(' ')),
    std::to_string(b - subject.data()) + ":" + std::to_string(e - subject.data()));
  return groups(r, subject);
}

TEST(RexCompile, RejectsMalformedPatternsWithTheirMessage)
{
  static const struct
  {
    const char *pattern, *error;
  } cases[] = {
    {"", "letter expected"},
    {"a|", "letter expected"},
    {"()", "expected paren"},
    {"(?=a)", "expected paren"},
    {"(a", "expected paren"},
    {"a)", "unexpected character"},
    {"a**", "unexpected character"},
    {"a+*", "unexpected character"},
    {"a*?", "lazy quantifiers are not supported"},
    {"a{2}?", "lazy quantifiers are not supported"},
    {"(a)\\1", "backreferences are not supported"},
    {"a{3,2}", "invalid quantifier range: min > max"},
    {"a{70000}", "quantifier value too large"},
    {"a{65535}", "quantifier value too large"},
    {"a{1234567890}", "overflow in numeric constant"},
    {"a{x}", "number expected"},
    {"a{2,", "expected paren"},
    {"a{2,3", "expected paren"},
    {"a{2x}", ", or } expected"},
    {"[]", "empty class"},
    {"[^]", "empty class"},
    {"[a-]", "unfinished range"},
    {"[z-a]", "invalid range"},
    {"[\\d-z]", "cannot use character classes in ranges"},
    {"[abc", "unterminated character class"},
    {"[a-\\", "letter expected"},
    {"[a-\x01]", "letter expected"},
    {"\\", "letter expected for argument of escape sequence"},
    {"\\m(", "balanced chars expected"},
    {"\\m((", "open/close char can't be the same"},
    {"a\x01", "letter expected"},
    {"\xe9", "letter expected"},
  };
  for (const auto &c : cases)
  {
    Rex r(c.pattern);
    EXPECT_EQ(r.exp, nullptr) << c.pattern;
    EXPECT_STREQ(r.error ? r.error : "", c.error) << c.pattern;
  }
}

TEST(RexCompile, LimitsSequenceLengthNestingAndSize)
{
  EXPECT_NE(Rex(std::string(200, 'a')).exp, nullptr);
  EXPECT_STREQ(Rex(std::string(201, 'a')).error, "pattern exceeds maximum allowed nesting depth");
  EXPECT_NE(Rex(std::string(99, '(') + "a" + std::string(99, ')')).exp, nullptr);
  EXPECT_STREQ(Rex(std::string(5000, '(') + "a" + std::string(5000, ')')).error,
    "pattern exceeds maximum allowed nesting depth");
  // Many nodes at a small depth: alternatives, and classes with many members.
  std::string alternatives = "a";
  for (int i = 0; i < 1500; i++)
    alternatives += "|a";
  EXPECT_STREQ(Rex(alternatives).error, "pattern too complex");
  std::string classes;
  for (int i = 0; i < 100; i++)
    classes += "[abcdefghijklmnopqrstuvwxyz]";
  EXPECT_STREQ(Rex(classes).error, "pattern too complex");
}

TEST(RexMatch, SearchesWithEveryCapture)
{
  static const struct
  {
    const char *pattern, *subject;
    size_t start;
    const char *groups;
  } cases[] = {
    {"a+", "xaay", 0, "1:3"},
    {"(a)|(b)", "b", 0, "0:1 - 0:1"},
    {"(a|ab)(c|bcd)(d*)", "abcd", 0, "0:4 0:1 1:4 4:4"},
    {"|a", "x|a", 0, "1:3"},
    {"[-a]", "-", 0, "0:1"},
    {"\\.", "a.", 0, "1:2"},
    {"\\.", "ab", 0, "none"},
    {"\\m()", "x(a(b)c)y", 0, "1:8"},
    {"\\m()", "(a", 0, "none"},
    {"\\bfoo\\b", "a foo.", 0, "2:5"},
    {"\\bfoo\\b", "afoo", 0, "none"},
    {"\\Bfoo", "afoo", 0, "1:4"},
    {"\\bfoo", "afoo", 1, "1:4"},
    {"^b", "ab", 1, "1:2"},
    {"^b", "ab", 0, "none"},
    {"a$", "aba", 0, "2:3"},
    {"$", "abc", 3, "3:3"},
    {"(a)*", "aaa", 0, "0:3 2:3"},
    {"(a)*", "", 0, "0:0 -"},
    {"(?:(a)|b)+", "ab", 0, "0:2 0:1"},
    {"(a|b)*c", "abac", 0, "0:4 2:3"},
    {"(ab|a)(bc)*", "abc", 0, "0:2 0:2 -"},
    {"(a|ab)(bc)+", "abc", 0, "0:3 0:1 1:3"},
    {"((a)|(b))+", "ab", 0, "0:2 1:2 0:1 1:2"},
    {"(a*)+b", "aab", 0, "0:3 2:2"},
    {"(a|aa)*c", "aaac", 0, "0:4 2:3"},
    {"(?:a{2,3}){2}", "aaaaa", 0, "0:5"},
    // An optional group repeated zero times in the last iteration is unset.
    {"(x(y)?)+", "xyx", 0, "0:3 2:3 -"},
    {"a{0}b", "ab", 0, "1:2"},
    {"[\\d\\-x]+", "a1-x2b", 0, "1:5"},
    {"[^a-c]+", "abcdef", 0, "3:6"},
    {"[\\]]", "a]", 0, "1:2"},
    {"\\t\\n", "a\t\n", 0, "1:3"},
    {"\\a\\l\\u\\p\\x\\c", "bcD!f\x01", 0, "0:6"},
    {"\\A\\C\\P\\X\\S\\W\\D", "1aa.g.x", 0, "0:7"},
    {"(?:ab)*$", "ababa", 0, "5:5"},
    {"x*", "", 0, "0:0"},
    {"a", "ba", 2, "none"},
  };
  for (const auto &c : cases)
  {
    Rex r(c.pattern);
    ASSERT_NE(r.exp, nullptr) << c.pattern << ": " << r.error;
    EXPECT_EQ(search(r, c.subject, c.start), c.groups) << c.pattern << " on " << c.subject;
  }
}

TEST(RexMatch, MatchNeedsTheWholeSubjectUpToItsZeroByte)
{
  static const struct
  {
    const char *pattern, *subject;
    bool matched;
  } cases[] = {
    {"(a|ab)(c|bcd)(d*)", "abcd", true},
    {"a+", "aab", false},
    {"a+", "aa", true},
    {"a*b?", "", true},
    {"a.c", "a\nc", true},
    {"a\\d+", "a12\0x", true},
  };
  for (const auto &c : cases)
  {
    Rex r(c.pattern);
    EXPECT_EQ(bool(sqstd_rex_match(r.exp, c.subject)), c.matched) << c.pattern << " on " << c.subject;
    EXPECT_FALSE(sqstd_rex_aborted(r.exp));
  }
}

TEST(RexMatch, RepeatsDoNotRecursePerIteration)
{
  // A million iterations of a body on the general path, then again with a
  // capture replayed after backtracking; a recursion per iteration would
  // overflow the native stack long before.
  std::string subject(1000000, 'a');
  Rex any("(?:a|b)*");
  EXPECT_TRUE(sqstd_rex_match(any.exp, subject.c_str()));
  Rex last("(a|b)*aa");
  EXPECT_TRUE(sqstd_rex_match(last.exp, subject.c_str()));
  EXPECT_EQ(groups(last, subject), "0:1000000 999997:999998");
}

TEST(RexMatch, HostilePatternsAbortWithinTheBudget)
{
  static const struct
  {
    const char *pattern, *unit;
    size_t repeats;
    bool whole_match_aborts;
  } cases[] = {
    {"(a|aa)*c", "a", 64, true},
    {"(a*)*b", "a", 300, true},
    {"(?:a+)+b", "a", 300, true},
    {"(((a*)*)*)*b", "a", 300, true},
    {"(.*a){12}x", "a", 300, true},
    // More iterations than the iteration stack may hold.
    {"(?:ab)*c", "ab", 1100000, true},
    // Balanced pairs scan ahead from every start position; one scan alone
    // stays within the budget.
    {"\\m()", "(", 300000, false},
  };
  for (const auto &c : cases)
  {
    std::string subject;
    for (size_t i = 0; i < c.repeats; i++)
      subject += c.unit;
    Rex r(c.pattern);
    ASSERT_NE(r.exp, nullptr) << c.pattern;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(search(r, subject), "aborted") << c.pattern;
    EXPECT_FALSE(sqstd_rex_match(r.exp, subject.c_str())) << c.pattern;
    EXPECT_EQ(bool(sqstd_rex_aborted(r.exp)), c.whole_match_aborts) << c.pattern;
    // Far beyond any budget on this machine, far below a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << c.pattern;
  }
  // The same patterns on subjects that need few steps finish normally, and
  // the state of an aborted call does not leak into the next one.
  Rex r("(a|aa)*c");
  EXPECT_EQ(search(r, std::string(64, 'a')), "aborted");
  EXPECT_EQ(search(r, "aaaac"), "0:5 3:4");
  EXPECT_EQ(search(r, "aaaa"), "none");
}
} // namespace
