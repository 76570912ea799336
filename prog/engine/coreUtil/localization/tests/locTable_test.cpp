/*
 * Checks the localization table and its building blocks: lookups, reports of missing keys,
 * interned key texts, the hash map and the plural functions. Some tests load small CSV files and
 * go through the public lookups, others drive LocStringTable or LocHashMap directly with chosen
 * hashes. Two promises matter most to callers: a text pointer stays valid across later loads until
 * the unload, and lookups may run on other threads while files load.
 */
#include "locTestUtil.h"

#include <ioSys/kvl_dataBlock.h>
#include <startup/kvl_settingsBlk.h>

#include <atomic>
#include <thread>
#include <vector>

using LocTable = LocFixture;

TEST_F(LocTable, LookupsBeforeAnyLoadGiveNothing)
{
  EXPECT_EQ(loc_lookup_key("a"), nullptr);
  EXPECT_STREQ(loc_resolve_text("x"), "") << "no table";
  EXPECT_EQ(loc_plural_form(1), -1);
  EXPECT_FALSE(loc_key_exists("a"));
  EXPECT_EQ(loc_get_lang_id("English"), -1);
}

TEST_F(LocTable, MissingKeysAreReportedOnceAndShownAsThemselves)
{
  TempDir dir;
  ASSERT_TRUE(loc_load_csv_file(dir.write("a.csv", "k;English\nhave;Have\n").c_str(), "English"));
  init_settings_blk_getters();
  LogCapture log;
  // Three lookups of one missing key must leave a single error line.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(loc_lookup_key("gone/one"), nullptr);
  EXPECT_EQ(log.count("[E] [LANG] error: no key 'gone/one' in localization table"), 1u) << log.text();
  const char *shown = loc_intern_missing_key("gone/one");
  EXPECT_STREQ(shown, "gone/one");
  EXPECT_EQ(loc_intern_missing_key("gone/one"), shown) << "one stable copy";
  EXPECT_STREQ(loc_resolve_text(loc_lookup_key("have")), "Have");
  EXPECT_TRUE(loc_key_exists("have"));
  EXPECT_FALSE(loc_key_exists(""));

  // The key gone/two is asked for the first time only after the switch, so the missing line can't
  // be explained by the once-per-key rule.
  get_settings_blk()->addBlock("debug")->setBool("L10nMsg", false);
  EXPECT_EQ(loc_lookup_key("gone/two"), nullptr);
  EXPECT_EQ(log.count("gone/two"), 0u) << "switched off";
  // The quiet lookup writes a line of its own, without the [E] mark, even while L10nMsg is off.
  EXPECT_EQ(loc_lookup_key_quiet("gone/two"), nullptr);
  EXPECT_EQ(log.count("[LANG] no key 'gone/two' in localization table"), 1u) << log.text();
  // The settings block outlives the test, and a leftover switch would silence the reports other
  // tests count.
  get_settings_blk()->removeBlock("debug");
}

TEST_F(LocTable, ALaterFileReplacesTextsAndEarlierTextsStayValid)
{
  TempDir dir;
  ASSERT_TRUE(loc_load_csv_file(dir.write("1.csv", "k;English\na;first\nb;B\n").c_str(), "English"));
  // The pointer is kept over the second load on purpose: the new text must go elsewhere instead of
  // overwriting this one.
  const char *first = loc_lookup_key("a");
  ASSERT_TRUE(loc_load_csv_file(dir.write("2.csv", "k;English\na;second\n").c_str(), "English"));
  EXPECT_STREQ(loc_lookup_key("a"), "second");
  EXPECT_STREQ(loc_lookup_key("b"), "B");
  EXPECT_STREQ(first, "first") << "texts never move before the unload";
}

TEST_F(LocTable, KeyTextsDetectADifferentTextUnderOneHash)
{
  // The hash 42 is passed by hand for different texts, which makes a collision certain. The first
  // text keeps the slot, and both a longer and a shorter text must count as different.
  LocStringTable t;
  bool differs = true;
  const char *a = t.intern(42, "alpha", 5, &differs);
  EXPECT_FALSE(differs);
  EXPECT_EQ(t.intern(42, "alpha", 5, &differs), a);
  EXPECT_FALSE(differs);
  EXPECT_EQ(t.intern(42, "alphabet", 8, &differs), a);
  EXPECT_TRUE(differs);
  t.intern(42, "alp", 3, &differs);
  EXPECT_TRUE(differs) << "a prefix is not the same key";
  EXPECT_EQ(loc_key_hash("", 0) != 0, true);
}

TEST_F(LocTable, HashMapKeepsEveryEntryThroughGrowth)
{
  LocHashMap m;
  EXPECT_EQ(m.find(1), nullptr);
  // Multiplying by the odd constant scatters the keys over 64 bits, and the | 1, applied after the
  // product, keeps each key nonzero.
  for (uint64_t i = 1; i <= 5000; i++)
    ASSERT_TRUE(m.insertIfAbsent(i * 0x9E3779B97F4A7C15ull | 1, uint32_t(i)));
  // This is the key of i = 1. The refused insert must not store 7, which the loop below checks by
  // expecting 1.
  EXPECT_FALSE(m.insertIfAbsent(0x9E3779B97F4A7C15ull | 1, 7)) << "present";
  for (uint64_t i = 1; i <= 5000; i++)
    ASSERT_EQ(*m.find(i * 0x9E3779B97F4A7C15ull | 1), uint32_t(i));
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.find(0x9E3779B97F4A7C15ull | 1), nullptr);

  // Room reserved for every entry: the map is not rebuilt while they go in,
  // so the first entry's value slot stays where it is.
  for (uint32_t entries : {1u, 3u, 4u, 1000u, 6145u})
  {
    LocHashMap r;
    r.reserve(entries);
    bool is_new;
    // Holds the address of the value slot; a rebuild during the inserts below would move it and
    // leave the pointer dangling.
    const uint32_t *first = &r.findOrInsert(1, is_new);
    for (uint64_t i = 2; i <= entries; i++)
      r.insertIfAbsent(i * 0x9E3779B97F4A7C15ull | 1, uint32_t(i));
    EXPECT_EQ(r.find(1), first) << entries;
    EXPECT_EQ(r.size(), entries);
  }
}

TEST_F(LocTable, PluralFormsFollowTheLanguageTable)
{
  // Each number is the form index for the count in the same column. Russian gives 0 for 21 and 101
  // but 2 for 11 and 111, while Polish gives 2 for 21.
  const struct
  {
    const char *lang;
    std::vector<int> forms; // counts 0, 1, 2, 5, 11, 12, 21, 22, 101, 111, 1000
  } cases[] = {
    {"English", {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Russian", {2, 0, 1, 2, 2, 2, 0, 1, 0, 2, 2}},
    {"Croatian", {2, 0, 1, 2, 2, 2, 0, 1, 0, 2, 2}},
    {"Polish", {2, 0, 1, 2, 2, 2, 2, 1, 2, 2, 2}},
    {"Czech", {2, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2}},
    {"Romanian", {1, 0, 1, 1, 1, 1, 2, 2, 1, 1, 2}},
    {"Arabic", {0, 1, 2, 3, 4, 4, 4, 4, 5, 4, 5}},
  };
  // The order must match the columns of the forms above, since both are read with one index.
  const int counts[] = {0, 1, 2, 5, 11, 12, 21, 22, 101, 111, 1000};
  for (auto &c : cases)
  {
    LocPluralFn fn = loc_plural_fn_for_lang(c.lang);
    ASSERT_NE(fn, nullptr) << c.lang;
    for (size_t i = 0; i < c.forms.size(); i++)
      EXPECT_EQ(fn(counts[i]), c.forms[i]) << c.lang << " " << counts[i];
  }
  EXPECT_EQ(loc_plural_fn_for_lang("Japanese"), nullptr);
  EXPECT_EQ(loc_plural_fn_for_lang("english"), nullptr) << "exact names";
}

TEST_F(LocTable, ReadersOnOtherThreadsSeeWholeTextsWhileFilesLoad)
{
  TempDir dir;
  std::string csv = "k;English\n";
  for (int i = 0; i < 2000; i++)
    csv += "key" + std::to_string(i) + ";text" + std::to_string(i) + "\n";
  const std::string file = dir.write("big.csv", csv);
  ASSERT_TRUE(loc_load_csv_file(file.c_str(), "English"));
  std::atomic<bool> stop{false};
  // The readers only count mismatches; the main thread judges the total after the joins.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++)
    readers.emplace_back([&, t] {
      // The step 7 has no common factor with 2000, so a reader that runs long enough visits every
      // key.
      for (int i = t; !stop; i = (i + 7) % 2000)
      {
        const char *s = loc_lookup_key(("key" + std::to_string(i)).c_str());
        if (!s || std::string(s) != "text" + std::to_string(i))
          bad++;
      }
    });
  // Each reload stores the same texts again, so any difference a reader sees is a missing or
  // half-written text.
  for (int i = 0; i < 20; i++)
    ASSERT_TRUE(loc_load_csv_file(file.c_str(), "English"));
  // The readers loop until this is set, so the joins would never return without it.
  stop = true;
  for (std::thread &r : readers)
    r.join();
  EXPECT_EQ(bad, 0);
}
