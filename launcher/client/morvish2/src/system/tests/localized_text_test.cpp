/*
 * Checks that @loc:key@ references in a text are replaced from the localization table, both for C
 * strings and for streams. The table is global, so the fixture loads a small German one before
 * each test and unloads it afterwards.
 */
#include "localized_text.h"
#include "log_file.h"

#include <util/kvl_localization.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// A German table with two keys; the table is gone again after each test.
class LocalizedText : public ::testing::Test
{
protected:
  void SetUp() override
  {
    loc_unload();
    // The first row names the columns, and the loader picks the one called German. The size leaves
    // out the literal's closing zero byte.
    static const char CSV[] = "<ID>;<German>\ngreet;Hallo\nbye;Tschüss\n";
    InPlaceMemLoadCB csv(CSV, int(sizeof(CSV) - 1));
    ASSERT_TRUE(loc_load_table_from_stream(csv, "German", nullptr));
  }
  void TearDown() override { loc_unload(); }

  static std::string streamText(const std::string &bytes)
  {
    MemGeneralLoadCB in(bytes.data(), int(bytes.size()));
    const std::unique_ptr<InPlaceMemLoadCB> out = load_localized_text_stream(in);
    // Built from the reported size, so a closing zero counted in it would make the comparisons
    // fail.
    return std::string(static_cast<const char *>(out->getData()), size_t(out->getSize()));
  }
};
} // namespace

TEST_F(LocalizedText, ReferencesAreReplacedAndEverythingElseKept)
{
  struct Case
  {
    const char *text, *localized;
  };
  // A key runs from "@loc:" to the next "@". In "@loc:@loc:greet@" that is an empty key, which
  // becomes nothing, and the remaining "loc:greet@" is plain text. A reference without its closing
  // "@" is kept as written.
  const Case cases[] = {
    {"", ""},
    {"no references here", "no references here"},
    {"Say @loc:greet@ now", "Say Hallo now"},
    {"@loc:greet@", "Hallo"},
    {"@loc:greet@ first", "Hallo first"},
    {"last @loc:bye@", "last Tschüss"},
    {"@loc:greet@@loc:bye@", "HalloTschüss"},
    {"a @loc:missing/key@ b", "a missing/key b"},
    {"[@loc:@]", "[]"},
    {"open @loc:greet", "open @loc:greet"},
    {"@loc:greet@ and @loc:never closed", "Hallo and @loc:never closed"},
    {"@loc:greet@@", "Hallo@"},
    {"mail@host @loc:bye@ @lo", "mail@host Tschüss @lo"},
    {"@loc:@loc:greet@", "loc:greet@"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(load_localized_text(c.text), c.localized) << c.text;
  EXPECT_EQ(load_localized_text(nullptr), "");
}

TEST_F(LocalizedText, AMissingKeyShowsAsItselfAndIsReported)
{
  TestLogFile::instance().mark();
  EXPECT_EQ(load_localized_text("x@loc:only/in/this/test@y"), "xonly/in/this/testy");
  EXPECT_EQ(TestLogFile::instance().count("no key 'only/in/this/test' in localization table"), 1)
    << TestLogFile::instance().since();
}

TEST_F(LocalizedText, StreamsAreReadWholeUpToTheirFirstZeroByte)
{
  struct Case
  {
    std::string bytes, localized;
  };
  // Larger than one read of the stream, the reference in its last bytes.
  const std::string big(200000, 'x');
  // The lengths are given because a std::string made from the bare literal would end at its zero
  // byte: 1 + 11 = 12, and 11 + 1 + 9 = 21.
  const Case cases[] = {
    {"", ""},
    {std::string("\0@loc:greet@", 12), ""},
    {std::string("@loc:greet@\0@loc:bye@", 21), "Hallo"},
    {"one @loc:greet@ two", "one Hallo two"},
    {big + "@loc:bye@", big + "Tschüss"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(streamText(c.bytes), c.localized) << c.bytes.substr(0, 40);
}
