/*
 * Checks how the localization is set up from the environment and a settings block: which language
 * is picked, which files are loaded and what is reported when one fails. Most tests write small
 * CSV files to a temp folder, describe them in block text, call loc_init and look keys up in the
 * table it leaves. The table, the environment variables and the settings block belong to the whole
 * process, so the fixture unloads the table and resets the locale around each test, and a test
 * that loads repeatedly unloads in between where old texts would mislead. The last test builds a
 * file of several MiB to cover the large-file path.
 */
#include "locTestUtil.h"

#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_memIo.h>
#include <startup/kvl_settingsBlk.h>

#include <algorithm>

namespace
{
// A text that doesn't parse is a non-fatal failure showing the text; the block is still returned
// and the test goes on with it.
DataBlock settings_of(const std::string &text)
{
  DataBlock blk;
  EXPECT_TRUE(dblk::load_text(blk, text.data(), int(text.size()), "loc.blk")) << text;
  return blk;
}
} // namespace

using LocSetup = LocFixture;

TEST_F(LocSetup, UiLanguageComesFromTheLocale)
{
  // The encoding and the @ modifier don't affect the result. A language outside the known ones,
  // here nl_NL, gives primary 0x7F and the name English; zh_HK keeps the Chinese primary 4 but is
  // named English too.
  const struct
  {
    const char *locale;
    int primary, sub;
    const char *name;
  } cases[] = {
    {"en_US.UTF-8", 9, 1, "English"}, {"en_GB", 9, 2, "English"}, {"en_AU.UTF-8", 9, 3, "English"},
    {"zh_TW.UTF-8", 4, 1, "TChinese"}, {"zh_CN", 4, 2, "Chinese"}, {"zh_HK.UTF-8", 4, 3, "English"},
    {"ru_RU.UTF-8", 0x19, 1, "Russian"}, {"pt_BR", 0x16, 1, "Portuguese"}, {"uk_UA@euro", 0x22, 1, "Ukrainian"},
    {"C", 9, 1, "English"}, {"POSIX", 9, 1, "English"}, {"C.UTF-8", 9, 1, "English"}, {"", 9, 1, "English"},
    {"nl_NL", 0x7F, 1, "English"},
  };
  for (auto &c : cases)
  {
    const LocUiLanguage ui = loc_ui_language_of_locale(c.locale);
    EXPECT_EQ(ui.primary, c.primary) << c.locale;
    EXPECT_EQ(ui.sub, c.sub) << c.locale;
    EXPECT_STREQ(loc_ui_language_name(ui), c.name) << c.locale;
  }
  // The fixture left LANG at en_US.UTF-8 and the other variables unset, so German can only come
  // from LC_MESSAGES. The next SetUp unsets both variables again.
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  EXPECT_STREQ(get_current_language(), "German") << "LC_MESSAGES before LANG";
  // The value is a list separated by colons, and its first entry decides.
  setenv("LANGUAGE", "fr_FR:de", 1);
  EXPECT_STREQ(get_current_language(), "French") << "LANGUAGE first";
}

TEST_F(LocSetup, InitPicksTheLanguageAndLoadsEveryListedFile)
{
  TempDir dir;
  const std::string a = dir.write("a.csv", "<ID>;<English>;<Russian>;<EnglishUK>\nk;en-a;ru-a;uk-a\nonly_a;A;RA;UA\n");
  const std::string b = dir.write("b.csv", "<ID>;<English>;<Russian>\nk;en-b;ru-b\n");
  // Key k is in both files, so its text tells the language and also which file was loaded last:
  // en-b in the listed order, en-a in reverse.
  const std::string both = "locTable{file:t=\"" + a + "\"; file:t=\"" + b + "\"}\n";
  const struct
  {
    const char *name;
    const char *locale;
    std::string blk;
    const char *k; // the text of key k afterwards
  } cases[] = {
    {"English by default", "en_US.UTF-8", both, "en-b"},
    {"reverse load", "en_US.UTF-8", both + "reverseLoad:b=yes\n", "en-a"},
    {"forced language listed as fully translated", "en_US.UTF-8",
      both + "forceDefLang:t=\"Russian\"\nfull_translation{lang:t=\"russian\"}\n", "ru-b"},
    {"forced language not fully translated", "en_US.UTF-8",
      both + "forceDefLang:t=\"Russian\"\nfull_translation{lang:t=\"German\"}\ndefault_lang:t=\"English\"\n", "en-b"},
    {"platform child of full_translation", "ru_RU.UTF-8",
      both + "full_translation{lang:t=\"German\"; linux64{lang:t=\"Russian\"}}\n", "ru-b"},
    {"current language not listed", "ru_RU.UTF-8", both + "full_translation{lang:t=\"German\"}\n", "en-b"},
    {"English variant of the UI sublanguage", "en_GB.UTF-8",
      "locTable{file:t=\"" + a + "\"}\nenglish_gb:t=\"EnglishUK\"\n", "uk-a"},
    {"absent column falls back to the first", "ja_JP.UTF-8",
      "locTable{file:t=\"" + b + "\"}\nfull_translation{lang:t=\"Japanese\"}\n", "en-b"},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    setenv("LANG", c.locale, 1);
    // Each case starts without a table, so the text of k can't be left from the case before.
    loc_unload();
    DataBlock blk = settings_of(c.blk);
    LogCapture log;
    // With no language passed, loc_init has to choose one from the block and the locale.
    EXPECT_TRUE(loc_init(&blk, nullptr, nullptr));
    EXPECT_STREQ(loc_lookup_key("k"), c.k);
    EXPECT_EQ(log.count("[E]"), 0u) << log.text();
  }
  // The variant names stay as the last block set them.
  EXPECT_STREQ(loc_english_variant("English", nullptr), "English") << "Japanese UI: the other variant";
  // An earlier case set english_gb to EnglishUK, but the last block has no such parameter, so even
  // the en_GB locale gets plain English: a block without the name clears it.
  setenv("LANG", "en_GB", 1);
  EXPECT_STREQ(loc_english_variant("English", nullptr), "English");
  EXPECT_STREQ(loc_english_variant("German", nullptr), "German");
}

TEST_F(LocSetup, InitReportsEachFailedFileAndKeepsTheOthers)
{
  TempDir dir;
  const std::string good = dir.write("good.csv", "<ID>;<English>\nk;K\n");
  // The good file stands between a missing and an empty one, which shows that loading goes on
  // after a failure and that a later failure doesn't take away the texts already loaded.
  DataBlock blk = settings_of("locTable{file:t=\"" + dir.file("none.csv") + "\"; file:t=\"" + good + "\"; file:t=\"" +
                              dir.write("empty.csv", "") + "\"}\nlocTableFull{file:t=\"" + dir.file("none.csv") +
                              "\"}\ntext_translation{a:t=\"English\"}\n");
  LogCapture log;
  // One failed file is enough for a false result, though the table can be used: false doesn't mean
  // that nothing was loaded.
  EXPECT_FALSE(loc_init(&blk, "English", nullptr));
  EXPECT_EQ(log.count("can't load localization table from " + dir.file("none.csv")), 1u);
  EXPECT_EQ(log.count("can't load localization table from " + dir.file("empty.csv")), 1u);
  EXPECT_EQ(log.count("can't load full localization table from " + dir.file("none.csv")), 1u);
  EXPECT_STREQ(loc_lookup_key("k"), "K");
  EXPECT_EQ(loc_plural_form(1), 0) << "the selected language's plural function";
}

TEST_F(LocSetup, AFullLoadNamesLanguagesMissingFromTheFile)
{
  TempDir dir;
  DataBlock blk = settings_of("locTableFull{file:t=\"" + dir.write("f.csv", "<ID>;<English>\nk;K\n") +
                              "\"}\ntext_translation{l:t=\"English\"; l:t=\"Klingon\"}\n");
  LogCapture log;
  // A listed language without a column is logged but doesn't fail the load.
  EXPECT_TRUE(loc_init(&blk, "English", nullptr));
  EXPECT_EQ(log.count("Language 'Klingon' not found."), 1u);
  EXPECT_STREQ(loc_get_text_for_lang("k", "English"), "K");
  EXPECT_STREQ(loc_get_text_for_lang("k", "Klingon"), "") << "a language without a column has empty texts";

  // This locTableFull block has a parameter but no file. The new language list still takes effect,
  // so German gets id 0 and English is unknown.
  DataBlock reset = settings_of("locTableFull{other:i=1}\ntext_translation{l:t=\"German\"}\n");
  EXPECT_TRUE(loc_init(&reset, "English", nullptr));
  EXPECT_EQ(loc_get_text_for_lang("k", "English"), nullptr) << "a full block without files still resets";
  EXPECT_EQ(loc_get_lang_id("German"), 0);
}

TEST_F(LocSetup, StreamsNeedNoTerminatorAndAddToTheTable)
{
  const std::string text = "<ID>;<English>;<German>\nk;K;DK\nlast;L;DL";
  // The buffer has exactly the text's length and no NUL behind it, so a parser that looked for a
  // terminator would read past the allocation.
  std::unique_ptr<char[]> exact(new char[text.size()]);
  memcpy(exact.get(), text.data(), text.size());
  InPlaceMemLoadCB stream(exact.get(), int(text.size()));
  EXPECT_TRUE(loc_load_table_from_stream(stream, "German", nullptr));
  EXPECT_STREQ(loc_lookup_key("last"), "DL");
  // An empty stream fails and leaves the loaded table as it was, so k still has its text below.
  InPlaceMemLoadCB empty(exact.get(), 0);
  EXPECT_FALSE(loc_load_table_from_stream(empty, "German", nullptr));
  EXPECT_STREQ(loc_lookup_key("k"), "DK");
}

TEST_F(LocSetup, SettingsLanguageDefaultsToTheCurrentOne)
{
  // get_settings_blk is a null function pointer until this call installs it. The parameter is
  // removed next because the block is shared by the tests of the process.
  init_settings_blk_getters();
  get_settings_blk()->removeParam("language");
  setenv("LANG", "pl_PL.UTF-8", 1);
  EXPECT_STREQ(loc_get_settings_language(), "Polish");
  LogCapture log;
  loc_set_settings_language("Czech");
  EXPECT_STREQ(loc_get_settings_language(), "Czech");
  EXPECT_EQ(log.count("settings language by override: Czech"), 1u);
  // Leaves no override behind for later tests that read the settings language.
  get_settings_blk()->removeParam("language");
}

// Files of several MiB are read in ranges by several threads (and parsed
// on them, for one language and for the full table): the text still ends at
// the file's first NUL, wherever the ranges fall.
TEST_F(LocSetup, ALargeFileIsReadWholeUpToItsFirstNul)
{
  constexpr int ROWS = 200000, FIRST_NUL = 150000, SECOND_NUL = 190000;
  std::string csv = "<ID>;<English>\n";
  for (int i = 0; i < ROWS; i++)
  {
    const std::string n = std::to_string(i);
    // The NUL goes in front of the row's key, so k0 to k149999 lie before the first one and
    // k150000 starts right after it.
    csv += (i == FIRST_NUL || i == SECOND_NUL ? std::string(1, '\0') : "") + "k" + n + ";value-" + n + "-of-the-file\n";
  }
  // The rows come to about 6.4 million bytes; a shorter text might not reach the reading in ranges
  // that this test is for.
  ASSERT_GT(csv.size(), 4u << 20);
  TempDir dir;
  ASSERT_TRUE(loc_load_csv_file(dir.write("nul.csv", csv).c_str(), "English"));
  EXPECT_STREQ(loc_lookup_key_quiet("k0"), "value-0-of-the-file");
  EXPECT_STREQ(loc_lookup_key_quiet("k149999"), "value-149999-of-the-file");
  // The keys lie between the two NULs and behind the second, so a range that stopped only at a NUL
  // of its own would show up here.
  for (const char *key : {"k150001", "k170000", "k190001", "k199999"})
    EXPECT_EQ(loc_lookup_key_quiet(key), nullptr) << key;
  DataBlock blk = settings_of("locTableFull{file:t=\"" + dir.file("nul.csv") + "\"}\ntext_translation{l:t=\"English\"}\n");
  ASSERT_TRUE(loc_init(&blk, "English", nullptr));
  EXPECT_STREQ(loc_get_text_for_lang("k149999", "English"), "value-149999-of-the-file");
  EXPECT_EQ(loc_get_text_for_lang("k150001", "English"), nullptr);
  // The division rounds up. Blocks are counted for the 150000 rows before the NUL, not for all
  // 200000 in the file.
  EXPECT_EQ(loc_table->blocksPerLang, uint32_t(FIRST_NUL + LOC_BLOCK_ROWS - 1) / LOC_BLOCK_ROWS);

  // The same rows without NULs must load to the end, which shows that the NUL, not the size, cut
  // the first load.
  csv.erase(std::remove(csv.begin(), csv.end(), '\0'), csv.end());
  csv.pop_back(); // the last row ends with the file
  loc_unload();
  ASSERT_TRUE(loc_load_csv_file(dir.write("whole.csv", csv).c_str(), "English"));
  EXPECT_STREQ(loc_lookup_key_quiet("k150000"), "value-150000-of-the-file");
  EXPECT_STREQ(loc_lookup_key_quiet("k199999"), "value-199999-of-the-file");
}
