/*
 * Builds the script table of locale, platform, console and processor queries. bind_platform hands
 * fill_platform to register_module, and fill_platform adds the native functions and then the
 * console-model constants to the table on top of the stack. The two locale getters read the
 * environment on each call and pass the name through parse_locale_name, so nothing is cached here.
 * The other getters only wrap a host query or a constant as a script value.
 */
#include "platformModule.h"
#include "korvelModuleArgs.h"

#include <osApiWrappers/kvl_cpuJobs.h>
#include <sqstdaux.h>
#include <startup/kvl_startup.h>
#include <util/kvl_localization.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace bindvelorn
{
namespace
{
// The locale scripts see is the user's: LC_ALL overrides LANG, as for every
// category of the C library.
const char *user_locale_name()
{
  const char *all = getenv("LC_ALL");
  // An LC_ALL that is set but empty counts as unset, so LANG still decides.
  if (all && *all)
    return all;
  const char *lang = getenv("LANG");
  // With neither variable set the result is an empty name, never null, so parse_locale_name can
  // read its first character unchecked.
  return lang ? lang : "";
}

// One body serves both getters: each parses the full name and pushes only its own half, so a name
// that fails to parse gives null from both.
template <bool Country>
SQInteger platform_locale_part(HSQUIRRELVM v)
{
  std::string lang, country;
  if (!parse_locale_name(user_locale_name(), lang, country))
    sq_pushnull(v);
  else
  {
    const std::string &part = Country ? country : lang;
    sq_pushstring(v, part.data(), SQInteger(part.size()));
  }
  return 1;
}

// The name function is a template argument, so each instance is a plain native function the VM can
// call.
template <const char *(*Text)()>
SQInteger platform_text(HSQUIRRELVM v)
{
  sq_pushstring(v, Text(), -1);
  return 1;
}

SQInteger platform_default_lang(HSQUIRRELVM v)
{
  sq_pushstring(v, get_current_language(), -1);
  return 1;
}

SQInteger platform_console_model(HSQUIRRELVM v)
{
  sq_pushinteger(v, get_console_model());
  return 1;
}

SQInteger platform_console_model_revision(HSQUIRRELVM v)
{
  SQInteger model = 0;
  if (!get_int_arg(v, 2, &model))
    return SQ_ERROR;
  sq_pushstring(v, get_console_model_name(int(model)), -1);
  return 1;
}

SQInteger platform_is_gdk_used(HSQUIRRELVM v)
{
  sq_pushbool(v, SQFalse);
  return 1;
}

SQInteger platform_is_handheld(HSQUIRRELVM v)
{
  sq_pushbool(v, is_gaming_handheld());
  return 1;
}

SQInteger platform_core_count(HSQUIRRELVM v)
{
  sq_pushinteger(v, cpujobs::get_physical_core_count());
  return 1;
}

// Null for a locale name of another form, so the results admit null: the VM
// checks what a declared function returns.
const SQStdNativeDecl declared[] = {
  {platform_locale_part<false>, "get_locale_lang(): string|null"},
  {platform_locale_part<true>, "get_locale_country(): string|null"},
};

struct ConsoleModel
{
  const char *name;
  int value;
};
const ConsoleModel CONSOLE_MODELS[] = {
  {"UNKNOWN", 0}, {"PS4", 1}, {"PS4_PRO", 2}, {"XBOXONE", 3}, {"XBOXONE_S", 4}, {"XBOXONE_X", 5},
  {"XBOX_LOCKHART", 6}, {"XBOX_ANACONDA", 7}, {"PS5", 8}, {"PS5_PRO", 9}, {"NINTENDO_SWITCH", 10},
};
} // namespace

bool parse_locale_name(const char *name, std::string &lang, std::string &country)
{
  if (!*name || strcmp(name, "C") == 0 || strncmp(name, "C.", 2) == 0 || strcmp(name, "POSIX") == 0)
  {
    lang = "en";
    country = "US";
    return true;
  }
  // language[_territory][.codeset][@modifier]
  size_t n = strcspn(name, "_.@");
  // The length counts what precedes the first separator: "en_GB.UTF-8" gives 2 and passes,
  // "english" gives 7 and is refused with both outputs untouched.
  if (n < 2 || n > 3)
    return false;
  // The cast matters because isalpha is undefined for a negative char, which a byte above 127 can
  // be.
  for (size_t i = 0; i < n; i++)
    if (!isalpha((unsigned char)name[i]))
      return false;
  lang.assign(name, n);
  country.clear();
  // The territory is taken as written, without a check. "sr_RS@latin" gives RS, while "de.UTF-8"
  // leaves the country an empty string, which scripts receive instead of null.
  if (name[n] == '_')
    country.assign(name + n + 1, strcspn(name + n + 1, ".@"));
  return true;
}

void fill_platform(HSQUIRRELVM v)
{
  sqstd_add_functions(v, declared);
  add_native_method(v, "get_platform_string_id", platform_text<get_platform_string_id>, 1);
  add_native_method(v, "get_host_platform", platform_text<get_platform_family_name>, 1);
  add_native_method(v, "get_host_arch", platform_text<get_platform_arch_name>, 1);
  add_native_method(v, "get_console_model", platform_console_model, 1);
  add_native_method(v, "get_default_lang", platform_default_lang, 1);
  add_native_method(v, "get_console_model_revision", platform_console_model_revision, 2);
  add_native_method(v, "is_gdk_used", platform_is_gdk_used, 1);
  add_native_method(v, "is_running_on_handheld", platform_is_handheld, 1);
  add_native_method(v, "get_physical_core_count", platform_core_count, 1);
  for (const ConsoleModel &m : CONSOLE_MODELS)
  {
    // With key and value pushed the table sits at -3; sq_newslot pops both, so the table is on top
    // again for the next constant.
    sq_pushstring(v, m.name, -1);
    sq_pushinteger(v, m.value);
    sq_newslot(v, -3, SQFalse);
  }
}

void bind_platform(SqModules *module_mgr)
{
  register_module(module_mgr, "platform", nullptr, 0, nullptr, 0, fill_platform);
}
} // namespace bindvelorn
