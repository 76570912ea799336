// Script values to rapidjson documents and back. A document owns its pool:
// every string is copied into it (placeholders are constant texts), so it
// holds nothing of the VM. Blobs travel as objects with the members
// "!blob!" (the size) and "data" (all their bytes).
#pragma once

#include <vbind/vbindObject.h>

#include <rapidjson/document.h>

namespace velorn_json
{
// False, with an error line in the engine log, for a value that contains
// itself or nests deeper than 200 levels.
bool velorn_to_rapidjson(const Vbind::Object &obj, rapidjson::Document &doc);
rapidjson::Document velorn_to_rapidjson(Vbind::Object obj);
Vbind::Object rapidjson_to_velorn(HSQUIRRELVM vm, const rapidjson::Value &v);
} // namespace velorn_json
