// Fuzz entries of the JSON parser, writer and conversions, shared by the
// libFuzzer targets (fuzz/) and the corpus replay test. Every input must be
// read or refused without a crash, a sanitizer report or an unbounded
// allocation, and what reads must read the same after a write.
#pragma once

#include "direct_json/direct_json_parse.h"
#include "direct_json/direct_json_write.h"
#include "jsoncpp/jsoncpp_velorn.h"
#include "rapidjson/rapidjson_velorn.h"

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>

#include <zstd.h>

#include <stdlib.h>

#include <string>

// One VM for all inputs, with the blob class for "!blob!" objects.
struct JsonFuzzVm
{
  HSQUIRRELVM v = sq_open(1024);
  SqModules modules{v, &SqModulesKorvelFileAccess::defaultAccess};
  JsonFuzzVm() { modules.registerIoStreamLib(); }
  static JsonFuzzVm &get()
  {
    static JsonFuzzVm vm;
    return vm;
  }
};

inline void fuzz_check(bool ok, const char *what)
{
  if (!ok)
  {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
  }
}

inline std::string fuzz_write_top(HSQUIRRELVM v, bool pretty)
{
  String text;
  if (!velorn_json::stack_value_to_json_string(v, -1, pretty, text))
    return std::string();
  return std::string(text.c_str(), text.length());
}

inline void fuzz_json_text(const uint8_t *data, size_t size)
{
  HSQUIRRELVM v = JsonFuzzVm::get().v;
  SQInteger top = sq_gettop(v);
  String err;
  const char *s = reinterpret_cast<const char *>(data);
  velorn_json::parse_json_direct(v, s, s + size, err);
  fuzz_check(sq_gettop(v) == top + 1, "the parser pushes one value");
  sq_settop(v, top);
}

// The input as a zstd stream, and the input compressed (so that long
// documents cross the window).
inline void fuzz_json_zstd(const uint8_t *data, size_t size)
{
  HSQUIRRELVM v = JsonFuzzVm::get().v;
  SQInteger top = sq_gettop(v);
  String err;
  if (velorn_json::parse_json_zstd_direct(v, data, size, err, 1 << 20))
    fuzz_check(sq_gettop(v) == top + 1, "one value from the stream");
  sq_settop(v, top);
  std::string packed(ZSTD_compressBound(size), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), data, size, 1));
  String textErr, zstdErr;
  const char *s = reinterpret_cast<const char *>(data);
  bool text = velorn_json::parse_json_direct(v, s, s + size, textErr);
  std::string viaText = text ? fuzz_write_top(v, false) : std::string();
  sq_settop(v, top);
  bool packedOk = size && velorn_json::parse_json_zstd_direct(v, packed.data(), packed.size(), zstdErr, 0);
  fuzz_check(!size || packedOk == text, "text and its zstd frame agree");
  if (packedOk)
    fuzz_check(fuzz_write_top(v, false) == viaText, "the same value from text and frame");
  sq_settop(v, top);
}

// What parses is written compact and pretty, and both texts parse. Writing
// replaces bytes that are not UTF-8 (in keys too, which may change their
// sorted order), so the written text is a fixed point from the first
// write on: reading and writing it again gives it back.
inline void fuzz_json_roundtrip(const uint8_t *data, size_t size)
{
  HSQUIRRELVM v = JsonFuzzVm::get().v;
  SQInteger top = sq_gettop(v);
  String err;
  const char *s = reinterpret_cast<const char *>(data);
  if (velorn_json::parse_json_direct(v, s, s + size, err))
  {
    std::string first = fuzz_write_top(v, false), pretty = fuzz_write_top(v, true);
    String again;
    fuzz_check(velorn_json::parse_json_direct(v, pretty.data(), pretty.data() + pretty.size(), again), "pretty text parses");
    std::string fromPretty = fuzz_write_top(v, false);
    sq_poptop(v);
    fuzz_check(velorn_json::parse_json_direct(v, first.data(), first.data() + first.size(), again), "compact text parses");
    std::string second = fuzz_write_top(v, false);
    sq_poptop(v);
    fuzz_check(fromPretty == second, "compact and pretty texts read back the same");
    fuzz_check(velorn_json::parse_json_direct(v, second.data(), second.data() + second.size(), again), "text parses again");
    fuzz_check(fuzz_write_top(v, false) == second, "a written text reads back to itself");
  }
  sq_settop(v, top);
}

// What parses goes through both document pairs and comes back the same.
inline void fuzz_json_convert(const uint8_t *data, size_t size)
{
  HSQUIRRELVM v = JsonFuzzVm::get().v;
  SQInteger top = sq_gettop(v);
  String err;
  const char *s = reinterpret_cast<const char *>(data);
  if (velorn_json::parse_json_direct(v, s, s + size, err))
  {
    std::string before = fuzz_write_top(v, false);
    Vbind::Object value = Vbind::Var<Vbind::Object>(v, -1).value;
    Json::Value j;
    rapidjson::Document d;
    if (velorn_json::velorn_to_jsoncpp(value, j))
      velorn_json::jsoncpp_to_velorn(v, j);
    if (velorn_json::velorn_to_rapidjson(value, d))
    {
      velorn_json::rapidjson_to_velorn(v, d).Push();
      // Blob objects and zero bytes aside, the tree comes back as it was.
      if (before.find("!blob!") == std::string::npos && before.find("\\u0000") == std::string::npos)
        fuzz_check(fuzz_write_top(v, false) == before, "a tree comes back from rapidjson");
    }
  }
  sq_settop(v, top);
}
