#include "eventbus_payload.h"

#include <stdio.h>

namespace sqeventbus
{
namespace
{
// Both JSON trees nest as deep as this at most; deeper script values are
// refused like the cross-VM copy refuses them.
constexpr int MAX_DEPTH = 200;

void push_json(HSQUIRRELVM vm, const Json::Value &j)
{
  switch (j.type())
  {
    case Json::nullValue: sq_pushnull(vm); break;
    case Json::booleanValue: sq_pushbool(vm, j.asBool()); break;
    case Json::intValue: sq_pushinteger(vm, SQInteger(j.asInt64())); break;
    case Json::uintValue: sq_pushinteger(vm, SQInteger(j.asUInt64())); break;
    case Json::realValue: sq_pushfloat(vm, SQFloat(j.asDouble())); break;
    case Json::stringValue:
    {
      const char *b = nullptr, *e = nullptr;
      j.getString(&b, &e);
      sq_pushstring(vm, b, SQInteger(e - b));
      break;
    }
    case Json::arrayValue:
      sq_newarray(vm, 0);
      for (const Json::Value &item : j)
      {
        sq_reservestack(vm, 2);
        push_json(vm, item);
        sq_arrayappend(vm, -2);
      }
      break;
    case Json::objectValue:
      sq_newtableex(vm, SQInteger(j.size()));
      for (auto it = j.begin(); it != j.end(); ++it)
      {
        sq_reservestack(vm, 3);
        const char *e = nullptr;
        const char *b = it.memberName(&e);
        sq_pushstring(vm, b, SQInteger(e - b));
        push_json(vm, *it);
        sq_newslot(vm, -3, SQFalse);
      }
      break;
  }
}

void push_rapidjson(HSQUIRRELVM vm, const rapidjson::Value &j)
{
  if (j.IsNull())
    sq_pushnull(vm);
  else if (j.IsBool())
    sq_pushbool(vm, j.GetBool());
  else if (j.IsInt64())
    sq_pushinteger(vm, SQInteger(j.GetInt64()));
  else if (j.IsNumber())
    sq_pushfloat(vm, SQFloat(j.GetDouble()));
  else if (j.IsString())
    sq_pushstring(vm, j.GetString(), SQInteger(j.GetStringLength()));
  else if (j.IsArray())
  {
    sq_newarray(vm, 0);
    for (const rapidjson::Value &item : j.GetArray())
    {
      sq_reservestack(vm, 2);
      push_rapidjson(vm, item);
      sq_arrayappend(vm, -2);
    }
  }
  else
  {
    sq_newtableex(vm, SQInteger(j.MemberCount()));
    for (const auto &m : j.GetObject())
    {
      sq_reservestack(vm, 3);
      sq_pushstring(vm, m.name.GetString(), SQInteger(m.name.GetStringLength()));
      push_rapidjson(vm, m.value);
      sq_newslot(vm, -3, SQFalse);
    }
  }
}

bool to_rapidjson(HSQUIRRELVM vm, SQInteger idx, rapidjson::Value &out, rapidjson::Document::AllocatorType &a, int depth,
  std::string &err)
{
  if (depth > MAX_DEPTH)
  {
    err = "payload nests too deep for JSON";
    return false;
  }
  SQObjectType t = sq_gettype(vm, idx);
  switch (t)
  {
    case OT_NULL: out.SetNull(); return true;
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(vm, idx, &b);
      out.SetBool(b != SQFalse);
      return true;
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      out.SetInt64(int64_t(i));
      return true;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(vm, idx, &f);
      out.SetDouble(double(f));
      return true;
    }
    case OT_STRING:
    {
      const SQChar *s = nullptr;
      SQInteger n = 0;
      sq_getstringandsize(vm, idx, &s, &n);
      out.SetString(s, rapidjson::SizeType(n), a);
      return true;
    }
    case OT_ARRAY:
    case OT_TABLE:
    {
      bool isArray = t == OT_ARRAY;
      if (isArray)
        out.SetArray();
      else
        out.SetObject();
      SQInteger top = sq_gettop(vm);
      SQInteger self = idx < 0 ? top + idx + 1 : idx;
      sq_reservestack(vm, 3);
      sq_pushnull(vm);
      bool ok = true;
      while (ok && (sq_next(vm, self) >= 0))
      {
        rapidjson::Value item;
        ok = to_rapidjson(vm, -1, item, a, depth + 1, err);
        if (ok && isArray)
          out.PushBack(item, a);
        else if (ok)
        {
          rapidjson::Value key;
          if (sq_gettype(vm, -2) == OT_STRING)
            ok = to_rapidjson(vm, -2, key, a, depth + 1, err);
          else
          {
            sq_tostring(vm, -2);
            ok = to_rapidjson(vm, -1, key, a, depth + 1, err);
            sq_poptop(vm);
          }
          if (ok)
            out.AddMember(key, item, a);
        }
        sq_pop(vm, 2);
      }
      sq_settop(vm, top);
      return ok;
    }
    default:
    {
      char buf[96];
      snprintf(buf, sizeof(buf), "a %s has no JSON form", sq_objtypestr(t));
      err = buf;
      return false;
    }
  }
}
} // namespace

JsonVariant copy_payload(const JsonVariant &p)
{
  if (const rapidjson::Document *d = std::get_if<rapidjson::Document>(&p))
  {
    JsonVariant c{std::in_place_type<rapidjson::Document>};
    rapidjson::Document &doc = std::get<rapidjson::Document>(c);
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
    push_json(vm, *j);
  else if (const rapidjson::Document *d = std::get_if<rapidjson::Document>(&p))
    push_rapidjson(vm, *d);
  else
    sq_pushobject(vm, std::get<ScriptRef>(p).obj);
}

bool velorn_to_rapidjson(HSQUIRRELVM vm, SQInteger idx, rapidjson::Document &doc, std::string &err)
{
  return to_rapidjson(vm, idx, doc, doc.GetAllocator(), 0, err);
}
} // namespace sqeventbus
