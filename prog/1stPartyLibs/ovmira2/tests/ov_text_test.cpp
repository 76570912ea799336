/*
 * Checks the text helpers mostly with tables of inputs and exact answers: splitting, joining,
 * trimming, sizes and durations, hashing and conversion between UTF-8 and UTF-16. The tests share
 * no state and can run in any order. The last two have no table of answers: they draw random
 * texts, send them as hex through python_convert and compare the helpers with Python's own codecs.
 * When python3 gives no output they stop at KV_SKIP_MISSING_TOOL.
 */
#include "ov_text.h"

#include <missingTool.h>
#include <tempDir.h>
#include <gtest/gtest.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

TEST(OvText, SplittingKeepsInnerEmptyPiecesButNoTrailingOne)
{
  // A separator at the end closes the last piece and opens no new one, so "," gives one empty
  // piece, while an empty text gives none.
  const struct
  {
    const char *text;
    char sep;
    OvStringList pieces;
  } cases[] = {
    {"", ',', {}},
    {"abc", ',', {"abc"}},
    {"a,b,", ',', {"a", "b"}},
    {"a,,b", ',', {"a", "", "b"}},
    {",a", ',', {"", "a"}},
    {",", ',', {""}},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(ov_split(c.text, c.sep), c.pieces) << c.text;
    EXPECT_EQ(ov_split_view(c.text, strlen(c.text), c.sep), c.pieces) << c.text;
  }
  EXPECT_EQ(ov_split_at("a--b--c", "--"), (OvStringList{"a", "b", "c"}));
  // The search runs from the left: the first two dashes are the separator and the third one begins
  // the next piece.
  EXPECT_EQ(ov_split_at("a---b", "--"), (OvStringList{"a", "-b"}));
  EXPECT_EQ(ov_split_to_set("b,a,b", ','), (OvStringSet{"a", "b"}));
}

TEST(OvText, JoiningFollowsSetOrderAndTheRange)
{
  EXPECT_EQ(ov_join({"b", "a"}, ", "), "a, b");
  // An empty piece in front brings no separator with it: the answer is "a", not ",a".
  EXPECT_EQ(ov_join({"", "a"}, ","), "a");
  EXPECT_EQ(ov_join_chars({"x", "y", "z"}, ';'), "x;y;z");
  EXPECT_EQ(ov_join_range({"a", "b", "c"}, ",", 1, 1), "b");
  // The first number is a zero-based start. A second number of -1 means up to the end, one that
  // reaches too far is cut there, and a start equal to the size gives an empty text.
  EXPECT_EQ(ov_join_range({"a", "b", "c"}, ",", 1, -1), "b,c");
  EXPECT_EQ(ov_join_range({"a", "b", "c"}, ",", 2, 5), "c");
  EXPECT_EQ(ov_join_chars_range({"a", "b"}, ',', 2, -1), "");
}

TEST(OvText, TrimPrefixAndReplace)
{
  EXPECT_EQ(ov_trim(" \tx y\r\n"), "x y");
  EXPECT_EQ(ov_trim("   "), "");
  EXPECT_EQ(ov_trim(std::string("\0a\0\0", 4)), std::string("\0a", 2)); // NUL goes only at the end
  EXPECT_EQ(ov_trim_buffer(OvBytes{'i', 'd', '\n', 0, 0}), "id");
  EXPECT_TRUE(ov_starts_with("abc", ""));
  EXPECT_TRUE(ov_starts_with("abc", "ab"));
  EXPECT_FALSE(ov_starts_with("ab", "abc"));
  // A null text and an empty buffer start with nothing, not even the empty prefix that "abc"
  // accepts above.
  EXPECT_FALSE(ov_starts_with(nullptr, ""));
  EXPECT_FALSE(ov_buffer_starts_with(OvBytes{}, ""));
  EXPECT_FALSE(ov_buffer_starts_with(OvBytes{'a'}, "ab"));
  EXPECT_TRUE(ov_buffer_starts_with(OvBytes{'a', 'b', 'c'}, "ab"));
  EXPECT_EQ(ov_replace_char("1.2-3", '.', '_'), "1_2-3");
  EXPECT_EQ(ov_replace_all("aaa", "a", 1, "aa", 2), "aaaaaa"); // inserted bytes are not searched again
  EXPECT_EQ(ov_replace_all("x--y--", "--", 2, "", 0), "xy");
}

TEST(OvText, SizesAndDurationsAsText)
{
  // The next unit takes over just past its half: 512 stays in bytes, but 513 / 1024 = 0.501 shows
  // as 0.5KB, and 700 MB / 1024 = 0.68 as 0.7GB.
  const struct
  {
    int64_t bytes;
    const char *text;
  } sizes[] = {
    {0, "0B"}, {512, "512B"}, {513, "0.5KB"}, {1023, "1.0KB"}, {1536, "1.5KB"}, {1048576, "1.0MB"},
    {700ll << 20, "0.7GB"}, {-5, "-5B"},
  };
  for (const auto &c : sizes)
    EXPECT_EQ(ov_format_size(c.bytes, "GB", "MB", "KB", "B"), c.text) << c.bytes;
  EXPECT_EQ(ov_format_size(2048, "GB/s", "MB/s", "KB/s", "B/s"), "2.0KB/s");

  // At most three units are shown, from the largest that is not zero, and the rest is dropped. A
  // month counts as 30 days: 4294967295 s is 1657 months and 23295 s, which leaves 0 days and 6
  // hours.
  const struct
  {
    uint32_t seconds;
    const char *text;
  } durations[] = {
    {0, "0s"}, {59, "59s"}, {60, "1m0s"}, {3605, "1H0m5s"}, {86400, "1D0H0m"}, {2592000, "1M0D0H"},
    {4294967295u, "1657M0D6H"},
  };
  for (const auto &c : durations)
    EXPECT_EQ(ov_format_duration(c.seconds), c.text) << c.seconds;
}

TEST(OvText, MillisecondDurationsKeepTheirPrecisionBelowAMinute)
{
  // Below a minute the fraction has one digit for whole tenths and otherwise three, so 2050 keeps
  // its zeros as 2.050s. From a minute on, tenths are cut, not rounded: 4294967295 ms is 71582
  // minutes and 47.295 s, shown as 47.2s.
  const struct
  {
    uint32_t ms;
    const char *text;
  } cases[] = {
    {0, "0ms"}, {999, "999ms"}, {1000, "1s"}, {2500, "2.5s"}, {2125, "2.125s"}, {2050, "2.050s"}, {59999, "59.999s"},
    {60000, "1m0.0s"}, {90550, "1m30.5s"}, {4294967295u, "71582m47.2s"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ov_format_duration_ms(c.ms), c.text) << c.ms;
}

TEST(OvText, ParseDurationSumsUnitsAndSaturates)
{
  // A space may stand between two parts but not at the end. One bad part voids the whole text, so
  // "1hx" gives 0 and not an hour. 24d is 2073600000 ms and still fits in 32 bits; 25d does not.
  const struct
  {
    const char *text;
    int32_t ms;
  } cases[] = {
    {"1h30m", 5400000}, {"500ms", 500}, {"2d", 172800000}, {"1m30s", 90000}, {"1d1h", 90000000},
    {"1h 30m", 5400000}, {"10", 0}, {"5s ", 0}, {"x5s", 0}, {"1hx", 0}, {"", 0},
    // Beyond the 32-bit range: the longest interval, never a negative one.
    {"25d", INT32_MAX}, {"24d24d", INT32_MAX}, {"99999999999999999999d", INT32_MAX}, {"2147483647ms1ms", INT32_MAX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ov_parse_duration(c.text), c.ms) << c.text;
  EXPECT_EQ(ov_parse_duration(nullptr), 0);
}

TEST(OvText, HexAndSha1)
{
  const uint8_t bytes[] = {0x00, 0xAB};
  EXPECT_EQ(ov_hex_lower(bytes, 2), "00ab");
  EXPECT_EQ(ov_hex_lower(bytes, 0), "");
  EXPECT_EQ(ov_sha1_hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The three stale bytes must be replaced, not appended to, or the hex below would begin with
  // 070707.
  OvBytes digest(3, 7);
  ov_sha1(nullptr, 0, digest);
  EXPECT_EQ(ov_hex_lower(digest.data(), digest.size()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // More than one 16 KiB piece: the pieces must add up to the one-shot digest.
  const std::string big(40000, 'q');
  // 40000 bytes make two full pieces of 16384 and a rest of 7232, so a short last piece is covered
  // too.
  ov_sha1((const uint8_t *)big.data(), big.size(), digest);
  EXPECT_EQ(ov_hex_lower(digest.data(), digest.size()), ov_sha1_hex((const uint8_t *)big.data(), big.size()));
  EXPECT_EQ(ov_sha1_hex((const uint8_t *)"abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(OvText, WideBuffersAndCharacterCounts)
{
  EXPECT_EQ(ov_wide_buffer_to_utf8({u'a', u'b', 0, 0}), "ab");
  EXPECT_EQ(ov_wide_buffer_to_utf8({u'a', u'b'}), "ab");
  EXPECT_EQ(ov_wide_buffer_to_utf8({}), "");
  EXPECT_EQ(ov_utf8_length("a\xc3\xa9z"), 3u);
  EXPECT_EQ(ov_utf8_length("\xe2\x82"), 1u); // cut off, still one
  EXPECT_EQ(ov_utf8_length("\xff\xfe"), 2u);
  std::string out = "kept";
  // An empty text answers 0 and leaves the output as it was, so a caller cannot rely on it being
  // cleared.
  EXPECT_EQ(ov_wide_to_codepage(u"", out, 0), 0u);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(ov_wide_to_codepage(u"\u00e9", out, 0), 2u);
  EXPECT_EQ(ov_utf8_to_acp("a\xff"), "a\xef\xbf\xbd");
  EXPECT_EQ(ov_utf8_to_wide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3)); // lengths, not NULs
}

namespace
{
std::string hex_of(const void *data, size_t size) { return ov_hex_lower((const uint8_t *)data, size); }

// Writes the low byte of each unit first whatever the machine's byte order, to match Python's
// utf-16-le.
std::string utf16le_hex(const std::u16string &wide)
{
  std::string le;
  for (char16_t u : wide)
    le += char(u & 0xFF), le += char(u >> 8);
  return hex_of(le.data(), le.size());
}

// Feeds each hex line of `inputs` through a python3 expression and answers
// its hex lines; empty when python3 cannot be run.
std::vector<std::string> python_convert(const std::vector<std::string> &inputs, const char *expression)
{
  const TempDir dir("ov_text_py");
  if (dir.path.empty())
    return {};
  const std::string in = dir.file("in"), out = dir.file("out");
  if (FILE *f = fopen(in.c_str(), "w"))
  {
    // An empty input still takes a line of its own, and so does its answer, which keeps inputs and
    // answers paired by index.
    for (const std::string &line : inputs)
      fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
  // The shell sees the script in double quotes, so `expression` may hold single quotes but no
  // double quote, dollar sign or backquote. It gets the input as the bytes `d` and must yield
  // bytes.
  const std::string command = "python3 -c \"import sys\nfor l in open(sys.argv[1]):\n  d=bytes.fromhex(l.strip())\n  print((" +
                              std::string(expression) + ").hex())\" " + in + " > " + out;
  std::vector<std::string> lines;
  if (system(command.c_str()) == 0)
    if (FILE *f = fopen(out.c_str(), "r"))
    {
      // A line that did not fit would come back as two entries and shift all later ones; the
      // answers here have at most 44 digits.
      char buf[65536];
      while (fgets(buf, sizeof(buf), f))
        lines.push_back(ov_trim(buf));
      fclose(f);
    }
  return lines;
}
} // namespace

TEST(OvText, Utf8ToWideAgreesWithPythonsReplacingDecoder)
{
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20261216);
  // Bytes weighted toward lead and continuation bytes, where the rules lie.
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
    0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::vector<std::string> inputs, texts;
  for (int i = 0; i < 3000; ++i)
  {
    std::string text;
    const size_t length = rng() % 12;
    for (size_t k = 0; k < length; ++k)
      text += char(rng() % 3 ? interesting[rng() % sizeof(interesting)] : uint8_t(rng()));
    texts.push_back(text);
    inputs.push_back(hex_of(text.data(), text.size()));
  }
  // Python's decoder puts one U+FFFD for a sequence cut short, as in e2 82, but two for ff fe,
  // since neither byte can begin a character.
  const std::vector<std::string> expected = python_convert(inputs, "d.decode('utf-8','replace').encode('utf-16-le')");
  if (expected.empty())
    KV_SKIP_MISSING_TOOL("python3");
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
  {
    ASSERT_EQ(utf16le_hex(ov_utf8_to_wide(texts[i])), expected[i]) << "input " << inputs[i];
  }
}

TEST(OvText, WideToUtf8AgreesWithPythonAndMendsLoneSurrogates)
{
  std::mt19937 rng(7);
  // These are the edges where the UTF-8 length changes, such as 07FF and 0800, and both ends of
  // each surrogate half. Random neighbours form valid pairs as well as lone halves.
  const char16_t interesting[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00,
    0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  std::vector<std::string> inputs;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 3000; ++i)
  {
    std::u16string text;
    const size_t length = rng() % 8;
    for (size_t k = 0; k < length; ++k)
      text += rng() % 3 ? interesting[rng() % (sizeof(interesting) / 2)] : char16_t(rng());
    texts.push_back(text);
    inputs.push_back(utf16le_hex(text));
  }
  const std::vector<std::string> expected = python_convert(inputs, "d.decode('utf-16-le','replace').encode('utf-8')");
  if (expected.empty())
    KV_SKIP_MISSING_TOOL("python3");
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
  {
    const std::string utf8 = ov_wide_to_utf8(texts[i]);
    ASSERT_EQ(hex_of(utf8.data(), utf8.size()), expected[i]) << "input " << inputs[i];
    // And back: valid UTF-8 decodes to the mended UTF-16 exactly.
    EXPECT_EQ(ov_wide_to_utf8(ov_utf8_to_wide(utf8)), utf8);
  }
}
