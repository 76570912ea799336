#include "ovpfileParseModule.h"
#include "bencodeReader.h"

#include <sqstdaux.h>
#include <korvelModuleArgs.h>

#include <memory>

namespace bindvelorn
{
namespace
{
using TreePtr = std::unique_ptr<BencodeNode, void (*)(BencodeNode *)>;

TreePtr load_arg_file(HSQUIRRELVM v, const char **path)
{
  const char *name = nullptr;
  sq_getstring(v, 2, &name);
  sq_getstring(v, 3, path);
  return TreePtr(ovpfile_load(name), bencode_free);
}

SQInteger ovp_get_str(HSQUIRRELVM v)
{
  const char *path = nullptr;
  TreePtr root = load_arg_file(v, &path);
  const char *text = bencode_get_str(root.get(), path);
  if (text)
    sq_pushstring(v, text, -1); // up to its first zero byte
  else
    sq_pushnull(v);
  return 1;
}

SQInteger ovp_get_int(HSQUIRRELVM v)
{
  const char *path = nullptr;
  TreePtr root = load_arg_file(v, &path);
  int64_t value = 0;
  if (bencode_get_int(root.get(), path, value))
    sq_pushinteger(v, value);
  else
    sq_pushnull(v);
  return 1;
}

// Both give null for a missing file, key or node of another kind, so the
// result types admit null: the VM checks what a declared function returns.
const SQStdNativeDecl functions[] = {
  {ovp_get_str, "getStr(ovpfilename: string, key: string): string|null"},
  {ovp_get_int, "getInt(ovpfilename: string, key: string): int|null"},
};
} // namespace

void bind_ovpfile_parse(SqModules *module_mgr)
{
  register_module(module_mgr, "ovpfile_parse", functions, int(std::size(functions)), nullptr, 0);
}
} // namespace bindvelorn
