#include "rapidjson_velorn.h"

#include "value_walk.h"

#include <sqstdio.h>

#include <util/kvl_log.h>

#include <string.h>

namespace velorn_json
{
namespace
{
using Allocator = rapidjson::Document::AllocatorType;

// What one conversion into a document carries down the value tree.
struct ToDocument
{
  // The pool of the target document; strings, members and elements must come from it, since they
  // live as long as that document.
  Allocator &a;
  NoJsonForm noJsonForm;
  ContainerPath path;
  // Set by the level that fails and read once the walk has ended.
  const char *why = nullptr;
  SQObjectType refused = OT_NULL; // the type refused when why is NO_JSON_FORM
};

// Recognized by its address, not its text, so a refusal must assign this very pointer to why.
const char *const NO_JSON_FORM = "has no JSON form";

// idx must be absolute, because the loop pushes above it. On false, out may hold a partly built
// tree, which the outermost caller discards.
bool velorn_to_rapidjson_value(HSQUIRRELVM vm, SQInteger idx, rapidjson::Value &out, ToDocument &to)
{
  sq_reservestack(vm, 6);
  HSQOBJECT o;
  sq_getstackobj(vm, idx, &o);
  switch (sq_type(o))
  {
    case OT_NULL: out.SetNull(); return true;
    case OT_BOOL: out.SetBool(sq_objtobool(&o) != SQFalse); return true;
    case OT_INTEGER: out.SetInt64(int64_t(sq_objtointeger(&o))); return true;
    case OT_FLOAT: out.SetDouble(double(sq_objtofloat(&o))); return true;
    case OT_STRING:
    {
      const char *s = nullptr;
      SQInteger n = 0;
      sq_getstringandsize(vm, idx, &s, &n);
      out.SetString(s, rapidjson::SizeType(n), to.a);
      return true;
    }
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default:
      if (to.noJsonForm == NoJsonForm::REFUSE)
      {
        to.why = NO_JSON_FORM;
        to.refused = sq_type(o);
        return false;
      }
      // The document refers to this text without copying it, so a placeholder must be a constant
      // that outlives the document.
      out.SetString(rapidjson::StringRef(convert_placeholder(sq_type(o))));
      return true;
  }
  SQUserPointer blob = nullptr;
  if (sq_type(o) == OT_INSTANCE && SQ_SUCCEEDED(sqstd_getblob(vm, idx, &blob)))
  {
    SQInteger size = sqstd_getblobsize(vm, idx);
    out.SetObject();
    out.AddMember("!blob!", rapidjson::Value(int64_t(size)), to.a);
    rapidjson::Value data;
    // Copied with its length, so zero bytes inside the blob survive.
    data.SetString(static_cast<const char *>(blob ? blob : ""), rapidjson::SizeType(size), to.a);
    out.AddMember("data", data, to.a);
    return true;
  }
  // Each successful enter sets why to null again. The walk therefore has to stop at the first
  // failure, or a later container would erase the reason.
  if ((to.why = to.path.enter(o)) != nullptr)
    return false;
  bool isArray = sq_type(o) == OT_ARRAY;
  isArray ? out.SetArray() : out.SetObject();
  SQInteger top = sq_gettop(vm);
  bool ok = true;
  // The null becomes the iterator at top + 1; sq_next puts the key at top + 2 and the value at top
  // + 3.
  sq_pushnull(vm);
  while (ok && SQ_SUCCEEDED(sq_next(vm, idx)))
  {
    // A fresh value for each entry, as PushBack and AddMember move from it. It is converted before
    // the key is examined: an entry with a non-string key is left out ({[1] = "a"} gives {}), yet
    // its value can still fail the whole conversion.
    rapidjson::Value item;
    ok = velorn_to_rapidjson_value(vm, top + 3, item, to);
    if (ok && isArray)
      out.PushBack(item, to.a);
    else if (ok && sq_gettype(vm, top + 2) == OT_STRING)
    {
      const char *k = nullptr;
      SQInteger n = 0;
      sq_getstringandsize(vm, top + 2, &k, &n);
      rapidjson::Value key(k, rapidjson::SizeType(n), to.a);
      out.AddMember(key, item, to.a);
    }
    sq_settop(vm, top + 1);
  }
  sq_settop(vm, top);
  to.path.leave();
  return ok;
}

// On true, data points to the "data" string, or is null when that member is absent or not a
// string. A size that is no integer, negative or above the limit gives false, and the object is
// read as a plain table.
bool isBlobObject(const rapidjson::Value &v, uint64_t &size, const rapidjson::Value *&data)
{
  if (!v.IsObject())
    return false;
  auto s = v.FindMember("!blob!");
  if (s == v.MemberEnd())
    return false;
  if (!s->value.IsInt64() || s->value.GetInt64() < 0 || uint64_t(s->value.GetInt64()) > MAX_BLOB_OBJECT_SIZE)
    return false;
  size = uint64_t(s->value.GetInt64());
  auto d = v.FindMember("data");
  data = d != v.MemberEnd() && d->value.IsString() ? &d->value : nullptr;
  return true;
}

void push_rapidjson(HSQUIRRELVM vm, const rapidjson::Value &v, int depth)
{
  sq_reservestack(vm, 4);
  uint64_t blobSize = 0;
  const rapidjson::Value *data = nullptr;
  if (depth > MAX_CONVERT_DEPTH || v.IsNull())
    sq_pushnull(vm);
  else if (isBlobObject(v, blobSize, data))
  {
    SQInteger top = sq_gettop(vm);
    void *buf = sqstd_createblob(vm, SQInteger(blobSize));
    // No blob was pushed, so null stands in to keep the count of one pushed value.
    if (sq_gettop(vm) == top)
      sq_pushnull(vm);
    else if (buf && data)
      memcpy(buf, data->GetString(), data->GetStringLength() < blobSize ? data->GetStringLength() : size_t(blobSize));
  }
  else if (v.IsObject())
  {
    sq_newtableex(vm, SQInteger(v.MemberCount()));
    for (const auto &m : v.GetObject())
    {
      sq_pushstring(vm, m.name.GetString(), SQInteger(m.name.GetStringLength()));
      push_rapidjson(vm, m.value, depth + 1);
      sq_newslot(vm, -3, SQFalse);
    }
  }
  else if (v.IsArray())
  {
    // The array is created at its full length, so elements are set by index; appending would put
    // them after the existing slots.
    sq_newarray(vm, SQInteger(v.Size()));
    SQInteger i = 0;
    for (const rapidjson::Value &item : v.GetArray())
    {
      sq_pushinteger(vm, i++);
      push_rapidjson(vm, item, depth + 1);
      sq_set(vm, -3);
    }
  }
  else if (v.IsString())
    sq_pushstring(vm, v.GetString(), SQInteger(v.GetStringLength()));
  else if (v.IsInt64())
    sq_pushinteger(vm, SQInteger(v.GetInt64()));
  else if (v.IsUint64())
    sq_pushinteger(vm, SQInteger(v.GetUint64()));
  else if (v.IsDouble())
    sq_pushfloat(vm, SQFloat(v.GetDouble()));
  else if (v.IsBool())
    sq_pushbool(vm, v.GetBool());
  else
    sq_pushnull(vm);
}
} // namespace

bool velorn_to_rapidjson(const Vbind::Object &obj, rapidjson::Document &doc, NoJsonForm no_json_form, String &err)
{
  HSQUIRRELVM vm = obj.GetVM();
  doc.SetNull();
  if (!vm)
    return true;
  SQInteger top = sq_gettop(vm);
  obj.Push();
  // Uses the document's own allocator, since the document itself is passed as the value to fill.
  ToDocument to{doc.GetAllocator(), no_json_form, {}};
  bool ok = velorn_to_rapidjson_value(vm, sq_gettop(vm), doc, to);
  sq_settop(vm, top);
  if (ok)
    return true;
  // Drops the partial tree; memory already taken from the pool stays with the document.
  doc.SetNull();
  if (to.why == NO_JSON_FORM)
    err.printf(0, "a %s %s", sq_objtypestr(to.refused), NO_JSON_FORM);
  else
    err.printf(0, "cannot convert %s", to.why);
  return false;
}

// With placeholders no type is refused, so only a cycle or too deep nesting can fail here.
bool velorn_to_rapidjson(const Vbind::Object &obj, rapidjson::Document &doc)
{
  String err;
  if (velorn_to_rapidjson(obj, doc, NoJsonForm::PLACEHOLDER, err))
    return true;
  logerr("velorn_to_rapidjson: %s", err.c_str());
  return false;
}

// A failure gives a null document, which looks the same as a converted null.
rapidjson::Document velorn_to_rapidjson(Vbind::Object obj)
{
  rapidjson::Document doc;
  velorn_to_rapidjson(obj, doc);
  return doc;
}

Vbind::Object rapidjson_to_velorn(HSQUIRRELVM vm, const rapidjson::Value &v)
{
  push_rapidjson(vm, v, 0);
  // The object holds its own reference, so the value stays alive after the pop.
  Vbind::Object result = Vbind::Var<Vbind::Object>(vm, -1).value;
  sq_poptop(vm);
  return result;
}
} // namespace velorn_json
