// The bytes of one event-log report and the parts every report shares.
//
// A packet is the length N of the JSON text as an unsigned 32-bit
// little-endian number, the JSON text (one compact object: no blanks, no
// line feed) and the payload as given. The object holds the common fields
// in their order, then every member of the caller's meta object (one of the
// same name replaces a common field in its place), then "type". Pure; any
// thread.
#pragma once

#include <json/value.h>

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace event_log
{
// Members in the order they are written.
typedef std::vector<std::pair<std::string, Json::Value>> OrderedFields;

// "platform", "console_model" (on a console only), "origin", "circuit",
// "project", "version" (each when given) and "system_id" (when known).
OrderedFields common_fields(const char *origin, const char *circuit, const char *project, const char *version,
  const std::string &system_id);

// "%s://%s:%d/obj" or, with a project, "%s://%s:%d/obj/v2/%s", cut to 255 bytes.
std::string report_url(bool https, const char *host, int port, const char *project);

class Packet
{
public:
  // `type` must be a non-empty text (asserted); a "type" member of `meta` is
  // reported and replaced. `meta` may be null.
  Packet(const char *type, const Json::Value *meta, const void *payload, size_t payload_size,
    const OrderedFields &common);

  const uint8_t *data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  // The JSON text alone, for tests and logs.
  std::string json() const;

private:
  std::vector<uint8_t> bytes;
};
} // namespace event_log
