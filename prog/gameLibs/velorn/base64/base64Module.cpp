/*
 * Registers the script module "base64". Each native reads its one argument at stack index 2,
 * brings it to bytes or text, runs the codec into a local std::string and pushes the result. The
 * two string templates take the codec function as a parameter, so both alphabets share one body,
 * while blobs, JSON and datablocks have their own step to get bytes. A bad argument or a failed
 * conversion ends as a script error.
 */
#include "base64Module.h"
#include "base64Codec.h"

#include <direct_json/direct_json_write.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <sqstdaux.h>
#include <sqstdio.h>
#include <korvelModuleArgs.h>
#include <vbindDataBlock.h>

#include <string.h>

namespace bindvelorn
{
namespace
{
SQInteger push_text(HSQUIRRELVM v, const std::string &s)
{
  // The size is passed along so that the length comes from the std::string, not from a search for
  // a zero byte.
  sq_pushstring(v, s.data(), SQInteger(s.size()));
  return 1;
}

template <void (*Encode)(const void *, size_t, std::string &)>
SQInteger encode_string(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0;
  if (!get_string_arg(v, 2, &s, &len))
    return SQ_ERROR;
  std::string out;
  // Text ends at its first zero byte: "ab\0cd" arrives with length 5, but "ab" is encoded, giving
  // "YWI=".
  Encode(s, strnlen(s, size_t(len)), out);
  return push_text(v, out);
}

template <void (*Decode)(const char *, size_t, std::string &)>
SQInteger decode_string(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0;
  if (!get_string_arg(v, 2, &s, &len))
    return SQ_ERROR;
  std::string out;
  Decode(s, size_t(len), out);
  // The result is cut at the first decoded zero byte: "AGE=" decodes to 00 61 and gives an empty
  // string. Binary data has to go through decode_blob.
  out.resize(strnlen(out.data(), out.size()));
  return push_text(v, out);
}

SQInteger encode_blob(HSQUIRRELVM v)
{
  SQUserPointer data = nullptr;
  SQInteger size = sqstd_getblobsize(v, 2);
  // A negative size must be caught before the cast to size_t below, which would turn it into a
  // huge length.
  if (sqstd_getblob(v, 2, &data) < 0 || size < 0)
    return sq_throwerror(v, "Invalid blob");
  std::string out;
  base64::encode(data, size_t(size), out);
  return push_text(v, out);
}

SQInteger encode_json(HSQUIRRELVM v)
{
  String text, err;
  if (!velorn_json::stack_value_to_json_string(v, 2, false, text, &err))
    return sq_throwerror(v, err.c_str());
  std::string out;
  base64::encode(text.c_str(), text.length(), out);
  return push_text(v, out);
}

// The block's binary form, as DataBlock::loadFromStream reads it back.
SQInteger encode_blk(HSQUIRRELVM v)
{
  const DataBlock *blk = get_script_datablock(v, 2);
  if (!blk)
    return arg_type_error(v, 2, "DataBlock");
  // The block is saved to memory in full first, because the codec needs one contiguous buffer.
  DynamicMemGeneralSaveCB stream(temp_allocator, 0, 65536);
  if (!blk->saveToStream(stream))
    return sq_throwerror(v, "Failed to save DataBlock");
  std::string out;
  base64::encode(stream.getData(), size_t(stream.getSize()), out);
  return push_text(v, out);
}

// The blob holds exactly the decoded bytes.
SQInteger decode_blob(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0;
  if (sq_getstringandsize(v, 2, &s, &len) < 0)
    return sq_throwerror(v, "Invalid base64 string");
  std::string out;
  base64::decode(s, size_t(len), out);
  SQInteger top = sq_gettop(v);
  // An empty blob has no buffer: what tells success is the pushed blob.
  SQUserPointer blob = sqstd_createblob(v, SQInteger(out.size()));
  if (sq_gettop(v) == top)
    return sq_throwerror(v, "Failed to create blob");
  if (!out.empty())
    memcpy(blob, out.data(), out.size());
  return 1;
}

const SQStdNativeDecl declared[] = {
  {encode_blob, "encodeBlob(b: instance): string"},
  {decode_blob, "decodeBlob(s: string): instance"},
};
} // namespace

// The order matters: the new table must be on top while the functions are added to it and when it
// is registered. The final sq_settop leaves the VM's stack as it was found.
void bind_base64(SqModules *module_mgr)
{
  HSQUIRRELVM v = module_mgr->getVM();
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  add_native_method(v, "encodeString", encode_string<base64::encode>, 2);
  add_native_method(v, "encodeUrlString", encode_string<base64::encode_url>, 2);
  add_native_method(v, "decodeString", decode_string<base64::decode>, 2);
  add_native_method(v, "decodeUrlString", decode_string<base64::decode_url>, 2);
  add_native_method(v, "encodeJson", encode_json, 2);
  add_native_method(v, "encodeBlk", encode_blk, 2);
  sqstd_add_functions(v, declared);
  register_top_as_module(module_mgr, "base64");
  sq_settop(v, top);
}
} // namespace bindvelorn
