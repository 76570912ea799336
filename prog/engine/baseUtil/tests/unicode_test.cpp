/*
 * Checks the UTF-8 and UTF-16 conversions with literals of known byte layout: one-, two- and
 * four-byte sequences, a stray Latin-1 byte and an unpaired surrogate. Output strings are reused
 * between calls, so the expectations also show that earlier content is replaced or cleared.
 */
#include <util/kvl_unicode.h>
#include <util/kvl_string.h>

#include <gtest/gtest.h>

TEST(Unicode, RoundTripsAndFallsBackToLatin1)
{
  std::u16string w;
  utf8_to_wide_string(w, "h\xc3\xa9llo \xf0\x9f\x98\x80");
  EXPECT_EQ(w, u"h\u00e9llo \U0001F600");
  String back;
  EXPECT_STREQ(wide_to_utf8_string(back, w.c_str()), "h\xc3\xa9llo \xf0\x9f\x98\x80");
  // 0xE9 announces a three-byte sequence but the text ends there, so the whole text is read as
  // Latin-1.
  utf8_to_wide_string(w, "caf\xe9");
  EXPECT_EQ(w, u"caf\u00e9");
  const char16_t lone[] = {0xD800, 0};
  EXPECT_EQ(wide_to_utf8_string(back, lone), nullptr);
}

TEST(Unicode, TruncationNeverCutsASequence)
{
  // Sequences of 1, 2 and 4 bytes, starting at offsets 0, 1 and 3.
  const char *t = "a\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_EQ(utf8_truncation_length(t, 2), 1u);
  EXPECT_EQ(utf8_truncation_length(t, 3), 3u);
  EXPECT_EQ(utf8_truncation_length(t, 6), 3u);
  EXPECT_EQ(utf8_truncation_length(t, 7), 7u);
  // Room for four bytes and the terminator: 1 + 2 + 1 for the first three characters.
  char buf[5];
  const char16_t *hello = u"h\u00e9llo w\u00f6rld";
  EXPECT_EQ(wide_to_utf8_buf(buf, sizeof(buf), hello), 4u);
  EXPECT_STREQ(buf, "h\xc3\xa9l");
}

TEST(Unicode, ConvertIntoAnArrayStopsAtTheFirstNul)
{
  const struct
  {
    const char *text;
    ptrdiff_t len;
    std::u16string expected;
  } cases[] = {
    {"h\xc3\xa9llo \xf0\x9f\x98\x80", -1, u"h\u00e9llo \U0001F600"},
    {"abc\0def", 7, u"abc"},
    {"abcdef", 2, u"ab"},
    {"caf\xe9", -1, u"caf\u00e9"},
  };
  for (const auto &c : cases)
  {
    std::u16string w = u"old";
    const char16_t *r = convert_utf8_to_u16_buf(w, c.text, c.len);
    EXPECT_EQ(w, c.expected) << c.text;
    EXPECT_EQ(r, w.c_str()) << c.text;
  }
  std::u16string w = u"old";
  EXPECT_EQ(convert_utf8_to_u16_buf(w, ""), nullptr);
  EXPECT_EQ(convert_utf8_to_u16_buf(w, "abc", 0), nullptr);
  EXPECT_EQ(convert_utf8_to_u16_buf(w, nullptr), nullptr);
  EXPECT_TRUE(w.empty());
}
