/*
 * Offers JSON reading and writing to scripts as the native module "json". Each script function
 * takes its arguments from stack slot 2 on, slot 1 being `this`, and leaves the work to the direct
 * parser or writer. On success it returns 1 with the result on top of the stack; on failure it
 * raises a script error, built from the message in err when the parser or writer refused.
 */
#include "velorn_json.h"

#include "direct_json/direct_json_parse.h"
#include "direct_json/direct_json_write.h"

#include <vbind/vbindTable.h>

#include <sqmodules.h>
#include <sqstdaux.h>
#include <sqstdio.h>
#include <sqstdstream.h>

#include <util/kvl_log.h>

namespace
{
SQInteger api_parse_json_direct(HSQUIRRELVM vm)
{
  const char *s = nullptr;
  SQInteger len = 0;
  // The end of the text comes from the string's length, so a zero byte inside it does not cut the
  // document short.
  sq_getstringandsize(vm, 2, &s, &len);
  String err;
  if (velorn_json::parse_json_direct(vm, s, s + len, err))
    return 1;
  // The document itself may hold secrets: only the message and its position.
  logwarn("Failed to parse json: %s", err.c_str());
  return sqstd_throwerrorf(vm, "Failed to parse json: %.1000s", err.c_str());
}

SQInteger api_parse_json_from_zstd_stream(HSQUIRRELVM vm)
{
  SQUserPointer data = nullptr;
  // The declared type `instance` also admits objects of other classes, so the blob itself is
  // checked here.
  if (SQ_FAILED(sqstd_getblob(vm, 2, &data)))
    return sq_throwerror(vm, "Expected Blob");
  SQInteger size = sqstd_getblobsize(vm, 2);
  if (size <= 0)
    return sq_throwerror(vm, "Blob is empty");
  SQInteger maxOut = 0;
  if (sq_gettop(vm) >= 3)
    sq_getinteger(vm, 3, &maxOut);
  // This has to come before the cast to size_t, which would turn -1 into the largest possible
  // limit. An omitted argument leaves 0.
  if (maxOut < 0)
    return sq_throwerror(vm, "max_out_size must not be negative");
  String err;
  if (velorn_json::parse_json_zstd_direct(vm, data, size_t(size), err, size_t(maxOut)))
    return 1;
  logwarn("Failed to parse json from zstd stream: %s", err.c_str());
  return sqstd_throwerrorf(vm, "Failed to parse json from zstd stream: %s", err.c_str());
}

SQInteger api_object_to_json_string(HSQUIRRELVM vm)
{
  SQBool pretty = SQFalse;
  if (sq_gettop(vm) >= 3)
    sq_getbool(vm, 3, &pretty);
  String text, err;
  if (!velorn_json::stack_value_to_json_string(vm, 2, pretty != SQFalse, text, &err))
    return sq_throwerror(vm, err.c_str());
  sq_pushstring(vm, text.c_str(), SQInteger(text.length()));
  return 1;
}

// blob must be the SQBlob pointer that api_object_to_zstd_json took from the instance, as the cast
// from void* checks nothing.
void write_to_blob(const void *data, size_t n, void *blob)
{
  static_cast<SQBlob *>(blob)->Write(data, SQInteger(n));
}

SQInteger api_object_to_zstd_json(HSQUIRRELVM vm)
{
  // An empty blob has no buffer yet: whether it was made shows on the stack.
  SQInteger top = sq_gettop(vm);
  sqstd_createblob(vm, 0);
  if (sq_gettop(vm) != top + 1)
    return sq_throwerror(vm, "Failed to create blob");
  SQUserPointer blob = nullptr;
  if (SQ_FAILED(sq_getinstanceup(vm, -1, &blob, nullptr)) || !blob)
    return sq_throwerror(vm, "Failed to get blob instance");
  String err;
  // The new blob stays on the stack while it is filled, which keeps it alive, and index 2 counts
  // from the bottom, so it still names the argument. The blob must be on top again afterwards to
  // become the return value.
  if (!velorn_json::stack_value_to_zstd_json(vm, 2, &write_to_blob, blob, &err))
    return sq_throwerror(vm, err.c_str());
  return 1;
}
} // namespace

namespace bindvelorn
{
void bind_json(SqModules *module_mgr)
{
  Vbind::Table exports(module_mgr->getVM());
  exports.VelornFuncDeclString(&api_parse_json_direct, "parse_json(string: string): any")
    .VelornFuncDeclString(&api_parse_json_from_zstd_stream,
      "parse_json_from_zstd_stream(blob: instance, max_out_size: int = 0): any")
    .VelornFuncDeclString(&api_object_to_json_string, "object_to_json_string(object: any, [pretty: bool]): string")
    .VelornFuncDeclString(&api_object_to_zstd_json, "object_to_zstd_json(object: any): instance");
  module_mgr->addNativeModule("json", exports.GetObject());
}
} // namespace bindvelorn
