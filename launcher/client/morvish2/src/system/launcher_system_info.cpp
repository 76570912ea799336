/*
 * Answers questions about the machine from environment variables, processor feature bits and the
 * DRM tree. The locale functions each take a locale text, split it into language and territory and
 * map it to the launcher's codes, so they can be used with either of the two locale readers.
 * Display modes are first read from the connectors, then filtered and turned into texts in a
 * separate step. Unknown input leads to a default, not an error.
 */
#include "launcher_system_info.h"

#include <ov_file.h>
#include <util/kvl_log.h>

#include <dirent.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// BIOS dates before this month disable SSE4.1 on the processor below.
constexpr uint32_t SSE41_CHECKED_SIGNATURE = 0x00810F10;
constexpr int SSE41_BIOS_YEAR = 2018, SSE41_BIOS_MONTH = 4;
constexpr uint32_t ECX_SSE41 = 1u << 19, ECX_POPCNT = 1u << 23;

struct LanguageCode
{
  const char *iso, *code;
};
// Several languages can share a code, as Croatian and Bosnian do with Serbian. Those not listed
// become "en".
const LanguageCode LANGUAGES[] = {
  {"ru", "ru"}, {"fr", "fr"}, {"it", "it"}, {"de", "de"}, {"es", "es"}, {"pt", "pt"}, {"pl", "pl"},
  {"cs", "cz"}, {"hu", "hu"}, {"sr", "sr"}, {"hr", "sr"}, {"bs", "sr"}, {"ro", "ro"}, {"be", "by"},
  {"uk", "ua"}, {"tr", "tr"}, {"zh", "cn"}, {"ko", "kr"}, {"ja", "jp"},
};

// A language's first and second variants where their territory is not
// the language's own letters.
struct Variant
{
  const char *language, *territory;
  int index;
};
const Variant VARIANTS[] = {
  {"en", "US", 1}, {"en", "GB", 2}, {"pt", "BR", 1}, {"pt", "PT", 2}, {"zh", "TW", 1}, {"zh", "CN", 2},
  {"de", "CH", 2}, {"fr", "BE", 2}, {"it", "CH", 2}, {"es", "MX", 2}, {"cs", "CZ", 1}, {"uk", "UA", 1},
  {"be", "BY", 1}, {"ko", "KR", 1}, {"ja", "JP", 1}, {"sr", "RS", 2},
};

// The order of the names is their priority. A variable set to an empty text is passed over like an
// unset one.
std::string firstSet(const char *const *names, int count)
{
  for (int i = 0; i < count; i++)
    if (const char *value = getenv(names[i]); value && *value)
      return value;
  return std::string();
}

// "ll_TT.charset@modifier" into its language and territory.
void splitLocale(const std::string &locale, std::string &language, std::string &territory)
{
  // "sr_RS.UTF-8@latin" is cut to "sr_RS" and gives "sr" and "RS"; "C" gives the language "C" and
  // an empty territory.
  const std::string base = locale.substr(0, locale.find_first_of(".@"));
  const size_t sep = base.find('_');
  language = base.substr(0, sep);
  territory = sep == std::string::npos ? std::string() : base.substr(sep + 1);
}
} // namespace

std::string messages_locale()
{
  const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  return firstSet(names, 3);
}

std::string location_locale()
{
  const char *names[] = {"LC_ALL", "LC_ADDRESS", "LANG"};
  return firstSet(names, 3);
}

std::string system_language_code(const std::string &locale)
{
  std::string language, territory;
  splitLocale(locale, language, territory);
  for (const LanguageCode &l : LANGUAGES)
    if (language == l.iso)
      return l.code;
  return "en";
}

std::string system_sub_language(const std::string &locale)
{
  std::string language, territory;
  splitLocale(locale, language, territory);
  int index = 0;
  for (const Variant &v : VARIANTS)
    if (language == v.language && territory == v.territory)
      index = v.index;
  // Covers locales whose territory repeats the language, so "fr_FR" counts as a first variant
  // without a table entry. The table wins when it has a match.
  if (!index && territory.size() == 2 && language.size() == 2 && toupper(language[0]) == territory[0] &&
      toupper(language[1]) == territory[1])
    index = 1;
  // The names stand for first and second variant in any language: "de_CH" gives "uk" and "pt_BR"
  // gives "us". No variant gives an empty text.
  return index == 1 ? "us" : index == 2 ? "uk" : "";
}

std::string system_location(const std::string &locale)
{
  std::string language, territory;
  splitLocale(locale, language, territory);
  // A territory that is not two letters, such as the empty one of "C", falls back to "en".
  if (territory.size() != 2 || !isalpha((unsigned char)territory[0]) || !isalpha((unsigned char)territory[1]))
    return "en";
  return {char(tolower((unsigned char)territory[0])), char(tolower((unsigned char)territory[1]))};
}

bool sse41_supported(uint32_t signature, uint32_t ecx, const char *bios_date)
{
  if (signature == SSE41_CHECKED_SIGNATURE)
  {
    logdbg("SystemBiosDate='%s'", bios_date ? bios_date : "NULL");
    int month, day, year;
    // The date is read as month/day/year in ten characters: "03/31/2018" refuses SSE4.1,
    // "04/01/2018" does not. A missing or unreadable date refuses nothing and leaves the decision
    // to the feature bits.
    if (bios_date && strlen(bios_date) == 10 && sscanf(bios_date, "%d/%d/%d", &month, &day, &year) == 3 &&
        (year < SSE41_BIOS_YEAR || (year == SSE41_BIOS_YEAR && month < SSE41_BIOS_MONTH)))
      return false;
  }
  // Both bits are required, so a processor with SSE4.1 but no POPCNT counts as unsupported.
  return (ecx & ECX_SSE41) && (ecx & ECX_POPCNT);
}

DisplayModes read_display_modes(const OvPath &drm_root)
{
  DisplayModes modes;
  DIR *dir = opendir(drm_root.c_str());
  if (!dir)
    return modes;
  while (const dirent *e = readdir(dir))
  {
    const std::string name = e->d_name;
    // Connectors are named like "card0-HDMI-A-1"; the dash tells them from the card itself,
    // "card0".
    if (name.rfind("card", 0) != 0 || name.find('-') == std::string::npos)
      continue;
    OvBytes bytes;
    if (!ov_read_file(ov_path_join(drm_root, name + "/modes"), bytes))
      continue;
    const std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();)
    {
      size_t end = text.find('\n', at);
      if (end == std::string::npos)
        end = text.size();
      int w, h;
      // Only the leading numbers matter, so "1920x1080i" gives the same pair as "1920x1080". Lines
      // without two positive numbers are ignored.
      if (sscanf(text.substr(at, end - at).c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
        modes.insert({w, h});
      // When the last line has no newline, end is the text's size and this step passes it, which
      // ends the loop.
      at = end + 1;
    }
  }
  closedir(dir);
  return modes;
}

std::vector<std::string> resolution_texts(const DisplayModes &modes, int min_width, int min_height)
{
  DisplayModes kept;
  for (const auto &m : modes)
    if (m.first >= min_width && m.second >= min_height)
      kept.insert(m);
  // The list is never empty: if nothing reaches the minimum, the minimum itself is offered.
  if (kept.empty())
    kept.insert({min_width, min_height});
  std::vector<std::string> out;
  for (const auto &[w, h] : kept)
  {
    // Two ints of up to 11 characters, the " x " and the final zero need 26 bytes at most.
    char text[32];
    snprintf(text, sizeof(text), "%d x %d", w, h);
    out.push_back(text);
  }
  return out;
}
