// The script class "regexp2", bound with the class templates: each instance
// owns one bindvelorn::RegExp on the heap, made by the constructor from the
// pattern; the templates give the type tag, `_typeof`, `_tostring`,
// `_cloned` (the pattern compiled again) and the release of the object.
#include "regexp2.h"
#include "korvelModuleArgs.h"

#include <vbind/vbindClass.h>

#include <new>

namespace bindvelorn
{
namespace
{
using RegExpType = Vbind::ClassType<RegExp>;
// Used both as the bound class's name and as the module's name, so the two can't drift apart.
const char CLASS_NAME[] = "regexp2";

// The explicit size keeps zero bytes inside the text, which a length of -1 would cut at.
SQInteger push_text(HSQUIRRELVM v, const std::string &s)
{
  sq_pushstring(v, s.data(), SQInteger(s.size()));
  return 1;
}

SQInteger regexp2_constructor(HSQUIRRELVM v)
{
  const char *pattern = nullptr;
  SQInteger len = 0;
  if (!get_string_arg(v, 2, &pattern, &len))
    return SQ_ERROR;
  HSQOBJECT self;
  sq_getstackobj(v, 1, &self);
  // Scripts can call a constructor again on a live instance; refusing here keeps a second RegExp
  // from being set over the first.
  if (RegExpType::GetInstanceFromObj(self))
    return sq_throwerror(v, "regexp2 instance constructed twice");
  // A pattern that does not compile raises no error here: the instance is made and then matches
  // nothing.
  RegExp *re = new (std::nothrow) RegExp(std::string(pattern, size_t(len)));
  if (!re)
    return sq_throwerror(v, "cannot create regexp2");
  RegExpType::SetManagedInstance(v, 1, re);
  return 0;
}

// The tested member function is a template argument, so match and fullmatch share the argument
// checks and differ only in the call.
template <bool (RegExp::*Test)(const char *, size_t) const>
SQInteger regexp2_test(HSQUIRRELVM v)
{
  RegExp *re = bound_this<RegExp>(v);
  const char *text = nullptr;
  SQInteger len = 0;
  if (!re || !get_string_arg(v, 2, &text, &len))
    return SQ_ERROR;
  sq_pushbool(v, (re->*Test)(text, size_t(len)));
  return 1;
}

SQInteger regexp2_replace(HSQUIRRELVM v)
{
  RegExp *re = bound_this<RegExp>(v);
  const char *rewrite = nullptr, *text = nullptr;
  SQInteger rewriteLen = 0, len = 0;
  if (!re || !get_string_arg(v, 2, &rewrite, &rewriteLen) || !get_string_arg(v, 3, &text, &len))
    return SQ_ERROR;
  // The result refers to the object's own buf, which the next replace or multiExtract overwrites,
  // so it is pushed at once.
  return push_text(v, re->replace(rewrite, size_t(rewriteLen), text, size_t(len)));
}

// An instance that never ran the constructor extracts nothing.
SQInteger regexp2_multiextract(HSQUIRRELVM v)
{
  if (!Vbind::checkInstanceArg<RegExp>(v, 1))
    return SQ_ERROR;
  HSQOBJECT self;
  sq_getstackobj(v, 1, &self);
  RegExp *re = RegExpType::GetInstanceFromObj(self);
  const char *templ = nullptr, *text = nullptr;
  SQInteger templLen = 0, len = 0;
  // The sizes and pointers are read without a check of their own; the declaration given at
  // registration types both arguments as string.
  sq_getstringandsize(v, 2, &templ, &templLen);
  sq_getstringandsize(v, 3, &text, &len);
  std::vector<std::string> parts;
  // For the pattern "(\d)", the template "<\1>" and the text "a1b2", parts becomes "<1>" and
  // "<2>". Without a match the script gets an empty array, not null.
  if (re)
    re->multiExtract(templ, size_t(templLen), text, size_t(len), parts);
  sq_newarray(v, 0);
  for (const std::string &s : parts)
  {
    push_text(v, s);
    // The new string is on top and the array just below it at -2; the append pops the string,
    // leaving the array as the return value.
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger regexp2_pattern(HSQUIRRELVM v)
{
  RegExp *re = bound_this<RegExp>(v);
  return re ? push_text(v, re->pattern()) : SQ_ERROR;
}
} // namespace

void register_reg_exp(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  Vbind::Class<RegExp> c(v, CLASS_NAME);
  // The counts include the instance itself, so 2 means one script argument.
  c.VelornCtor(&regexp2_constructor, 2)
    .BindNative("match", &regexp2_test<&RegExp::match>, 2)
    .BindNative("fullmatch", &regexp2_test<&RegExp::fullMatch>, 2)
    .BindNative("replace", &regexp2_replace, 3)
    .BindNative("pattern", &regexp2_pattern, 1)
    .VelornFuncDeclString(&regexp2_multiextract, "instance.multiExtract(templateStr: string, text: string): array");
  module_mgr->addNativeModule(CLASS_NAME, c.GetClassObject());
}
} // namespace bindvelorn
