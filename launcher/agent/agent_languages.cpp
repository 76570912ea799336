/*
 * Keeps the table of interface languages and answers two questions from it: whether a name is one
 * of its rows, and which row fits the language of the user interface. Both lookups walk the
 * constant table from the top and take the first match, so row order is part of the behaviour.
 */
#include "agent_languages.h"

#include <util/kvl_localization.h>

namespace
{
// The primary language is the low 10 bits of a language id.
constexpr uint32_t PRIMARY_LANGUAGE_MASK = 0x3FF;
} // namespace

// Chinese must stay above TChinese: 0x7C04 masked with 0x3FF is 0x04 too, so both rows match
// primary language 4 and the upper one wins.
const LanguageInfo agentLanguages[AGENT_LANGUAGE_COUNT] = {
  {"English", 0x09, "English", "LANGUAGE_EN", "en_US.UTF-8"},
  {"Russian", 0x19, "Русский", "LANGUAGE_RU", "ru_RU.UTF-8"},
  {"French", 0x0C, "Français", "LANGUAGE_FR", "fr_FR.UTF-8"},
  {"Italian", 0x10, "Italiano", "LANGUAGE_IT", "it_IT.UTF-8"},
  {"German", 0x07, "Deutsch", "LANGUAGE_GE", "de_DE.UTF-8"},
  {"Spanish", 0x0A, "Español", "LANGUAGE_ES", "es_ES.UTF-8"},
  {"Portuguese", 0x16, "Português", "LANGUAGE_PT", "pt_PT.UTF-8"},
  {"Polish", 0x15, "Polski", "LANGUAGE_PL", "pl_PL.UTF-8"},
  {"Czech", 0x05, "Česky", "LANGUAGE_CZ", "cs_CZ.UTF-8"},
  {"Hungarian", 0x0E, "Magyar", "LANGUAGE_HU", "hu_HU.UTF-8"},
  {"Serbian", 0x1A, "Srpski", "LANGUAGE_SR", "sr_RS.UTF-8"},
  {"Romanian", 0x18, "Română", "LANGUAGE_RO", "ro_RO.UTF-8"},
  {"Belarusian", 0x23, "Беларуская", "LANGUAGE_BE", "be_BY.UTF-8"},
  {"Ukrainian", 0x22, "Українська", "LANGUAGE_UA", "uk_UA.UTF-8"},
  {"Turkish", 0x1F, "Türkçe", "LANGUAGE_TR", "tr_TR.UTF-8"},
  {"Chinese", 0x04, "简体中文", "LANGUAGE_ZH", "zh_CN.UTF-8"},
  {"TChinese", 0x7C04, "繁體字", "LANGUAGE_TZH", "zh_TW.UTF-8"},
  {"Korean", 0x12, "한국어", "LANGUAGE_KO", "ko_KR.UTF-8"},
  {"Japanese", 0x11, "日本語", "LANGUAGE_JP", "ja_JP.UTF-8"},
};

const LanguageInfo *findAgentLanguage(const std::string &name)
{
  for (const LanguageInfo &l : agentLanguages)
    if (name == l.name)
      return &l;
  return nullptr;
}

bool isSupportedLanguage(const std::string &name) { return findAgentLanguage(name) != nullptr; }

std::string userUiLanguageName(int primary_language)
{
  // Both sides are masked, so a full id works as well: 0x0419 becomes 0x19 and gives Russian.
  for (const LanguageInfo &l : agentLanguages)
    if ((l.langId & PRIMARY_LANGUAGE_MASK) == (uint32_t(primary_language) & PRIMARY_LANGUAGE_MASK))
      return l.name;
  return "English";
}

std::string userUiLanguageName() { return userUiLanguageName(loc_ui_language().primary); }
