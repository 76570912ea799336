// The script class "regexp2": each instance owns one bindvelorn::RegExp as
// its user pointer, created by the constructor and deleted by the release
// hook.
#include "regexp2.h"
#include "korvelModuleArgs.h"

#include <sqstdaux.h>

#include <new>
#include <stdio.h>

namespace bindvelorn
{
namespace
{
const int regexp2_typetag = 0;
SQUserPointer regexp2_tag() { return SQUserPointer(&regexp2_typetag); }
const char CLASS_NAME[] = "regexp2";

SQInteger release_regexp(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  delete static_cast<RegExp *>(p);
  return 1;
}

bool adopt(HSQUIRRELVM v, RegExp *re)
{
  if (!re || sq_setinstanceup(v, 1, re) < 0)
  {
    delete re;
    return false;
  }
  sq_setreleasehook(v, 1, release_regexp);
  return true;
}

RegExp *self(HSQUIRRELVM v)
{
  void *p = nullptr;
  return get_this_instance(v, regexp2_tag(), CLASS_NAME, &p) ? static_cast<RegExp *>(p) : nullptr;
}

SQInteger regexp2_constructor(HSQUIRRELVM v)
{
  const char *pattern = nullptr;
  SQInteger len = 0;
  if (!get_string_arg(v, 2, &pattern, &len))
    return SQ_ERROR;
  SQUserPointer old = nullptr;
  if (sq_getinstanceup(v, 1, &old, regexp2_tag()) < 0)
    return SQ_ERROR;
  if (old)
    return sq_throwerror(v, "regexp2 instance constructed twice");
  if (!adopt(v, new (std::nothrow) RegExp(std::string(pattern, size_t(len)))))
    return sq_throwerror(v, "cannot create regexp2");
  return 0;
}

SQInteger regexp2_match(HSQUIRRELVM v)
{
  RegExp *re = self(v);
  const char *text = nullptr;
  SQInteger len = 0;
  if (!re || !get_string_arg(v, 2, &text, &len))
    return SQ_ERROR;
  sq_pushbool(v, re->match(text, size_t(len)));
  return 1;
}

SQInteger regexp2_fullmatch(HSQUIRRELVM v)
{
  RegExp *re = self(v);
  const char *text = nullptr;
  SQInteger len = 0;
  if (!re || !get_string_arg(v, 2, &text, &len))
    return SQ_ERROR;
  sq_pushbool(v, re->fullMatch(text, size_t(len)));
  return 1;
}

SQInteger regexp2_replace(HSQUIRRELVM v)
{
  RegExp *re = self(v);
  const char *rewrite = nullptr, *text = nullptr;
  SQInteger rewriteLen = 0, len = 0;
  if (!re || !get_string_arg(v, 2, &rewrite, &rewriteLen) || !get_string_arg(v, 3, &text, &len))
    return SQ_ERROR;
  const std::string &out = re->replace(rewrite, size_t(rewriteLen), text, size_t(len));
  sq_pushstring(v, out.data(), SQInteger(out.size()));
  return 1;
}

SQInteger regexp2_multiextract(HSQUIRRELVM v)
{
  void *p = nullptr;
  if (sq_gettype(v, 1) != OT_INSTANCE || sq_getinstanceup(v, 1, &p, regexp2_tag()) < 0)
    return arg_type_error(v, 1, CLASS_NAME);
  const char *templ = nullptr, *text = nullptr;
  SQInteger templLen = 0, len = 0;
  sq_getstringandsize(v, 2, &templ, &templLen);
  sq_getstringandsize(v, 3, &text, &len);
  std::vector<std::string> parts;
  if (p)
    static_cast<RegExp *>(p)->multiExtract(templ, size_t(templLen), text, size_t(len), parts);
  sq_newarray(v, 0);
  for (const std::string &s : parts)
  {
    sq_pushstring(v, s.data(), SQInteger(s.size()));
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger regexp2_pattern(HSQUIRRELVM v)
{
  RegExp *re = self(v);
  if (!re)
    return SQ_ERROR;
  sq_pushstring(v, re->pattern().data(), SQInteger(re->pattern().size()));
  return 1;
}

SQInteger regexp2_typeof(HSQUIRRELVM v)
{
  sq_pushstring(v, CLASS_NAME, -1);
  return 1;
}

SQInteger regexp2_tostring(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  sq_getinstanceup(v, 1, &p, regexp2_tag());
  char text[64];
  snprintf(text, sizeof(text), "%s (%p)", CLASS_NAME, p);
  sq_pushstring(v, text, -1);
  return 1;
}

SQInteger regexp2_cloned(HSQUIRRELVM v)
{
  SQUserPointer other = nullptr;
  if (sq_getinstanceup(v, 2, &other, regexp2_tag()) < 0)
    return SQ_ERROR;
  if (!other)
    return sq_throwerror(v, "regexp2 instance is not constructed");
  if (!adopt(v, new (std::nothrow) RegExp(*static_cast<RegExp *>(other))))
    return sq_throwerror(v, "cannot clone regexp2");
  return 0;
}

const SQStdNativeDecl declared_members[] = {
  {regexp2_multiextract, "instance.multiExtract(templateStr: string, text: string): array"},
};
} // namespace

void register_reg_exp(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  SQInteger top = sq_gettop(v);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, regexp2_tag());
  add_native_method(v, "constructor", regexp2_constructor, 2);
  add_native_method(v, "match", regexp2_match, 2);
  add_native_method(v, "fullmatch", regexp2_fullmatch, 2);
  add_native_method(v, "replace", regexp2_replace, 3);
  add_native_method(v, "pattern", regexp2_pattern, 1);
  add_native_method(v, "_typeof", regexp2_typeof, 1);
  add_native_method(v, "_tostring", regexp2_tostring, 1);
  add_native_method(v, "_cloned", regexp2_cloned, 2);
  sqstd_add_functions(v, declared_members);
  SQObjectPtr cls = pop_object(v);
  sq_settop(v, top);
  module_mgr->addNativeModule(CLASS_NAME, cls);
}
} // namespace bindvelorn
