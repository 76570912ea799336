/*
 * Runs the CN and JP break rules over the same inputs and compares the returned texts, in which a
 * separator marks the permitted breaks. Well-formed text is checked against exact results, while
 * for cut or invalid UTF-8 the result must merely be non-empty.
 */
#include <util/kvl_lineBreaks.h>

#include <gtest/gtest.h>

TEST(LineBreaks, BothRulesMarkWhereALineMayBreak)
{
  const struct
  {
    const char *name;
    const char *in;
    const char *cn; // "|" stands for the separator in the expected texts
    const char *jp;
  } cases[] = {
    {"ASCII unchanged", "Hello, world 42!", "Hello, world 42!", "Hello, world 42!"},
    {"two kanji", "漢字", "漢|字", "漢字"},
    {"kanji then full stop", "字。字", "字。|字", "字。|字"},
    {"brackets", "字「字」字", "字「字|」|字", "字「字」|字"},
    {"hiragana then kanji", "ひら字", "ひ|ら|字", "ひら|字"},
    {"katakana then Latin", "カナabc", "カ|ナ|abc", "カナ|abc"},
    {"digit then hiragana", "3ひ", "3|ひ", "3|ひ"},
    {"small kana never begins a line", "カッ", "カ|ッ", "カッ"},
    {"single character", "字", "字", "字"},
    {"TAB then ZWSP inside keeps the TAB", "字\t\xE2\x80\x8B字", "字\t字", "字\t字"},
    {"ending in TAB and ZWSP keeps the ZWSP", "字\t\xE2\x80\x8B", "字\xE2\x80\x8B", "字\xE2\x80\x8B"},
    {"four-byte character", "\xF0\x9F\x98\x80字", "\xF0\x9F\x98\x80|字", "\xF0\x9F\x98\x80字"},
  };
  // Turns the readable '|' into 0x1F, the separator given to both calls, so "漢|字" is compared as
  // 漢, the byte 0x1F, 字.
  auto shown = [](std::string s) {
    for (char &c : s)
      if (c == '|')
        c = '\x1F';
    return s;
  };
  for (auto &c : cases)
  {
    EXPECT_EQ(processHypenationsCN(c.in, 0x1F), shown(c.cn)) << c.name;
    EXPECT_EQ(processHypenationsJP(c.in, 0x1F), shown(c.jp)) << c.name;
  }
  EXPECT_EQ(processHypenationsCN("", 9), "");
  EXPECT_EQ(processHypenationsJP(nullptr, 9), "");
  // The separator is a code point, not a byte: 0x200B must come out as its UTF-8 form E2 80 8B.
  EXPECT_EQ(processHypenationsCN("字字", 0x200B), "字\xE2\x80\x8B字") << "a three-byte separator";
}

TEST(LineBreaks, InvalidUtf8NeverReadsPastTheText)
{
  const char *cut[] = {"\xE5", "a\xE5\xAD", "\xF0\x9F", "\xC3", "\x80\x80", "字\xFF\xFF\xFF"};
  for (const char *s : cut)
  {
    const std::string in(s); // its own allocation, ending at the terminator
    EXPECT_FALSE(processHypenationsCN(in.c_str(), 9).empty()) << s;
    EXPECT_FALSE(processHypenationsJP(in.c_str(), 9).empty()) << s;
  }
}
