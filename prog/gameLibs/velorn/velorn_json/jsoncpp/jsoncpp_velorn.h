// Script values to jsoncpp values and back. Blobs travel as objects with
// the member "!blob!" (the size) and "data" (offset and text of every run
// of non-zero bytes); values without a JSON form become placeholder texts.
#pragma once

#include <vbind/vbindObject.h>

#include <json/value.h>

namespace velorn_json
{
// The converted tree in out; false, with an error line in the engine log,
// for a value that contains itself or nests deeper than 200 levels.
bool velorn_to_jsoncpp(const Vbind::Object &obj, Json::Value &out);
Json::Value velorn_to_jsoncpp(Vbind::Object obj);
// A new script value of the VM; containers deeper than 200 levels read as
// null.
Vbind::Object jsoncpp_to_velorn(HSQUIRRELVM vm, const Json::Value &v);
} // namespace velorn_json
