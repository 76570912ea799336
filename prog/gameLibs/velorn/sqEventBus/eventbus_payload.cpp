/*
 * Copies a queued payload or turns it into a script value, choosing the way by the variant's
 * current alternative.
 */
#include "eventbus_payload.h"

#include <jsoncpp/jsoncpp_velorn.h>
#include <rapidjson/rapidjson_velorn.h>

namespace sqeventbus
{
// Needed because a rapidjson document can be moved but not copied, which makes the variant
// move-only too.
JsonVariant copy_payload(const JsonVariant &p)
{
  if (const rapidjson::Document *d = std::get_if<rapidjson::Document>(&p))
  {
    JsonVariant c{std::in_place_type<rapidjson::Document>};
    rapidjson::Document &doc = std::get<rapidjson::Document>(c);
    // Copying into the new document's own allocator keeps it independent of the source's memory.
    doc.CopyFrom(*d, doc.GetAllocator());
    return c;
  }
  if (const Json::Value *j = std::get_if<Json::Value>(&p))
    return JsonVariant{*j};
  return JsonVariant{std::get<ScriptRef>(p)};
}

void push_payload(HSQUIRRELVM vm, const JsonVariant &p)
{
  sq_reservestack(vm, 3);
  if (const Json::Value *j = std::get_if<Json::Value>(&p))
    velorn_json::jsoncpp_to_velorn(vm, *j).Push();
  else if (const rapidjson::Document *d = std::get_if<rapidjson::Document>(&p))
    velorn_json::rapidjson_to_velorn(vm, *d).Push();
  else
    sq_pushobject(vm, std::get<ScriptRef>(p).get());
}
} // namespace sqeventbus
