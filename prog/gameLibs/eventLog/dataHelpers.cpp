/*
 * Builds the bytes of a report from an ordered list of fields. The Packet constructor merges the
 * caller's meta and the type into a copy of the common fields, then writes length, JSON and
 * payload into one buffer; json() reads the length back to cut the text out. The fields stay in a
 * vector because a Json::Value object would sort its members by name.
 */
#include "dataHelpers.h"

#include <startup/kvl_startup.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <json/writer.h>

#include <stdio.h>
#include <string.h>

namespace event_log
{
namespace
{
constexpr size_t MAX_URL = 256;

std::string compactJson(const Json::Value &value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Replacing in place keeps each name unique and its position unchanged; a new name goes to the
// end.
void setField(OrderedFields &fields, const std::string &name, const Json::Value &value)
{
  for (auto &field : fields)
    if (field.first == name)
    {
      field.second = value;
      return;
    }
  fields.emplace_back(name, value);
}
} // namespace

OrderedFields common_fields(const char *origin, const char *circuit, const char *project, const char *version,
  const std::string &system_id)
{
  OrderedFields fields;
  fields.emplace_back("platform", get_platform_string_id());
  if (const int model = get_console_model())
    fields.emplace_back("console_model", get_console_model_name(model));
  const std::pair<const char *, const char *> optional[] = {
    {"origin", origin}, {"circuit", circuit}, {"project", project}, {"version", version}};
  for (const auto &[name, value] : optional)
    if (value && *value)
      fields.emplace_back(name, value);
  if (!system_id.empty())
    fields.emplace_back("system_id", system_id);
  return fields;
}

std::string report_url(bool https, const char *host, int port, const char *project)
{
  char url[MAX_URL];
  const char *scheme = https ? "https" : "http";
  // snprintf cuts an overlong URL and still terminates it, so the result has at most 255
  // characters.
  if (project && *project)
    snprintf(url, sizeof(url), "%s://%s:%d/%s/v2/%s", scheme, host, port, "obj", project);
  else
    snprintf(url, sizeof(url), "%s://%s:%d/%s", scheme, host, port, "obj");
  return url;
}

Packet::Packet(const char *type, const Json::Value *meta, const void *payload, size_t payload_size,
  const OrderedFields &common)
{
  KVL_ASSERTF(type && *type, "type && *type");
  OrderedFields fields = common;
  if (meta && meta->isObject())
  {
    if (meta->isMember("type"))
      logwarn("Field meta.type will be overwritten by type argument. So passing it is redundant");
    for (const std::string &name : meta->getMemberNames())
      setField(fields, name, (*meta)[name]);
  }
  // Set after the meta members so that the argument wins. The fallback to "" keeps a null pointer
  // out of Json::Value if the assertion lets execution go on.
  setField(fields, "type", type ? type : "");
  std::string text = "{";
  for (size_t i = 0; i < fields.size(); i++)
  {
    if (i)
      text += ',';
    // Passing the name through the JSON writer quotes and escapes it like any other string.
    text += compactJson(Json::Value(fields[i].first));
    text += ':';
    text += compactJson(fields[i].second);
  }
  text += '}';
  const uint32_t length = uint32_t(text.size());
  bytes.reserve(4 + text.size() + payload_size);
  // Lowest byte first, whatever the machine's byte order: a text of 300 bytes (0x12C) gives 2C 01
  // 00 00.
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(uint8_t(length >> shift));
  bytes.insert(bytes.end(), text.begin(), text.end());
  if (payload && payload_size)
    bytes.insert(bytes.end(), static_cast<const uint8_t *>(payload), static_cast<const uint8_t *>(payload) + payload_size);
}

std::string Packet::json() const
{
  if (bytes.size() < 4)
    return std::string();
  const uint32_t length = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return std::string(reinterpret_cast<const char *>(bytes.data()) + 4, length);
}
} // namespace event_log
