/*
 * Checks what scripts learn about the platform: locale names split into language and country, the
 * platform queries, and the default language. The answers depend on environment variables and on
 * the loaded localization, both shared by the whole process, so the tests set them before each
 * script run and undo most of it at the end.
 */
#include "sysmodScriptRun.h"

#include <platformModule.h>

#include <ioSys/kvl_dataBlock.h>
#include <osApiWrappers/kvl_cpuJobs.h>
#include <util/kvl_localization.h>

#include <stdlib.h>

namespace
{
TEST(Platform, LocaleNames)
{
  struct Case
  {
    // The names C and POSIX and an empty name stand for en and US. A language alone is accepted
    // with an empty country, while a path, a single letter or digits are refused.
    const char *name, *lang, *country;
    bool ok;
  } cases[] = {
    {"de_DE.UTF-8", "de", "DE", true}, {"pt_BR", "pt", "BR", true}, {"ru", "ru", "", true},
    {"sr_RS@latin", "sr", "RS", true}, {"ast_ES.UTF-8", "ast", "ES", true}, {"C", "en", "US", true},
    {"C.UTF-8", "en", "US", true}, {"POSIX", "en", "US", true}, {"", "en", "US", true},
    {"/usr/share/locale", "", "", false}, {"x", "", "", false}, {"12_34", "", "", false},
  };
  for (const Case &c : cases)
  {
    std::string lang, country;
    ASSERT_EQ(bindvelorn::parse_locale_name(c.name, lang, country), c.ok) << c.name;
    // The outputs are compared only after a successful parse; for refused names just the return
    // value counts.
    if (c.ok)
    {
      EXPECT_EQ(lang + "|" + country, std::string(c.lang) + "|" + c.country) << c.name;
    }
  }
}

// LC_ALL overrides LANG; the rest is the engine's platform answers.
TEST(Platform, ScriptInterface)
{
  cpujobs::init();
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_platform(m); });
  setenv("LANG", "de_DE.UTF-8", 1);
  // LC_ALL would override the LANG value set above if the caller's environment had it.
  unsetenv("LC_ALL");
  // The printed values follow the order of the calls. A float is accepted as a model and loses its
  // fraction, so 4.7 asks for model 4 and gives S, whereas the string passed further down is an
  // error.
  const char *script = "let p = require(\"platform\")\n"
                       "println(p.get_locale_lang(), p.get_locale_country(), p.get_platform_string_id(), "
                       "p.get_host_platform(), p.get_console_model(), "
                       "p.get_console_model_revision(p.get_console_model()) == \"\", "
                       "p.get_console_model_revision(p.PS5_PRO), p.get_console_model_revision(4.7), "
                       "p.is_gdk_used(), p.get_physical_core_count() > 0, p.NINTENDO_SWITCH, "
                       "[\"x86_64\", \"arm64\", \"x86\", \"?\"].contains(p.get_host_arch()))\n";
  EXPECT_EQ(run(script), "de DE linux64 linux 0 true PRO S false true 10 true\n");
  // LANG is still de_DE here, so fr CA can come only from LC_ALL, read after the change.
  setenv("LC_ALL", "fr_CA.UTF-8", 1);
  EXPECT_EQ(run("let p = require(\"platform\"); println(p.get_locale_lang(), p.get_locale_country())"), "fr CA\n");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(run("let p = require(\"platform\"); println(p.get_locale_lang(), p.get_locale_country())"), "en US\n");
  EXPECT_EQ(run("require(\"platform\").get_console_model_revision(\"2\")"),
    "runtime error: Wrong argument type, expected 'integer', got 'string'\n");
  unsetenv("LC_ALL");
  cpujobs::term();
}
// The localization's current language: the UI language until a settings
// block forces a default, the UI language again once a block without one
// is loaded.
TEST(Platform, DefaultLanguageFollowsTheLocalization)
{
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_platform(m); });
  const char *script = "println(require(\"platform\").get_default_lang())";
  // This makes German the UI language, which applies as long as no block forces another.
  setenv("LANGUAGE", "de_DE", 1);
  DataBlock plain;
  ASSERT_TRUE(loc_init(&plain, nullptr, nullptr));
  EXPECT_EQ(run(script), "German\n");
  DataBlock forcing;
  forcing.setStr("forceDefLang", "Russian");
  ASSERT_TRUE(loc_init(&forcing, nullptr, nullptr));
  EXPECT_EQ(run(script), "Russian\n");
  // Loading the plain block again must drop the forced Russian rather than keep it from the
  // previous load.
  ASSERT_TRUE(loc_init(&plain, nullptr, nullptr));
  EXPECT_EQ(run(script), "German\n");
  loc_unload();
  unsetenv("LANGUAGE");
}
} // namespace
