// The script class "utf8", bound with the class templates: each instance
// owns one bindvelorn::Utf8 on the heap, made by the constructor; the
// templates give the type tag, `_typeof`, `_cloned` and the release of the
// object, and `_tostring` is the stored text.
#include "korvelModuleArgs.h"
#include "utf8.h"

#include <vbind/vbindClass.h>

#include <new>

namespace bindvelorn
{
namespace
{
using Utf8Type = Vbind::ClassType<Utf8>;
// Serves both as the class name and as the name of the native module.
const char CLASS_NAME[] = "utf8";

// The length is passed on, so a text with zero bytes inside is not cut short.
SQInteger push_text(HSQUIRRELVM v, const std::string &s)
{
  sq_pushstring(v, s.data(), SQInteger(s.size()));
  return 1;
}

SQInteger utf8_constructor(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0;
  if (!get_string_arg(v, 2, &s, &len))
    return SQ_ERROR;
  HSQOBJECT self;
  sq_getstackobj(v, 1, &self);
  // A script can call the constructor again on a finished instance; without this test the second
  // object would take the place of the first.
  if (Utf8Type::GetInstanceFromObj(self))
    return sq_throwerror(v, "utf8 instance constructed twice");
  Utf8 *u = new (std::nothrow) Utf8(s, size_t(len));
  if (!u)
    return sq_throwerror(v, "cannot create utf8");
  // Handing over comes last, after every step that can fail, so an instance is not left holding a
  // half-made object.
  Utf8Type::SetManagedInstance(v, 1, u);
  return 0;
}

SQInteger utf8_str(HSQUIRRELVM v)
{
  Utf8 *u = bound_this<Utf8>(v);
  return u ? push_text(v, u->text) : SQ_ERROR;
}

SQInteger utf8_charcount(HSQUIRRELVM v)
{
  Utf8 *u = bound_this<Utf8>(v);
  if (!u)
    return SQ_ERROR;
  sq_pushinteger(v, u->charCount());
  return 1;
}

// The method is a template argument, so each instantiation is a plain function that can be bound
// as a native without extra data. The result is pushed at once, before another call can overwrite
// buf.
template <const std::string &(Utf8::*Transform)()>
SQInteger utf8_transform(HSQUIRRELVM v)
{
  Utf8 *u = bound_this<Utf8>(v);
  return u ? push_text(v, (u->*Transform)()) : SQ_ERROR;
}

SQInteger utf8_strtr(HSQUIRRELVM v)
{
  Utf8 *u = bound_this<Utf8>(v);
  const char *from = nullptr, *to = nullptr;
  SQInteger fromLen = 0, toLen = 0;
  if (!u || !get_string_arg(v, 2, &from, &fromLen) || !get_string_arg(v, 3, &to, &toLen))
    return SQ_ERROR;
  return push_text(v, u->strtr(from, size_t(fromLen), to, size_t(toLen)));
}

SQInteger utf8_slice(HSQUIRRELVM v)
{
  Utf8 *u = bound_this<Utf8>(v);
  if (!u)
    return SQ_ERROR;
  SQInteger from = 0, to = 0;
  // The types are not tested here: the signature given in register_utf8 declares them.
  sq_getinteger(v, 2, &from);
  // The stack holds `this` and `from`, so a third entry means `to` was given. An omitted end
  // cannot be told by its value, because 0 is a valid end.
  const bool hasTo = sq_gettop(v) > 2;
  if (hasTo)
    sq_getinteger(v, 3, &to);
  return push_text(v, u->slice(int32_t(from), int32_t(to), hasTo));
}

SQInteger utf8_indexof(HSQUIRRELVM v)
{
  Utf8 *u = bound_this<Utf8>(v);
  if (!u)
    return SQ_ERROR;
  const char *needle = nullptr;
  SQInteger len = 0, start = 0;
  sq_getstringandsize(v, 2, &needle, &len);
  if (sq_gettop(v) > 2)
    sq_getinteger(v, 3, &start);
  const int64_t index = u->indexOf(needle, size_t(len), start);
  // Scripts get null for "not found", so that it cannot be taken for an index.
  if (index < 0)
    sq_pushnull(v);
  else
    sq_pushinteger(v, index);
  return 1;
}

SQInteger utf8_inttochar(HSQUIRRELVM v)
{
  SQInteger code = 0;
  // Works on the argument alone and does not touch `this`, as does charToInt.
  sq_getinteger(v, 2, &code);
  return push_text(v, Utf8::int_to_char(code));
}

SQInteger utf8_chartoint(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(v, 2, &s, &len);
  sq_pushinteger(v, Utf8::char_to_int(s, size_t(len)));
  return 1;
}
} // namespace

void register_utf8(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  Vbind::Class<Utf8> c(v, CLASS_NAME);
  // Counts passed to BindNative include `this`, so strtr with two arguments has 3. Those natives
  // check their own arguments, while the ones bound with a signature read theirs directly.
  c.VelornCtor(&utf8_constructor, 2)
    .BindNative("_tostring", &utf8_str, 1)
    .BindNative("str", &utf8_str, 1)
    .BindNative("charCount", &utf8_charcount, 1)
    .BindNative("strtr", &utf8_strtr, 3)
    .BindNative("toLower", &utf8_transform<&Utf8::toLower>, 1)
    .BindNative("toUpper", &utf8_transform<&Utf8::toUpper>, 1)
    .BindNative("capitalize", &utf8_transform<&Utf8::capitalize>, 1)
    .BindNative("capitalizeWords", &utf8_transform<&Utf8::capitalizeWords>, 1)
    .VelornFuncDeclString(&utf8_slice, "instance.slice(from: int, [to: int]): string")
    .VelornFuncDeclString(&utf8_indexof, "instance.indexof(substring: string, [startIndex: int]): int|null")
    .VelornFuncDeclString(&utf8_inttochar, "pure intToChar(code: int): string",
      "UTF-8 bytes of a code point, also of a surrogate (not valid UTF-8); \"\" above 0x10FFFF, code & 0xFF below 0")
    .VelornFuncDeclString(&utf8_chartoint, "pure charToInt(char: string): int",
      "UTF-8 bits of a 1-4 byte string as a code point, no overlong or range test; 0 for a bad length or byte");
  // The class object is registered after its methods have been bound.
  module_mgr->addNativeModule(CLASS_NAME, c.GetClassObject());
}
} // namespace bindvelorn
