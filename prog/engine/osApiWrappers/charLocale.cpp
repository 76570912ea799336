/*
 * Switches the C library's character type locale to UTF-8, trying C.UTF-8 and then the
 * environment's locale, and restores the earlier one if neither works.
 */
#include <osApiWrappers/kvl_charLocale.h>

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <string>

bool character_locale_is_utf8()
{
  const char *codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

const char *use_utf8_character_locale()
{
  if (character_locale_is_utf8())
    return setlocale(LC_CTYPE, nullptr);
  const char *before = setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the text it returned.
  const std::string kept = before ? before : "C";
  for (const char *candidate : {"C.UTF-8", ""})
    if (const char *name = setlocale(LC_CTYPE, candidate); name && character_locale_is_utf8())
      return name;
  setlocale(LC_CTYPE, kept.c_str());
  return nullptr;
}
