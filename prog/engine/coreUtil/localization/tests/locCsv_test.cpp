/*
 * Feeds CSV texts held in memory to the sequential one-language and full parsers and to the header
 * column search, then compares the results with written-out expectations. RecordingCB collects the
 * keys and texts a parser delivers, and LogCapture collects the messages logged meanwhile, so a
 * malformed row is judged by both. The return value is checked separately, since a parse can log
 * an error and still succeed, or fail after delivering keys.
 */
#include "locTestUtil.h"

#include <vector>

namespace
{
struct OneLangCase
{
  const char *name;
  std::string text; // as the parser gets it (length counted, no NUL needed)
  // Counts the cells after the key column from 0, so under hdr 0 is English and 1 is Russian.
  int column;
  bool ok;
  std::vector<std::pair<std::string, std::string>> expected; // every key delivered, in order
  const char *log;                                           // a message expected in the log, or null
};

// Joins the keys in the order of delivery, so an extra, missing or reordered key changes the
// string just as a wrong text does. Rows a and b of the first case give "a=A|b=B|".
std::string dump_keys(const RecordingCB &cb)
{
  std::string s;
  for (const std::string &k : cb.keys)
    s += k + "=" + cb.at(k) + "|";
  return s;
}
} // namespace

TEST(LocCsv, OneLanguageParsingFollowsTheFormat)
{
  const std::string hdr = "<ID|readonly>;<English>;<Russian>\n";
  const OneLangCase cases[] = {
    {"plain rows", hdr + "a;A;RA\nb;B;RB\n", 0, true, {{"a", "A"}, {"b", "B"}}, nullptr},
    {"second column", hdr + "a;A;RA\n", 1, true, {{"a", "RA"}}, nullptr},
    {"quoted separator", hdr + "a;\"x;y\"\n", 0, true, {{"a", "x;y"}}, nullptr},
    {"doubled quote", hdr + "a;\"say \"\"hi\"\"\"\n", 0, true, {{"a", "say \"hi\""}}, nullptr},
    {"line ends in quotes", hdr + "a;\"l1\r\nl2\nl3\"\nb;B\n", 0, true, {{"a", "l1\r\nl2\nl3"}, {"b", "B"}}, nullptr},
    {"escapes", hdr + "a;x\\ny\\rz\\tw\\d\\\\n\n", 0, true, {{"a", "x\ny\rz\tw\\d\\\n"}}, nullptr},
    {"quote inside a plain field", hdr + "a;5\" wide\"\n", 0, true, {{"a", "5\" wide\""}}, nullptr},
    {"CR only rows", "h;English\ra;A\rb;B\r", 0, true, {{"a", "A"}, {"b", "B"}}, nullptr},
    {"CR LF rows", "h;English\r\na;A\r\nb;B\r\n", 0, true, {{"a", "A"}, {"b", "B"}}, nullptr},
    {"blanks after a quoted field", hdr + "a;\"A\" \t\v;RA\n", 1, true, {{"a", "RA"}}, nullptr},
    {"too few fields give an empty text", hdr + "a;A\n", 1, true, {{"a", ""}}, nullptr},
    {"empty rows and empty keys skipped", hdr + "\n;X\na;A\n\n", 0, true, {{"a", "A"}}, nullptr},
    {"BOM skipped", "\xEF\xBB\xBF" + hdr + "a;A\n", 0, true, {{"a", "A"}}, nullptr},
    {"last row without a line end", hdr + "a;A", 0, true, {{"a", "A"}}, nullptr},
    {"header only with a line end", "h;English\n\n", 0, true, {}, nullptr},
    {"header only", "h;English\n", 0, false, {}, nullptr},
    {"BOM alone", "\xEF\xBB\xBF", 0, false, {}, nullptr},
    {"nothing", "", 0, false, {}, nullptr},
    {"text ends after the key", hdr + "a", 0, false, {{"a", "<none>"}}, "unexpected end in row 1 (a), "},
    {"text ends in the skipped columns", "h;E;R;S\na;A", 2, false, {{"a", "<none>"}}, "unexpected end in row 1 (a), lang column 1"},
    {"open quote in the value", hdr + "a;\"open\nb;B\n", 0, true, {{"a", "open\nb;B\n"}},
      "missing terminating quote in CSV item ():\n\"open\nb;B\n"},
    {"open quote after the value", hdr + "a;A;\"open\nb;B\n", 0, false, {{"a", "A"}},
      "Non-paired quotation marks in row 1 (a), "},
    {"garbage after a quoted field", hdr + "a;\"A\"x;RA\n", 0, true, {{"a", "A"}},
      "parse error at <\"A\"x;RA\n>, missing ';' or <CR> after field"},
    {"NUL ends the text", hdr + "a;A\nb;B" + std::string(1, '\0') + "x\nc;C\n", 0, true, {{"a", "A"}, {"b", "B"}}, nullptr},
  };
  for (const OneLangCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    LogCapture log;
    RecordingCB cb;
    // The text sits at the very end of its own allocation: reading past
    // its length is caught by the address sanitizer.
    std::unique_ptr<char[]> exact(new char[c.text.size()]);
    memcpy(exact.get(), c.text.data(), c.text.size());
    EXPECT_EQ(LocalizationTable::parseCsvOneLang(exact.get(), int(c.text.size()), c.column, cb, true), c.ok);
    std::string want;
    for (auto &kv : c.expected)
      want += kv.first + "=" + kv.second + "|";
    EXPECT_EQ(dump_keys(cb), want);
    // A null log asks for no check; it does not demand that the parse stay silent.
    if (c.log)
    {
      EXPECT_EQ(log.count(c.log), 1u) << log.text();
    }
  }
}

TEST(LocCsv, OverlongKeysAndHeaderCellsAreLoggedAndSkipped)
{
  // The three lengths sit on both sides of two limits: 255 is accepted, 256 is refused with the
  // whole key in the message, and 5000 exceeds the 4096 bytes named in the other message.
  const std::string long_key(256, 'k'), longest_key(255, 'k'), huge_key(5000, 'h');
  LogCapture log;
  RecordingCB cb;
  const std::string text = "h;English\n" + long_key + ";L\n" + longest_key + ";M\n" + huge_key + ";H\nb;B\n";
  EXPECT_TRUE(LocalizationTable::parseCsvOneLang(text.data(), int(text.size()), 0, cb, true));
  EXPECT_EQ(dump_keys(cb), longest_key + "=M|b=B|");
  // Both messages are counted before the full parse below reads the same rows while the same log
  // is still capturing.
  EXPECT_EQ(log.count("Too long key in CSV, len = 256, key = " + long_key), 1u);
  EXPECT_EQ(log.count("key longer than 4096 bytes in CSV"), 1u);

  RecordingCB full;
  const int columns[] = {0};
  EXPECT_TRUE(LocalizationTable::parseCsvV2Full(text.data(), int(text.size()), columns, 1, full, true));
  EXPECT_EQ(full.keys, (std::vector<std::string>{longest_key, "b"}));

  // The 300-byte cell is column 0, so both searches have to pass it: the one for "x" finds nothing
  // and the one for "English" goes on to column 1. One message from each makes the count of 2.
  const std::string header = "<ID>;" + std::string(300, 'x') + ";<English>\n";
  EXPECT_EQ(loc_find_lang_column(header.data(), int(header.size()), "x"), -1) << "a long cell names no column";
  EXPECT_EQ(loc_find_lang_column(header.data(), int(header.size()), "English"), 1);
  EXPECT_EQ(log.count("CSV header is too long, make sure the CSV separator is semicolon"), 2u);
}

TEST(LocCsv, ColumnSearchMatchesTheNameOrTheTextAfterTheFirstAngle)
{
  // The cells after the key are columns 0 to 4. The key cell is not searched, so "ID" gives -1;
  // "Chinese" must not match the tail of TChinese; the \t escape in column 3 is decoded before
  // comparing; and Russian is found although its closing angle is missing.
  const std::string header = "<ID|readonly|noverify>;<English>;\"<TChinese>\";EnglishUS;Chin\\tese;<Russian\r\n";
  const struct
  {
    const char *name;
    int column;
  } cases[] = {{"English", 0}, {"TChinese", 1}, {"Chinese", -1}, {"Russian", 4}, {"", 0}, {"Chin\tese", 3},
    {"ID", -1}, {"Japanese", -1}};
  for (auto &c : cases)
    EXPECT_EQ(loc_find_lang_column(header.data(), int(header.size()), c.name), c.column) << c.name;
  EXPECT_EQ(loc_find_lang_column("\nk;English", 10, "English"), -1) << "empty header row";
  EXPECT_EQ(loc_find_lang_column(nullptr, 3, "English"), -1);
  EXPECT_EQ(loc_find_lang_column("\xEF\xBB\xBFk;English\n", 14, "English"), 0);
}

TEST(LocCsv, FullParsingReadsEveryLanguageColumnAndStopsAtAnOpenQuote)
{
  const std::string text = "h;English;German;Russian\na;A;DA;RA\nb;\"B;x\";DB\nc;C;DC;RC;\"open\nd;D\n";
  const int columns[] = {2, -1, 0}; // Russian, a language without a column, English
  LogCapture log;
  RecordingCB cb;
  EXPECT_TRUE(LocalizationTable::parseCsvV2Full(text.data(), int(text.size()), columns, 3, cb, true));
  // The open quote takes in the line end after it, so c's row runs to the end of the text and d
  // never starts a row: a, b and c make three.
  EXPECT_EQ(cb.reservedRows, 3);
  EXPECT_EQ(cb.at("c", 0), "RC") << "the row with the open quote is read";
  EXPECT_EQ(cb.at("d", 2), "<none>") << "parsing stops there";
  EXPECT_EQ(cb.at("a", 0), "RA");
  EXPECT_EQ(cb.at("a", 2), "A");
  EXPECT_EQ(cb.at("b", 2), "B;x");
  EXPECT_EQ(cb.at("b", 0), "") << "a missing field is empty";
  // Language 1 has column -1, so no text is delivered for it, whereas a missing field of a
  // language with a column is delivered as "".
  EXPECT_EQ(cb.at("a", 1), "<none>");
  EXPECT_EQ(log.count("Non-paired quotation marks in csv file"), 1u);

  // With no column for either language there is nothing to read, which is a failure and not an
  // empty success.
  const int none[] = {-1, -1};
  EXPECT_FALSE(LocalizationTable::parseCsvV2Full(text.data(), int(text.size()), none, 2, cb, true));
  EXPECT_EQ(log.count("parseCsvV2Full found no required translations"), 1u);
}

TEST(LocCsv, AHugeFieldIsOneText)
{
  // 10 << 20 is 10485760 bytes. The text appears once quoted and once plain, so both kinds of
  // field are read at this length.
  const std::string huge(10 << 20, 'x');
  const std::string text = "h;English\na;\"" + huge + "\"\nb;" + huge + "\n";
  RecordingCB cb;
  EXPECT_TRUE(LocalizationTable::parseCsvOneLang(text.data(), int(text.size()), 0, cb, true));
  EXPECT_EQ(cb.at("a"), huge);
  EXPECT_EQ(cb.at("b"), huge);
}

// The scans step 16 and 64 bytes at a time: quotes, doubled quotes, line
// ends inside quotes and escapes are placed at every offset around those
// steps, and each row must still end where the format says.
TEST(LocCsv, RowEndsAndFieldsAreFoundAcrossEveryScanStep)
{
  // Pads of 0 to 139 bytes move the special characters past two whole 64-byte steps (128 bytes)
  // and a little beyond.
  for (int pad = 0; pad < 140; pad++)
  {
    const std::string fill(size_t(pad), 'p');
    // Row a has a doubled quote and a line end inside its first value and a separator and a line
    // end inside its second. Row b puts an escape after the padding and ends in CR LF; row c puts
    // the closing quote there.
    const std::string text = "h;English;Other\n"
                             "a;\"" + fill + "q\"\"uo\nte\";\"" + fill + "x\ny;\"\n"
                             "b;" + fill + "\\n;plain\r\n"
                             "c;\"" + fill + "\";tail\"\"\n";
    SCOPED_TRACE(pad);
    RecordingCB one;
    ASSERT_TRUE(LocalizationTable::parseCsvOneLang(text.data(), int(text.size()), 0, one, true));
    // With pad 0 this is "a=q\"uo\nte|b=\n|c=|": the doubled quote becomes one, the escape becomes
    // a line end, and c's quoted value is empty.
    EXPECT_EQ(dump_keys(one), "a=" + fill + "q\"uo\nte|b=" + fill + "\n|c=" + fill + "|");
    RecordingCB full;
    const int columns[] = {0, 1};
    ASSERT_TRUE(LocalizationTable::parseCsvV2Full(text.data(), int(text.size()), columns, 2, full, true));
    // The two line ends inside a's quotes must not count as row ends, or this would be 5.
    EXPECT_EQ(full.reservedRows, 3);
    EXPECT_EQ(full.at("a", 1), fill + "x\ny;");
    EXPECT_EQ(full.at("b", 1), "plain");
    EXPECT_EQ(full.at("c", 1), "tail\"\"") << "a quote inside a plain field stays";
  }
}
