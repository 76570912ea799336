/*
 * Breaks the time into local fields, then formats date and clock separately in one locale, so that
 * either can be missing without losing the other.
 */
#include "last_check_time.h"

#include "agent_languages.h"

#include <locale.h>
#include <time.h>

namespace
{
constexpr size_t TIME_TEXT_CAPACITY = 128;

// The language's locale for dates when it is installed, else the neutral one.
locale_t date_locale(const std::string &language)
{
  // The result is a new locale object the caller has to free, or a zero one when C.UTF-8 can't be
  // had either.
  const LanguageInfo *l = findAgentLanguage(language);
  locale_t loc = l ? newlocale(LC_TIME_MASK, l->timeLocale, locale_t(0)) : locale_t(0);
  return loc ? loc : newlocale(LC_TIME_MASK, "C.UTF-8", locale_t(0));
}

std::string formatted(const char *format, const tm &when, locale_t loc)
{
  char text[TIME_TEXT_CAPACITY];
  // strftime returns 0 when the text doesn't fit, which gives an empty string.
  const size_t n = loc ? strftime_l(text, sizeof(text), format, &when, loc) : strftime(text, sizeof(text), format, &when);
  return std::string(text, n);
}
} // namespace

std::string formatLastCheckTime(int64_t unix_seconds, const std::string &language)
{
  const time_t t = time_t(unix_seconds);
  tm local = {};
  if (!localtime_r(&t, &local))
    return std::string();
  const locale_t loc = date_locale(language);
  std::string date = formatted("%A, %-d %B %Y", local, loc);
  const std::string clock = formatted("%H:%M", local, loc);
  if (loc)
    freelocale(loc);
  if (!date.empty() && !clock.empty())
    date += ' ';
  return date + clock;
}
