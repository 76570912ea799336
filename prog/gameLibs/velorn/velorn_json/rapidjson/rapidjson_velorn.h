// Script values to rapidjson documents and back. A document owns its pool:
// every string is copied into it (placeholders are constant texts), so it
// holds nothing of the VM. Blobs travel as objects with the members
// "!blob!" (the size) and "data" (all their bytes).
#pragma once

#include <vbind/vbindObject.h>

#include <rapidjson/document.h>

#include <util/kvl_string.h>

namespace velorn_json
{
// What becomes of a value JSON has no form for (a function, generator,
// thread, user data or pointer, weak reference): its placeholder text, or a
// refusal of the whole conversion for callers that must not hand a
// placeholder on as if it were data.
enum class NoJsonForm
{
  PLACEHOLDER,
  REFUSE,
};

// False, with the reason in err ("a function has no JSON form", "cannot
// convert a value that contains itself", ...) and doc null, for a value that
// is refused, contains itself or nests deeper than 200 levels; nothing is
// logged.
bool velorn_to_rapidjson(const Vbind::Object &obj, rapidjson::Document &doc, NoJsonForm no_json_form, String &err);
// False, with an error line in the engine log, for a value that contains
// itself or nests deeper than 200 levels.
bool velorn_to_rapidjson(const Vbind::Object &obj, rapidjson::Document &doc);
rapidjson::Document velorn_to_rapidjson(Vbind::Object obj);
Vbind::Object rapidjson_to_velorn(HSQUIRRELVM vm, const rapidjson::Value &v);
} // namespace velorn_json
