// korvel.localize: texts by key with parameters and plural forms, texts in
// a language of the full table, the language settings, table loads and the
// Chinese and Japanese line-break marking.
#include "localizeModule.h"

#include "korvelModuleArgs.h"
#include "localizeFormat.h"
#include "vbindDataBlock.h"

#include <sqmodules.h>
#include <sqstdaux.h>
#include <util/kvl_lineBreaks.h>
#include <util/kvl_localization.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t HYPHENATION_SEPARATOR = '\t';

// What the optional arguments of a text lookup gave; container stays 0 for none, as stack slots
// count from 1.
struct LocArgs
{
  const char *defaultText = nullptr;
  SQInteger container = 0; // stack index of the parameter container
};

// Sorts the optional arguments by type, not by position, so loc(key, {n=3}, "text") and loc(key,
// "text", {n=3}) mean the same. Nulls are skipped, and the last string and the last container win.
SQRESULT scan_extra_args(HSQUIRRELVM v, SQInteger first, const char *key, LocArgs &out)
{
  for (SQInteger i = first, top = sq_gettop(v); i <= top; i++)
    switch (sq_gettype(v, i))
    {
      case OT_NULL: break;
      // Points into the string on the stack, valid as long as the argument stays there.
      case OT_STRING: sq_getstring(v, i, &out.defaultText); break;
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE: out.container = i; break;
      default:
        return sqstd_throwerrorf(v, "Unexpected argument #%d type %X for loc(%s)", int(i), unsigned(sq_gettype(v, i)),
          key);
    }
  return SQ_OK;
}

// Turns each string-keyed entry of the container into a parameter. The index must be absolute,
// because the iterator, key and value are pushed above the container.
std::vector<LocFormatParam> read_loc_params(HSQUIRRELVM v, SQInteger container)
{
  std::vector<LocFormatParam> params;
  // A null iterator starts the walk; each successful sq_next puts a key at -2 and a value at -1
  // above it.
  sq_pushnull(v);
  while (sq_next(v, container) >= 0)
  {
    const char *name;
    if (sq_gettype(v, -2) == OT_STRING && sq_getstring(v, -2, &name) >= 0)
    {
      LocFormatParam p;
      p.name = name;
      if (sq_tostring(v, -1) >= 0)
      {
        const char *s = "";
        SQInteger len = 0;
        sq_getstringandsize(v, -1, &s, &len);
        p.text.assign(s, size_t(len));
        // Drops the converted text so that the value is at -1 again for the type test below.
        sq_pop(v, 1);
      }
      const SQObjectType t = sq_gettype(v, -1);
      SQInteger n;
      // Only numbers and bools get a count, so a value "3" given as a string fills "{n}" but
      // leaves plural pieces as they are. A float 2.7 keeps its text and counts as 2.
      if ((t == OT_INTEGER || t == OT_FLOAT || t == OT_BOOL) && sq_getinteger(v, -1, &n) >= 0)
      {
        p.hasCount = true;
        p.count = int(int64_t(n));
      }
      params.push_back(std::move(p));
    }
    // Leaves just the iterator on top, where the next sq_next expects it.
    sq_pop(v, 2);
  }
  sq_pop(v, 1);
  return params;
}

SQRESULT push_formatted(HSQUIRRELVM v, const char *text, const char *key, const LocArgs &args, const char *plural_lang)
{
  std::vector<LocFormatParam> params;
  if (args.container)
    params = read_loc_params(v, args.container);
  // Null tells the formatter that no container was given, so a text goes out unchanged.
  const std::string r = loc_format(text, key, args.container ? &params : nullptr, plural_lang);
  sq_pushstring(v, r.data(), SQInteger(r.size()));
  return 1;
}

// Looks the key up in the loaded texts, then falls back to the default text; with neither, the
// formatter shows the key itself. A key that is not a string gives null instead of an error.
SQInteger loc(HSQUIRRELVM v)
{
  const char *key;
  if (sq_gettype(v, 2) != OT_STRING || sq_getstring(v, 2, &key) < 0)
  {
    sq_pushnull(v);
    return 1;
  }
  LocArgs args;
  if (scan_extra_args(v, 3, key, args) < 0)
    return SQ_ERROR;
  const char *found = loc_lookup_key_quiet(key);
  const char *text = found ? loc_resolve_text(found) : args.defaultText;
  return push_formatted(v, text, key, args, nullptr);
}

SQInteger get_loc_text_for_lang(HSQUIRRELVM v)
{
  const char *key, *lang;
  if (sq_gettype(v, 2) != OT_STRING || sq_gettype(v, 3) != OT_STRING)
  {
    sq_pushnull(v);
    return 1;
  }
  sq_getstring(v, 2, &key);
  sq_getstring(v, 3, &lang);
  LocArgs args;
  if (scan_extra_args(v, 4, key, args) < 0)
    return SQ_ERROR;
  const char *found = loc_get_text_for_lang(key, lang);
  // The default text was not found under lang, so it takes the plural rule of the selected
  // language instead.
  return push_formatted(v, found ? found : args.defaultText, key, args, found ? lang : nullptr);
}

// The marking function is a template argument, so each instance is a distinct native with the
// plain signature the table needs.
template <std::string (*mark)(const char *, uint32_t)>
SQInteger hyphenations(HSQUIRRELVM v)
{
  const char *s;
  sq_getstring(v, 2, &s);
  const std::string r = mark(s, HYPHENATION_SEPARATOR);
  sq_pushstring(v, r.data(), SQInteger(r.size()));
  return 1;
}

SQInteger does_loc_text_exist(HSQUIRRELVM v)
{
  const char *key;
  sq_getstring(v, 2, &key);
  sq_pushbool(v, loc_key_exists(key));
  return 1;
}

SQInteger get_current_language(HSQUIRRELVM v)
{
  sq_pushstring(v, loc_get_settings_language(), -1);
  return 1;
}

SQInteger get_force_language(HSQUIRRELVM v)
{
  sq_pushstring(v, "", 0); // no explicit table language is ever set
  return 1;
}

SQInteger set_language_to_settings(HSQUIRRELVM v)
{
  const char *lang;
  if (!bindvelorn::get_string_arg(v, 2, &lang))
    return SQ_ERROR;
  loc_set_settings_language(lang);
  return 0;
}

SQInteger load_localization_from_file(HSQUIRRELVM v)
{
  const char *file, *lang;
  if (!bindvelorn::get_string_arg(v, 2, &file) || !bindvelorn::get_string_arg(v, 3, &lang))
    return SQ_ERROR;
  loc_load_csv_file(file, lang); // failures are in the log only
  return 0;
}

SQInteger get_lang_id(HSQUIRRELVM v)
{
  const char *lang;
  if (!bindvelorn::get_string_arg(v, 2, &lang))
    return SQ_ERROR;
  sq_pushinteger(v, loc_get_lang_id(lang));
  return 1;
}

SQInteger init_localization(HSQUIRRELVM v)
{
  const DataBlock *blk = bindvelorn::get_script_datablock(v, 2);
  if (!blk)
    return bindvelorn::arg_type_error(v, 2, "DataBlock");
  const char *lang = nullptr;
  if (sq_gettop(v) > 2)
    sq_getstring(v, 3, &lang);
  // The block is checked before this point, so a wrong type leaves the loaded texts alone; a
  // failing loc_init below does not bring them back.
  loc_unload();
  if (!loc_init(blk, lang, nullptr))
    return sq_throwerror(v, "Failed to init localization - see log for details");
  return 0;
}

const SQStdNativeDecl localize_decls[] = {
  {loc, "pure loc(key: string|null, ...): string|null"},
  {get_loc_text_for_lang, "pure getLocTextForLang(key: string, lang: string|null, ...): string|null"},
  {hyphenations<processHypenationsCN>, "pure processHypenationsCN(str: string): string"},
  {hyphenations<processHypenationsJP>, "pure processHypenationsJP(str: string): string"},
  {does_loc_text_exist, "pure doesLocTextExist(key: string): bool"},
};
// Bound without declarations, so those that take arguments check the types themselves.
const bindvelorn::PlainNative localize_plains[] = {
  {"getCurrentLanguage", get_current_language, 1},
  {"getForceLanguage", get_force_language, 1},
  {"setLanguageToSettings", set_language_to_settings, 2},
  {"loadLocalizationFromFile", load_localization_from_file, 3},
  {"getLangId", get_lang_id, 2},
};
const SQStdNativeDecl localize_init_decl[] = {
  {init_localization, "initLocalization(locBlk: instance, [curLang: string]): null"},
};
} // namespace

void bindvelorn::bind_korvel_localize(SqModules *modules)
{
  register_module(modules, "korvel.localize", localize_decls, int(std::size(localize_decls)), localize_plains,
    int(std::size(localize_plains)), [](HSQUIRRELVM v) { sqstd_add_functions(v, localize_init_decl); });
}
