/*
 * Gives scripts access to the registry through a table of native functions and root constants,
 * which is then handed over as a module. A native unpacks its arguments through one shared
 * fetcher, calls the platform registry and pushes a boolean or, in the getters, the value found or
 * the caller's default. Argument counts are fixed at binding, so the fetcher only has to check
 * types. When it returns false the error is already raised, and the native just returns SQ_ERROR.
 */
#include "registryModule.h"
#include "korvelModuleArgs.h"

#include <registry.h>

namespace bindvelorn
{
namespace
{
// Arguments in order: root, path, then name and value as the function has
// them; false with the binding's type error raised.
struct RegArgs
{
  uint32_t root = 0;
  // Borrowed from the script strings on the stack, so they must not be kept after the native
  // returns.
  const char *path = "", *name = "", *text = "";
  SQInteger number = 0;
};

enum ArgShape
{
  KEY,        // root, path
  VALUE,      // root, path, name
  WITH_TEXT,  // root, path, name, text
  WITH_NUMBER // root, path, name, integer
};

bool get_args(HSQUIRRELVM v, ArgShape shape, RegArgs &a)
{
  SQInteger root = 0, len = 0;
  if (!get_int_arg(v, 2, &root) || !get_string_arg(v, 3, &a.path, &len))
    return false;
  // Keeps the low 32 bits, so 2147483648 and -2147483648 both arrive as 0x80000000.
  a.root = uint32_t(root);
  if (shape == KEY)
    return true;
  if (!get_string_arg(v, 4, &a.name, &len))
    return false;
  if (shape == WITH_TEXT)
    return get_string_arg(v, 5, &a.text, &len);
  if (shape == WITH_NUMBER)
    return get_int_arg(v, 5, &a.number);
  return true;
}

SQInteger push_bool(HSQUIRRELVM v, bool b)
{
  sq_pushbool(v, b);
  return 1;
}

SQInteger reg_key_exists(HSQUIRRELVM v)
{
  RegArgs a;
  return get_args(v, KEY, a) ? push_bool(v, registry_key_exists(a.root, a.path)) : SQ_ERROR;
}

SQInteger reg_value_exists(HSQUIRRELVM v)
{
  RegArgs a;
  return get_args(v, VALUE, a) ? push_bool(v, registry_value_exists(a.root, a.path, a.name)) : SQ_ERROR;
}

SQInteger get_reg_string(HSQUIRRELVM v)
{
  RegArgs a;
  // The default is fetched only for its type check; a.text is not read, as the fallback below
  // pushes slot 5 itself.
  if (!get_args(v, WITH_TEXT, a))
    return SQ_ERROR;
  std::string text;
  if (registry_get_string(a.root, a.path, a.name, text))
    sq_pushstring(v, text.c_str(), -1); // up to the first zero byte, as a REG_SZ reads
  else
    sq_push(v, 5);
  return 1;
}

SQInteger get_reg_int(HSQUIRRELVM v)
{
  RegArgs a;
  if (!get_args(v, WITH_NUMBER, a))
    return SQ_ERROR;
  uint32_t n = 0;
  // The stored value is read back as signed: 0xFFFFFFFF gives -1 and 3000000000 gives -1294967296.
  if (registry_get_dword(a.root, a.path, a.name, n))
    sq_pushinteger(v, int32_t(n));
  else
    sq_pushinteger(v, a.number);
  return 1;
}

// One trailing backslash is dropped; a key directly below a root cannot be
// deleted.
SQInteger delete_reg_key(HSQUIRRELVM v)
{
  RegArgs a;
  if (!get_args(v, KEY, a))
    return SQ_ERROR;
  std::string path = a.path;
  // The empty test has to come first, as back() on an empty string is undefined.
  if (!path.empty() && path.back() == '\\')
    path.pop_back();
  if (path.find('\\') == std::string::npos)
    return push_bool(v, false);
  return push_bool(v, registry_delete_key(a.root, path.c_str()));
}

SQInteger delete_reg_value(HSQUIRRELVM v)
{
  RegArgs a;
  return get_args(v, VALUE, a) ? push_bool(v, registry_delete_value(a.root, a.path, a.name)) : SQ_ERROR;
}

SQInteger set_reg_string(HSQUIRRELVM v)
{
  RegArgs a;
  return get_args(v, WITH_TEXT, a) ? push_bool(v, registry_set_string(a.root, a.path, a.name, a.text)) : SQ_ERROR;
}

SQInteger set_reg_int(HSQUIRRELVM v)
{
  RegArgs a;
  // The conversion keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF and getRegInt returns it
  // as -1 again.
  return get_args(v, WITH_NUMBER, a) ? push_bool(v, registry_set_dword(a.root, a.path, a.name, uint32_t(a.number)))
                                     : SQ_ERROR;
}

struct Function
{
  const char *name;
  SQFUNCTION f;
  SQInteger nparams; // this included
};
// Each count must match the last slot the function's ArgShape reads: 3 for KEY, 4 for VALUE, 5 for
// the other two.
const Function FUNCTIONS[] = {
  {"regKeyExists", reg_key_exists, 3}, {"regValueExists", reg_value_exists, 4},
  {"getRegString", get_reg_string, 5}, {"getRegInt", get_reg_int, 5},
  {"deleteRegKey", delete_reg_key, 3}, {"deleteRegValue", delete_reg_value, 4},
  {"setRegString", set_reg_string, 5}, {"setRegInt", set_reg_int, 5},
};

struct Root
{
  const char *name;
  uint32_t value;
};
const Root ROOTS[] = {
  {"HKEY_CLASSES_ROOT", REGISTRY_CLASSES_ROOT}, {"HKEY_CURRENT_USER", REGISTRY_CURRENT_USER},
  {"HKEY_LOCAL_MACHINE", REGISTRY_LOCAL_MACHINE}, {"HKEY_USERS", REGISTRY_USERS},
  {"HKEY_CURRENT_CONFIG", REGISTRY_CURRENT_CONFIG},
};
} // namespace

void bind_win_registry(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  for (const Function &f : FUNCTIONS)
    add_native_method(v, f.name, f.f, f.nparams);
  for (const Root &r : ROOTS)
  {
    sq_pushstring(v, r.name, -1);
    sq_pushinteger(v, SQInteger(r.value));
    // Key and value lie above the table, which is therefore at -3; the call pops both and leaves
    // the table on top for the next round.
    sq_newslot(v, -3, SQFalse);
  }
  register_top_as_module(module_mgr, "win.registry");
  sq_settop(v, top);
}
} // namespace bindvelorn
