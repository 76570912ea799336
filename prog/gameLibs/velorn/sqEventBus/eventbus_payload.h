// The forms a queued payload takes and their conversion into script values.
#pragma once

#include <velorn.h>

#include <json/value.h>
#include <rapidjson/document.h>

#include <variant>

namespace sqeventbus
{
// A script value of the receiving VM; released on that VM's thread.
using ScriptRef = SQRetainedObject;

// Native sends carry jsoncpp values, script sends in mtsafe mode JSON
// documents, other script sends a value held in the receiving VM.
using JsonVariant = std::variant<Json::Value, rapidjson::Document, ScriptRef>;

JsonVariant copy_payload(const JsonVariant &p);
// Pushes the payload as a value of vm.
void push_payload(HSQUIRRELVM vm, const JsonVariant &p);
} // namespace sqeventbus
