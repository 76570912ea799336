// Every text the agent shows is a key of its LOCALE table (a CSV resource
// built into the program), looked up in the chosen interface language; a
// key the table lacks shows as the key itself. Main thread for the load;
// lookups from any thread.
#pragma once

#include <string>

// Loads the table's column of `language` (the engine's default language
// when the table has no such column); the resource is read once and kept.
// False when the resource or its table cannot be had ("Couldn't load
// resource %s").
bool initAgentLocale(const std::string &language);

std::string localizedText(const char *key);
// The key's text, or empty when the table has no such key; for keys that
// may be absent (the end of the menu order, a game without a title), so
// their absence is not logged as a missing text.
std::string localizedTextIfAny(const char *key);
// The text with every "{<name>}" replaced by `value`.
std::string localizedTextWithPath(const char *key, const char *name, const std::string &value);
// The text of "settings/name".
std::string agentDisplayName();
