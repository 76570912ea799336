#include "localized_text.h"

#include <util/kvl_localization.h>

#include <string.h>
#include <vector>

namespace
{
const char MARKER[] = "@loc:";
constexpr size_t MARKER_LEN = sizeof(MARKER) - 1;
// Stream bytes are copied in pieces of this size, so that a stream of
// unknown length reads as well.
constexpr int READ_CHUNK = 65536;

std::string &output_text()
{
  static std::string text;
  return text;
}

// The key's text, or the key itself for a key the table lacks.
const char *localized(const std::string &key)
{
  if (const char *text = loc_lookup_key(key.c_str()))
    return loc_resolve_text(text);
  return loc_intern_missing_key(key.c_str());
}
} // namespace

const std::string &load_localized_text(const char *text)
{
  std::string &out = output_text();
  out.clear();
  const char *rest = text ? text : "";
  while (const char *marker = strstr(rest, MARKER))
  {
    const char *key = marker + MARKER_LEN;
    const char *close = strchr(key, '@');
    if (!close)
      break;
    out.append(rest, marker);
    out += localized(std::string(key, close));
    rest = close + 1;
  }
  out += rest;
  return out;
}

std::unique_ptr<InPlaceMemLoadCB> load_localized_text_stream(IGenLoad &stream)
{
  std::vector<char> bytes;
  for (int got = 1; got > 0;)
  {
    const size_t at = bytes.size();
    bytes.resize(at + READ_CHUNK);
    got = stream.tryRead(bytes.data() + at, READ_CHUNK);
    bytes.resize(at + size_t(got > 0 ? got : 0));
  }
  bytes.push_back('\0');
  const std::string &text = load_localized_text(bytes.data());
  return std::make_unique<InPlaceMemLoadCB>(text.data(), int(text.size()));
}
