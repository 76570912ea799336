// The character locale a program or library switches to: UTF-8 whatever the
// process started with, and no other category touched.
#include <osApiWrappers/kvl_charLocale.h>

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <string>

namespace
{
// Restores the locale categories and LANG a case changed.
struct LocaleKept
{
  LocaleKept() : ctype(setlocale(LC_CTYPE, nullptr)), numeric(setlocale(LC_NUMERIC, nullptr))
  {
    if (const char *value = getenv("LANG"))
    {
      lang = value;
      hadLang = true;
    }
  }
  ~LocaleKept()
  {
    setlocale(LC_CTYPE, ctype.c_str());
    setlocale(LC_NUMERIC, numeric.c_str());
    if (hadLang)
      setenv("LANG", lang.c_str(), 1);
    else
      unsetenv("LANG");
  }
  std::string ctype, numeric, lang;
  bool hadLang = false;
};
} // namespace

TEST(CharacterLocale, BecomesUtf8AndLeavesNumbersAlone)
{
  static const struct
  {
    const char *start; // LC_CTYPE before
    const char *lang;  // LANG in the environment; null: unset
    const char *after; // LC_CTYPE after
  } cases[] = {
    {"C", nullptr, "C.UTF-8"},
    {"POSIX", nullptr, "C.UTF-8"},
    // A LANG that would also name a number format does not reach LC_NUMERIC.
    {"C", "C.UTF-8", "C.UTF-8"},
    // One already UTF-8 is kept under the name it was set with.
    {"C.utf8", nullptr, "C.utf8"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.start) + (c.lang ? std::string(", LANG=") + c.lang : ""));
    const LocaleKept kept;
    ASSERT_NE(setlocale(LC_CTYPE, c.start), nullptr);
    ASSERT_NE(setlocale(LC_NUMERIC, "C"), nullptr);
    if (c.lang)
      setenv("LANG", c.lang, 1);
    else
      unsetenv("LANG");
    const char *name = use_utf8_character_locale();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.after);
    EXPECT_TRUE(character_locale_is_utf8());
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    // A name outside ASCII converts to wide characters.
    wchar_t wide[8];
    EXPECT_EQ(mbstowcs(wide, "файл", 8), size_t(4));
  }
}
