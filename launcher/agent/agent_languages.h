// The interface languages the agent offers, in the order of its language
// box: the name (also the LOCALE table's column, in angle brackets), the
// system's language id (what the user interface's language is matched
// by), the native name, the flag picture, and the locale in which its
// dates are written.
#pragma once

#include <stdint.h>
#include <string>

struct LanguageInfo
{
  const char *name;
  uint32_t langId; // the primary language is its low 10 bits
  const char *nativeName;
  const char *flag;       // resource name of the 16 x 9 flag
  const char *timeLocale; // POSIX locale of dates and times
};

constexpr int AGENT_LANGUAGE_COUNT = 19;
extern const LanguageInfo agentLanguages[AGENT_LANGUAGE_COUNT];

// One of the 19 names, compared exactly.
bool isSupportedLanguage(const std::string &name);
// The row of the name, or null.
const LanguageInfo *findAgentLanguage(const std::string &name);
// The first row whose primary language is that of `primary_language` (the
// user interface's, by default from the locale variables); "English" when
// no row has it. Either Chinese script gives "Chinese".
std::string userUiLanguageName(int primary_language);
std::string userUiLanguageName();
