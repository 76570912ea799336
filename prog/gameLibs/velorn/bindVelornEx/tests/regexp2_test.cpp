/*
 * Checks the regular expression wrapper, first directly and then through its script class. Results
 * are compared with Python's re and pcregrep where these have an equivalent, and with fixed tables
 * for the wrapper's own rules on empty matches, escapes and bad input. Two helpers pass strings on
 * as pointer and length, so the tests can work with whole strings.
 */
#include "sysmodReference.h"
#include "sysmodScriptRun.h"

#include <regexp2.h>
#include <utf8.h>

#include <chrono>

namespace
{
using bindvelorn::RegExp;

std::vector<std::string> extract(RegExp &re, const std::string &templ, const std::string &subject)
{
  std::vector<std::string> out;
  re.multiExtract(templ.data(), templ.size(), subject.data(), subject.size(), out);
  return out;
}

std::string replace(RegExp &re, const std::string &rewrite, const std::string &subject)
{
  return re.replace(rewrite.data(), rewrite.size(), subject.data(), subject.size());
}

// Search, whole match, global replace and extraction of every case of the
// shared table against Python's re; the PCRE-only syntax against pcregrep.
TEST(Regexp2Reference, AgreesWithPythonReAndPcregrep)
{
  // One case per line: kind, pattern and subject, the last two in hex so that any byte can pass
  // through the field splitting. A grep line then lists the expected matches; other lines carry
  // the template, the two match flags, the replaced text, the number of extracted parts and the
  // parts.
  const std::vector<std::string> lines =
    split_lines(run_reference(std::string("python3 ") + KV_TEST_SOURCE_DIR "/regexp2_reference.py"));
  // Without a lower limit, a reference script that fails and prints nothing would let the test
  // pass with no case checked.
  ASSERT_GT(lines.size(), 30u);
  for (const std::string &line : lines)
  {
    std::vector<std::string> f = split_fields(line);
    ASSERT_GE(f.size(), 3u) << line;
    RegExp re(unhex(f[1]));
    const std::string subject = unhex(f[2]);
    SCOPED_TRACE("pattern " + re.pattern() + " subject " + subject);
    ASSERT_TRUE(re.compiled());
    if (f[0] == "grep")
    {
      std::vector<std::string> expected;
      for (size_t i = 3; i < f.size(); i++)
        expected.push_back(unhex(f[i]));
      // The template \0 stands for the whole match, which is what pcregrep reports.
      EXPECT_EQ(extract(re, "\\0", subject), expected);
      continue;
    }
    ASSERT_GE(f.size(), 8u);
    const std::string templ = unhex(f[3]);
    EXPECT_EQ(re.match(subject.data(), subject.size()), f[4] == "1");
    EXPECT_EQ(re.fullMatch(subject.data(), subject.size()), f[5] == "1");
    EXPECT_EQ(replace(re, templ, subject), unhex(f[6]));
    std::vector<std::string> expected;
    for (size_t i = 8; i < f.size(); i++)
      expected.push_back(unhex(f[i]));
    // The count is sent separately, so a part lost in splitting the line shows up here.
    ASSERT_EQ(expected.size(), std::stoul(f[7]));
    EXPECT_EQ(extract(re, templ, subject), expected);
  }
}

// What the wrapper's own steps do where the reference engines have no
// counterpart: stopping after an empty match, the rewrite's escapes.
TEST(Regexp2, ExtractionAndRewriteRules)
{
  // Extraction ends with the first empty match: x* over xxabc gives xx, then an empty match before
  // the a, and stops there. In a template, a group that did not take part or does not exist gives
  // nothing, an unknown escape such as \x is kept as written, a double backslash gives one, and a
  // single one at the end stays.
  struct Case
  {
    const char *pattern, *templ, *subject;
    std::vector<std::string> expected;
  } cases[] = {
    {"(\\d+)", "\\1", "a1b22c333", {"1", "22", "333"}},
    {"x*", "<\\0>", "abc", {"<>"}},
    {"x*", "<\\0>", "xxabc", {"<xx>", "<>"}},
    {"$", "[\\0]", "abc", {"[]"}},
    {"b*$", "[\\0]", "abbb", {"[bbb]", "[]"}},
    {"a|", "[\\0]", "aab", {"[a]", "[a]", "[]"}},
    {"(a)(b)?", "\\2\\5|\\x\\\\", "ab a", {"b|\\x\\", "|\\x\\"}},
    {"(a)", "end\\", "a", {"end\\"}},
    {"(.)(.)(.)(.)(.)(.)(.)", "\\7\\1", "abcdefg", {"ga"}},
  };
  for (const Case &c : cases)
  {
    RegExp re(c.pattern);
    EXPECT_EQ(extract(re, c.templ, c.subject), c.expected) << c.pattern << " over " << c.subject;
  }
}

// Bad patterns and subjects give no match, never a hang or a crash.
TEST(Regexp2, BadInputMatchesNothing)
{
  // A pattern that fails to compile still gives a usable object: it matches nothing, replacing
  // returns the subject unchanged, extraction is empty, and the pattern text can be read back.
  RegExp unbalanced("(a");
  EXPECT_FALSE(unbalanced.compiled());
  EXPECT_FALSE(unbalanced.match("a", 1));
  EXPECT_EQ(replace(unbalanced, "x", "aaa"), "aaa");
  EXPECT_TRUE(extract(unbalanced, "\\0", "aaa").empty());
  EXPECT_EQ(unbalanced.pattern(), "(a");

  RegExp badPattern("\xff+");
  EXPECT_FALSE(badPattern.compiled());

  RegExp any(".");
  // The byte C3 opens a two-byte UTF-8 sequence, but a parenthesis follows. The whole subject is
  // refused, although the dot could have matched the a before it.
  const std::string badSubject = "ab\xc3(c";
  EXPECT_FALSE(any.match(badSubject.data(), badSubject.size()));
  EXPECT_EQ(replace(any, "x", badSubject), badSubject);

  // The nested repeats can divide 40 letters in 2^39 ways, and the final ! makes each of them
  // fail. The match limit has to cut the search short, and the time check below covers both the
  // match and the replace.
  RegExp catastrophic("(a+)+$");
  const std::string subject = std::string(40, 'a') + "!";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(catastrophic.match(subject.data(), subject.size()));
  EXPECT_EQ(replace(catastrophic, "-", subject), subject);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // 16 KiB compiles; 64 KiB passes the library's compiled-size limit and
  // matches nothing.
  for (size_t size : {16 * 1024, 64 * 1024})
  {
    std::string big;
    // Builds (?:w0)|(?:w1)| and so on. At 16 KiB the numbers reach 1749, so w1234 is among the
    // alternatives, and the word end added last is found only after all the others have failed.
    for (int i = 0; big.size() < size; i++)
      big += "(?:w" + std::to_string(i) + ")|";
    big += "end";
    RegExp huge(big);
    EXPECT_EQ(huge.compiled(), size < 64 * 1024);
    EXPECT_EQ(huge.match("the end", 7), huge.compiled());
    EXPECT_EQ(huge.fullMatch("w1234", 5), huge.compiled());
  }
}

TEST(Regexp2, FullMatchOfPatternsTheGroupCannotClose)
{
  // In extended mode the # starts a comment that runs to the end of the pattern. A closing
  // parenthesis simply appended for the whole match would become part of that comment, so this
  // form needs its own handling.
  RegExp commented("(?x) a+ # runs of a");
  ASSERT_TRUE(commented.compiled());
  EXPECT_TRUE(commented.fullMatch("aaa", 3));
  EXPECT_FALSE(commented.fullMatch("aab", 3));
  EXPECT_TRUE(commented.match("baab", 4));
}

// The copy compiles its own pattern and keeps the result buffer.
TEST(Regexp2, CopyIsIndependent)
{
  // Held by pointer so that the original can be destroyed before the copy is used; a copy that
  // shared its compiled pattern would then fail.
  auto original = std::make_unique<RegExp>("b+");
  replace(*original, "-", "abbc");
  RegExp copy(*original);
  original.reset();
  EXPECT_EQ(copy.buf, "a-c");
  EXPECT_TRUE(copy.fullMatch("bbb", 3));
}

TEST(Regexp2Module, ScriptInterface)
{
  SysmodScriptRun run([](SqModules *m) {
    // The utf8 class is registered as well, to supply an instance of a foreign class for the
    // wrong-type case below.
    bindvelorn::register_reg_exp(m);
    bindvelorn::register_utf8(m);
  });
  // A derived class must call the base constructor: on an instance that skipped it, multiExtract
  // returns an empty array but match throws. Output printed before an error stays in front of its
  // message. The parameter counts include the object itself, so replace with one argument reports
  // 2 passed and 3 required.
  struct Case
  {
    const char *script, *expected;
  } cases[] = {
    {"let R = require(\"regexp2\"); let r = R(\"a+\"); println(r.match(\"baaad\"), r.fullmatch(\"baaad\"), "
     "r.fullmatch(\"aaa\"))",
      "true false true\n"},
    {"let r = require(\"regexp2\")(@\"(\\w+)-(\\w+)\"); println(r.replace(@\"\\2 and \\1\", \"left-right\"))",
      "right and left\n"},
    {"let r = require(\"regexp2\")(\"b\"); println(r.replace(@\"\\0\\0\", \"abcb\"))", "abbcbb\n"},
    {"let r = require(\"regexp2\")(@\"(\\d+)\"); println(\", \".join(r.multiExtract(@\"\\1\", \"a1b22c333\")))",
      "1, 22, 333\n"},
    {"let r = require(\"regexp2\")(\"(\"); println(r.match(\"(\"), r.pattern(), typeof r)", "false ( regexp2\n"},
    {"let r = require(\"regexp2\")(\"a\"); let c = clone r; println(c.match(\"a\"), c.pattern())", "true a\n"},
    {"let r = require(\"regexp2\")(\"a\"); println(r.tostring().slice(0, 9))", "regexp2 (\n"},
    {"let R = require(\"regexp2\"); class Words(R) { constructor() { R.constructor.call(this, @\"\\w+\") } }\n"
     "let w = Words(); println(w.match(\"ab\"), w instanceof R, typeof w)",
      "true true regexp2\n"},
    {"let R = require(\"regexp2\"); class Bare(R) { constructor() {} }\n"
     "let b = Bare(); println(b.multiExtract(\"x\", \"y\").len()); b.match(\"a\")",
      "0\nruntime error: regexp2 instance is not constructed\n"},
    {"let r = require(\"regexp2\")(\"a\"); r.constructor(\"b\")", "runtime error: regexp2 instance constructed twice\n"},
    {"let r = require(\"regexp2\")(\"a\"); r.multiExtract.call(require(\"utf8\")(\"a\"), \"x\", \"y\")",
      "runtime error: Wrong argument type, expected 'regexp2', got 'utf8'\n"},
    {"let r = require(\"regexp2\")(1)", "runtime error: Wrong argument type, expected 'string', got 'integer'\n"},
    {"let r = require(\"regexp2\")(\"a\"); r.match.call({}, \"a\")",
      "runtime error: wrong type (regexp2 expected, got table)\n"},
    {"let r = require(\"regexp2\")(\"a\"); r.replace(\"a\")", "runtime error: wrong number of parameters passed to native closure 'replace' (2 passed, 3 required)\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.script), c.expected) << c.script;
}
} // namespace
