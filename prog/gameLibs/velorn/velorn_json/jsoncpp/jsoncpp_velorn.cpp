/*
 * Converts script values to jsoncpp trees and back by recursion over the VM stack. On the way out,
 * velorn_to_jsoncpp pushes the object and velorn_to_jsoncpp_value walks it, with one ContainerPath
 * shared by the levels to stop at cycles and at too deep nesting; a failure climbs back as false
 * with its reason in why. On the way back, push_jsoncpp leaves one new value on the stack for each
 * node, and the level above stores it in its table or array.
 */
#include "jsoncpp_velorn.h"

#include "value_walk.h"

#include <sqstdaux.h>
#include <sqstdio.h>

#include <util/kvl_log.h>

#include <string.h>

#include <string>

namespace velorn_json
{
namespace
{

// The member name a jsoncpp scalar gives a non-string key.
std::string jsoncpp_value_to_text(const Json::Value &v)
{
  switch (v.type())
  {
    case Json::nullValue: return "null";
    case Json::intValue: return std::to_string(v.asInt64());
    case Json::uintValue: return std::to_string(v.asUInt64());
    case Json::realValue: return v.asString();
    case Json::stringValue: return v.asString();
    case Json::booleanValue: return v.asBool() ? "true" : "false";
    default: return "";
  }
}

// Only runs of non-zero bytes are stored, as pairs of offset and text: the bytes 0,65,66,0,0,67
// give [1,"AB",5,"C"]. A run holds no zero byte, which lets push_blob_object find its length with
// strlen.
void blob_to_jsoncpp(const uint8_t *p, size_t size, Json::Value &out)
{
  out = Json::Value(Json::objectValue);
  out["!blob!"] = Json::UInt64(size);
  // Stays null until the first append turns it into an array, so a blob of zeros alone has null
  // data.
  Json::Value &data = out["data"];
  for (size_t i = 0; i < size;)
  {
    if (!p[i])
    {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < size && p[end])
      ++end;
    data.append(Json::UInt64(i));
    data.append(Json::Value(reinterpret_cast<const char *>(p + i), reinterpret_cast<const char *>(p + end)));
    i = end;
  }
}

void logNonStringKey(HSQUIRRELVM vm, SQObjectType type, const std::string &text)
{
  // Formatting the call stack leaves its string on the VM stack, and the text pointer is used
  // while the string is still there; the old top is restored after logging.
  SQInteger top = sq_gettop(vm);
  const char *stack = nullptr;
  if (SQ_FAILED(sqstd_formatcallstackstring(vm)) || SQ_FAILED(sq_getstring(vm, -1, &stack)))
    stack = "[no velorn stack]";
  logerr("non-string (%s '%s') key in velorn_to_jsoncpp()\n%s", sq_objtypestr(type), text.c_str(), stack);
  sq_settop(vm, top);
}

// idx must be an absolute stack position: the loop pushes an iterator, keys and values, which
// would shift what a negative index means.
bool velorn_to_jsoncpp_value(HSQUIRRELVM vm, SQInteger idx, Json::Value &out, ContainerPath &path, const char *&why)
{
  sq_reservestack(vm, 6);
  HSQOBJECT o;
  sq_getstackobj(vm, idx, &o);
  switch (sq_type(o))
  {
    case OT_NULL: out = Json::Value(); return true;
    case OT_BOOL: out = sq_objtobool(&o) != SQFalse; return true;
    case OT_INTEGER: out = Json::Int64(sq_objtointeger(&o)); return true;
    case OT_FLOAT: out = double(sq_objtofloat(&o)); return true;
    case OT_STRING:
    {
      const char *s = nullptr;
      SQInteger n = 0;
      sq_getstringandsize(vm, idx, &s, &n);
      out = Json::Value(s, s + n);
      return true;
    }
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default: out = convert_placeholder(sq_type(o)); return true;
  }
  SQUserPointer blob = nullptr;
  if (sq_type(o) == OT_INSTANCE && SQ_SUCCEEDED(sqstd_getblob(vm, idx, &blob)))
  {
    blob_to_jsoncpp(static_cast<const uint8_t *>(blob), size_t(sqstd_getblobsize(vm, idx)), out);
    return true;
  }
  // Blobs have returned by now, so only real containers enter the path. A refused container was
  // not entered and needs no leave().
  if ((why = path.enter(o)) != nullptr)
    return false;
  bool isArray = sq_type(o) == OT_ARRAY;
  out = Json::Value(isArray ? Json::arrayValue : Json::objectValue);
  SQInteger top = sq_gettop(vm);
  bool keyLogged = false, ok = true;
  // The null starts the iteration and stays at top + 1 as the iterator; each sq_next puts the key
  // at top + 2 and the value at top + 3.
  sq_pushnull(vm);
  while (ok && SQ_SUCCEEDED(sq_next(vm, idx)))
  {
    Json::Value item;
    ok = velorn_to_jsoncpp_value(vm, top + 3, item, path, why);
    if (ok && isArray)
      out.append(std::move(item));
    else if (ok && sq_gettype(vm, top + 2) == OT_STRING)
    {
      const char *k = nullptr;
      sq_getstring(vm, top + 2, &k);
      out[k] = std::move(item);
    }
    else if (ok)
    {
      // The key goes through the same conversion as a value and is then turned into text, so the
      // integer key 1 becomes the member "1". Only the first such key of a container is logged.
      Json::Value key;
      ok = velorn_to_jsoncpp_value(vm, top + 2, key, path, why);
      std::string text = jsoncpp_value_to_text(key);
      if (ok && !keyLogged)
      {
        keyLogged = true;
        logNonStringKey(vm, sq_gettype(vm, top + 2), text);
      }
      out[text] = std::move(item);
    }
    // Drops key and value but keeps the iterator, which the next sq_next needs on top.
    sq_settop(vm, top + 1);
  }
  sq_settop(vm, top);
  // Leaving lets the same container appear again beside itself: [a, a] is no cycle, only a
  // container inside itself is.
  path.leave();
  return ok;
}

void push_blob_object(HSQUIRRELVM vm, uint64_t size, const Json::Value &data)
{
  SQInteger top = sq_gettop(vm);
  auto *buf = static_cast<uint8_t *>(sqstd_createblob(vm, SQInteger(size)));
  // An unchanged top means that no blob was created; null takes its place, because callers count
  // on one pushed value.
  if (sq_gettop(vm) == top)
  {
    sq_pushnull(vm);
    return;
  }
  if (!buf || !data.isArray())
    return;
  // Reads pairs; a last offset without a text is ignored.
  for (Json::ArrayIndex i = 0; i + 1 < data.size(); i += 2)
  {
    const Json::Value &off = data[i], &text = data[i + 1];
    if (!off.isIntegral() || !text.isString() || off.asLargestInt() < 0 || uint64_t(off.asLargestUInt()) >= size)
      continue;
    uint64_t at = off.asLargestUInt();
    const char *s = text.asCString();
    size_t n = strlen(s);
    // Clips the text at the blob's end: for size 4 and the pair 2, "abcdef", only "ab" is copied.
    // The offset was checked to be below size, so the subtraction cannot wrap.
    memcpy(buf + at, s, size_t(n < size - at ? n : size - at));
  }
}

bool isBlobObject(const Json::Value &v, uint64_t &size)
{
  if (!v.isObject() || !v.isMember("!blob!"))
    return false;
  const Json::Value &s = v["!blob!"];
  // The sign is tested before the unsigned read, which jsoncpp refuses for negative numbers. The
  // upper limit keeps a short document from asking for a huge blob; an object that fails here is
  // converted as a plain table.
  if (!s.isIntegral() || (s.isInt64() && s.asInt64() < 0) || s.asLargestUInt() > MAX_BLOB_OBJECT_SIZE)
    return false;
  size = s.asLargestUInt();
  return true;
}

// Pushes one value in every branch, null for a container or scalar below the depth limit. An
// unsigned number beyond the signed range wraps, so 18446744073709551615 arrives as -1.
void push_jsoncpp(HSQUIRRELVM vm, const Json::Value &v, int depth)
{
  sq_reservestack(vm, 4);
  uint64_t blobSize = 0;
  if (depth > MAX_CONVERT_DEPTH)
    sq_pushnull(vm);
  else if (isBlobObject(v, blobSize))
    push_blob_object(vm, blobSize, v["data"]);
  else if (v.isObject())
  {
    sq_newtableex(vm, SQInteger(v.size()));
    for (auto it = v.begin(); it != v.end(); ++it)
    {
      const char *e = nullptr;
      // The end pointer gives the name's length, so a name with a zero byte inside is kept whole.
      const char *b = it.memberName(&e);
      sq_pushstring(vm, b, SQInteger(e - b));
      push_jsoncpp(vm, *it, depth + 1);
      sq_newslot(vm, -3, SQFalse);
    }
  }
  else if (v.isArray())
  {
    sq_newarray(vm, 0);
    for (const Json::Value &item : v)
    {
      push_jsoncpp(vm, item, depth + 1);
      sq_arrayappend(vm, -2);
    }
  }
  else if (v.isBool())
    sq_pushbool(vm, v.asBool());
  else if (v.isString())
    sq_pushstring(vm, v.asCString(), -1);
  else if (v.isInt64())
    sq_pushinteger(vm, SQInteger(v.asInt64()));
  else if (v.isUInt64())
    sq_pushinteger(vm, SQInteger(v.asUInt64()));
  else if (v.isDouble())
    sq_pushfloat(vm, SQFloat(v.asDouble()));
  else
    sq_pushnull(vm);
}
} // namespace

bool velorn_to_jsoncpp(const Vbind::Object &obj, Json::Value &out)
{
  HSQUIRRELVM vm = obj.GetVM();
  out = Json::Value();
  if (!vm)
    return true;
  SQInteger top = sq_gettop(vm);
  obj.Push();
  ContainerPath path;
  const char *why = nullptr;
  bool ok = velorn_to_jsoncpp_value(vm, sq_gettop(vm), out, path, why);
  sq_settop(vm, top);
  if (!ok)
  {
    logerr("velorn_to_jsoncpp: cannot convert %s", why);
    // Throws away the part of the tree built before the failure.
    out = Json::Value();
  }
  return ok;
}

// A failed conversion gives null here, just as a null script value does; the form returning bool
// tells them apart.
Json::Value velorn_to_jsoncpp(Vbind::Object obj)
{
  Json::Value out;
  velorn_to_jsoncpp(obj, out);
  return out;
}

Vbind::Object jsoncpp_to_velorn(HSQUIRRELVM vm, const Json::Value &v)
{
  push_jsoncpp(vm, v, 0);
  // The object takes its own reference before the pop, so the value outlives its stack slot.
  Vbind::Object result = Vbind::Var<Vbind::Object>(vm, -1).value;
  sq_poptop(vm);
  return result;
}
} // namespace velorn_json
