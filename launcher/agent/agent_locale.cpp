/*
 * Turns text keys into display texts: the table resource is read into memory once, one language
 * column is loaded from it, and lookups then go through the engine's localization calls. The load
 * must come before the lookups, as they read the table it fills.
 */
#include "agent_locale.h"

#include "agent_resources.h"

#include <ioSys/kvl_memIo.h>
#include <ov_text.h>
#include <util/kvl_localization.h>

#include <memory>

namespace
{
const char LOCALE_RESOURCE[] = "LOCALE";

// The resource's bytes and a stream over them, for the whole run.
struct LocaleStream
{
  // The stream reads these bytes in place; declared first, they are destroyed after it.
  OvBytes bytes;
  std::unique_ptr<InPlaceMemLoadCB> stream;
};

InPlaceMemLoadCB *locale_stream()
{
  static LocaleStream s;
  // A failed read leaves the stream null, so the next call tries again.
  if (!s.stream && loadRcDataResource(LOCALE_RESOURCE, s.bytes) && !s.bytes.empty())
    s.stream = std::make_unique<InPlaceMemLoadCB>(s.bytes.data(), int(s.bytes.size()));
  return s.stream.get();
}
} // namespace

bool initAgentLocale(const std::string &language)
{
  InPlaceMemLoadCB *stream = locale_stream();
  return stream && loc_load_table_from_stream(*stream, language.c_str(), nullptr);
}

std::string localizedText(const char *key)
{
  const char *found = loc_lookup_key(key);
  const char *text = found ? loc_resolve_text(found) : loc_intern_missing_key(key);
  return text ? text : "";
}

std::string localizedTextIfAny(const char *key)
{
  if (!loc_key_exists(key))
    return std::string();
  const std::string text = localizedText(key);
  // A text that equals its own key counts as absent.
  return text == key ? std::string() : text;
}

std::string localizedTextWithPath(const char *key, const char *name, const std::string &value)
{
  const std::string placeholder = std::string("{") + name + "}";
  return ov_replace_all(localizedText(key), placeholder.c_str(), placeholder.size(), value.c_str(), value.size());
}

std::string agentDisplayName() { return localizedText("settings/name"); }
