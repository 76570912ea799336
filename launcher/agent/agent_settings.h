// The agent's three user settings and their file "jnagent.blk" in the
// agent's data folder, which the launcher also writes (the language) and
// the Options window rewrites:
//   language:t="English"   one of the 19 interface languages
//   check:t="2h"           the check interval's id (table below)
//   autorun_off:b=no       no start at log-in
// Reading and writing the interval are not mirror images: "30m" reads as
// the default, and 30 minutes is written "31m". Main thread only.
#pragma once

#include <stdint.h>
#include <string>

// A check interval of all bits set means "once": no periodic check.
constexpr uint32_t CHECK_INTERVAL_ONCE = 0xFFFFFFFFu;
// The period of the interval 0, "default".
constexpr uint32_t DEFAULT_CHECK_INTERVAL_MS = 7200000;
// A settings file beyond this is no file of ours.
constexpr size_t MAX_SETTINGS_FILE_BYTES = 64 * 1024;

struct AgentSettings
{
  std::string language;   // one of the names of agentLanguages
  uint32_t checkInterval; // 0 default, CHECK_INTERVAL_ONCE, else milliseconds
  bool autorunOff;
};

// The defaults: the user interface's language, the default interval, autorun on.
void resetAgentSettings(AgentSettings &settings);
// Resets, then reads the file when it exists; what it holds badly keeps the
// default, each with its log line.
void loadAgentSettings(AgentSettings &settings);
// Writes the three keys (any other key of an older file is dropped) to a
// temporary file renamed over the old one; false after "Couldn't write %s".
bool saveAgentSettings(const AgentSettings &settings);

// By the interval table: a known id sets the interval and logs its line,
// an unknown one logs "Unsupported check interval value %s" and changes
// nothing. Ids compare exactly.
void parseCheckInterval(AgentSettings &settings, const char *id);
const char *checkIntervalToString(uint32_t interval);
uint32_t checkIntervalMs(uint32_t interval);

// Sets the language when it is supported ("App language %s"), else logs
// "Unsupported language name %s" and keeps it.
void setAgentLanguage(AgentSettings &settings, const std::string &name);

// The entries of the Options window's interval box, in order.
struct CheckIntervalChoice
{
  const char *id;
  const char *key; // LOCALE key of its label
};
constexpr int CHECK_INTERVAL_CHOICE_COUNT = 10;
extern const CheckIntervalChoice checkIntervalChoices[CHECK_INTERVAL_CHOICE_COUNT];
