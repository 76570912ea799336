// The script class "utf8": each instance owns one bindvelorn::Utf8 as its
// user pointer, created by the constructor and deleted by the release hook.
#include "korvelModuleArgs.h"
#include "utf8.h"

#include <sqstdaux.h>

#include <new>

namespace bindvelorn
{
namespace
{
const int utf8_typetag = 0;
SQUserPointer utf8_tag() { return SQUserPointer(&utf8_typetag); }
const char CLASS_NAME[] = "utf8";

SQInteger release_utf8(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  delete static_cast<Utf8 *>(p);
  return 1;
}

bool adopt(HSQUIRRELVM v, Utf8 *u)
{
  if (!u || sq_setinstanceup(v, 1, u) < 0)
  {
    delete u;
    return false;
  }
  sq_setreleasehook(v, 1, release_utf8);
  return true;
}

Utf8 *self(HSQUIRRELVM v)
{
  void *p = nullptr;
  return get_this_instance(v, utf8_tag(), CLASS_NAME, &p) ? static_cast<Utf8 *>(p) : nullptr;
}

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
  SQUserPointer old = nullptr;
  if (sq_getinstanceup(v, 1, &old, utf8_tag()) < 0)
    return SQ_ERROR;
  if (old)
    return sq_throwerror(v, "utf8 instance constructed twice");
  if (!adopt(v, new (std::nothrow) Utf8(s, size_t(len))))
    return sq_throwerror(v, "cannot create utf8");
  return 0;
}

SQInteger utf8_str(HSQUIRRELVM v)
{
  Utf8 *u = self(v);
  return u ? push_text(v, u->text) : SQ_ERROR;
}

SQInteger utf8_charcount(HSQUIRRELVM v)
{
  Utf8 *u = self(v);
  if (!u)
    return SQ_ERROR;
  sq_pushinteger(v, u->charCount());
  return 1;
}

template <const std::string &(Utf8::*Transform)()>
SQInteger utf8_transform(HSQUIRRELVM v)
{
  Utf8 *u = self(v);
  return u ? push_text(v, (u->*Transform)()) : SQ_ERROR;
}

SQInteger utf8_strtr(HSQUIRRELVM v)
{
  Utf8 *u = self(v);
  const char *from = nullptr, *to = nullptr;
  SQInteger fromLen = 0, toLen = 0;
  if (!u || !get_string_arg(v, 2, &from, &fromLen) || !get_string_arg(v, 3, &to, &toLen))
    return SQ_ERROR;
  return push_text(v, u->strtr(from, size_t(fromLen), to, size_t(toLen)));
}

SQInteger utf8_slice(HSQUIRRELVM v)
{
  Utf8 *u = self(v);
  if (!u)
    return SQ_ERROR;
  SQInteger from = 0, to = 0;
  sq_getinteger(v, 2, &from);
  bool hasTo = sq_gettop(v) > 2;
  if (hasTo)
    sq_getinteger(v, 3, &to);
  return push_text(v, u->slice(int32_t(from), int32_t(to), hasTo));
}

SQInteger utf8_indexof(HSQUIRRELVM v)
{
  Utf8 *u = self(v);
  if (!u)
    return SQ_ERROR;
  const char *needle = nullptr;
  SQInteger len = 0, start = 0;
  sq_getstringandsize(v, 2, &needle, &len);
  if (sq_gettop(v) > 2)
    sq_getinteger(v, 3, &start);
  int64_t index = u->indexOf(needle, size_t(len), start);
  if (index < 0)
    sq_pushnull(v);
  else
    sq_pushinteger(v, index);
  return 1;
}

SQInteger utf8_inttochar(HSQUIRRELVM v)
{
  SQInteger code = 0;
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

SQInteger utf8_typeof(HSQUIRRELVM v)
{
  sq_pushstring(v, CLASS_NAME, -1);
  return 1;
}

SQInteger utf8_cloned(HSQUIRRELVM v)
{
  SQUserPointer other = nullptr;
  if (sq_getinstanceup(v, 2, &other, utf8_tag()) < 0)
    return SQ_ERROR;
  if (!other)
    return sq_throwerror(v, "utf8 instance is not constructed");
  if (!adopt(v, new (std::nothrow) Utf8(*static_cast<Utf8 *>(other))))
    return sq_throwerror(v, "cannot clone utf8");
  return 0;
}

const SQStdNativeDecl declared_members[] = {
  {utf8_slice, "instance.slice(from: int, [to: int]): string"},
  {utf8_indexof, "instance.indexof(substring: string, [startIndex: int]): int|null"},
  {utf8_inttochar, "pure intToChar(code: int): string",
    "UTF-8 bytes of a code point, also of a surrogate (not valid UTF-8); \"\" above 0x10FFFF, code & 0xFF below 0"},
  {utf8_chartoint, "pure charToInt(char: string): int",
    "UTF-8 bits of a 1-4 byte string as a code point, no overlong or range test; 0 for a bad length or byte"},
};
} // namespace

void register_utf8(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  SQInteger top = sq_gettop(v);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, utf8_tag());
  add_native_method(v, "constructor", utf8_constructor, 2);
  add_native_method(v, "_tostring", utf8_str, 1);
  add_native_method(v, "str", utf8_str, 1);
  add_native_method(v, "charCount", utf8_charcount, 1);
  add_native_method(v, "strtr", utf8_strtr, 3);
  add_native_method(v, "toLower", utf8_transform<&Utf8::toLower>, 1);
  add_native_method(v, "toUpper", utf8_transform<&Utf8::toUpper>, 1);
  add_native_method(v, "capitalize", utf8_transform<&Utf8::capitalize>, 1);
  add_native_method(v, "capitalizeWords", utf8_transform<&Utf8::capitalizeWords>, 1);
  add_native_method(v, "_typeof", utf8_typeof, 1);
  add_native_method(v, "_cloned", utf8_cloned, 2);
  sqstd_add_functions(v, declared_members);
  SQObjectPtr cls = pop_object(v);
  sq_settop(v, top);
  module_mgr->addNativeModule(CLASS_NAME, cls);
}
} // namespace bindvelorn
