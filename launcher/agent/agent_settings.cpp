/*
 * Keeps the agent's settings between their file and the AgentSettings record. Loading first resets
 * the record, then passes the file's values through the same checked setters that other callers
 * use, so an unknown value leaves the default in place. One table ties interval ids to
 * milliseconds in both directions, and saving writes the id found there.
 */
#include "agent_settings.h"

#include "agent_folders.h"
#include "agent_languages.h"
#include "outside_blk.h"

#include <ov_file.h>
#include <util/kvl_log.h>

#include <string.h>

namespace
{
const char SETTINGS_FILE[] = "jnagent.blk";

// One row per id: what it reads as, the line logged when it is read, and
// whether it is the id written for that value.
struct IntervalRow
{
  const char *id;
  uint32_t interval;
  const char *line; // printf form with one double, or without one
  // The number put into line, in that line's own unit: 2 for the 7200000 ms of the default, 10 for
  // 600000 ms.
  double shown;
  bool written;
};
// Reading matches any row by id, writing only the rows marked written. "30m" is read as 0 and so
// saved as "default", while "31m" is read as 1800000 and saved as "31m". "2h" has the default's
// period but stays an id of its own. Each interval needs exactly one written row to be saved
// unambiguously.
const IntervalRow INTERVAL_ROWS[] = {
  {"default", 0, "Check updates default (each %g hours)", 2, true},
  {"10m", 600000, "Check updates each %g minutes", 10, true},
  {"15m", 900000, "Check updates each %g minutes", 15, true},
  // Read as the default: "31m" is what 30 minutes is written as.
  {"30m", 0, "Check updates default (each %g hours)", 2, false},
  {"31m", 1800000, "Check updates each %g minutes", 30, true},
  {"1h", 3600000, "Check updates each %g hours", 1, true},
  {"2h", 7200000, "Check updates each %g hours", 2, true},
  {"3h", 10800000, "Check updates each %g hours", 3, true},
  {"6h", 21600000, "Check updates each %g hours", 6, true},
  {"12h", 43200000, "Check updates each %g hours", 12, true},
  {"once", CHECK_INTERVAL_ONCE, "Check updates once", 0, true},
};
} // namespace

// Each id must be one that checkIntervalToString can return, or a saved choice would not be found
// here again. That is why the entry labelled 30 minutes carries "31m".
const CheckIntervalChoice checkIntervalChoices[CHECK_INTERVAL_CHOICE_COUNT] = {
  {"default", "settings/check_default"},
  {"10m", "settings/check_10m"},
  {"15m", "settings/check_15m"},
  {"31m", "settings/check_30m"},
  {"1h", "settings/check_1h"},
  {"2h", "settings/check_2h"},
  {"3h", "settings/check_3h"},
  {"6h", "settings/check_6h"},
  {"12h", "settings/check_12h"},
  {"once", "settings/check_once"},
};

void parseCheckInterval(AgentSettings &settings, const char *id)
{
  for (const IntervalRow &row : INTERVAL_ROWS)
    if (strcmp(row.id, id) == 0)
    {
      settings.checkInterval = row.interval;
      // The "once" line has no place for a number, so it is logged as plain text.
      if (strchr(row.line, '%'))
        logdbg(row.line, row.shown);
      else
        logdbg("%s", row.line);
      return;
    }
  logdbg("Unsupported check interval value %s", id);
}

// An interval without a written row, such as 300000, becomes "default", so saving it does not keep
// it.
const char *checkIntervalToString(uint32_t interval)
{
  for (const IntervalRow &row : INTERVAL_ROWS)
    if (row.written && row.interval == interval)
      return row.id;
  return "default";
}

// Only 0 is replaced. CHECK_INTERVAL_ONCE comes back unchanged as 0xFFFFFFFF, so a caller has to
// test for it before taking the result as a period.
uint32_t checkIntervalMs(uint32_t interval) { return interval ? interval : DEFAULT_CHECK_INTERVAL_MS; }

void setAgentLanguage(AgentSettings &settings, const std::string &name)
{
  if (!isSupportedLanguage(name))
  {
    logdbg("Unsupported language name %s", name.c_str());
    return;
  }
  settings.language = name;
  logdbg("App language %s", name.c_str());
}

void resetAgentSettings(AgentSettings &settings)
{
  settings.language = userUiLanguageName();
  settings.checkInterval = 0;
  settings.autorunOff = false;
}

void loadAgentSettings(AgentSettings &settings)
{
  // Must come first: the values set here are the fallbacks for keys the file lacks, and stay in
  // force when there is no file.
  resetAgentSettings(settings);
  const OvPath path = agentSettingsPath(SETTINGS_FILE, true);
  if (path.empty())
    return;
  DataBlock blk;
  if (!load_outside_blk(blk, path, MAX_SETTINGS_FILE_BYTES))
  {
    logdbg("Couldn't load %s", path.c_str());
    return;
  }
  setAgentLanguage(settings, blk.getStr("language", settings.language.c_str()));
  // A missing key falls back to the id of the current interval, here "default", which parses back
  // to 0.
  parseCheckInterval(settings, blk.getStr("check", checkIntervalToString(settings.checkInterval)));
  settings.autorunOff = blk.getBool("autorun_off", settings.autorunOff);
}

bool saveAgentSettings(const AgentSettings &settings)
{
  const OvPath path = agentSettingsPath(SETTINGS_FILE, false);
  DataBlock blk;
  blk.setStr("language", settings.language.c_str());
  blk.setStr("check", checkIntervalToString(settings.checkInterval));
  blk.setBool("autorun_off", settings.autorunOff);
  if (path.empty() || !ov_write_file(path, outside_blk_text(blk)))
  {
    logdbg("Couldn't write %s", path.c_str());
    return false;
  }
  return true;
}
