// JSON into and out of the value tree: the online services' answers and the
// documents the launcher stores and posts.
//
// The reader is lenient on purpose, because some service answers are not
// JSON at all: bytes that cannot begin a value are skipped (an answer such
// as DONE parses and yields nothing), commas and colons are optional and may
// repeat, trailing data is not examined, and the escapes \' and \v and raw
// control bytes in strings are taken. Numbers with a fraction or an exponent,
// and integers beyond 64 bits, become doubles; others 64-bit integers.
#pragma once

#include "ov_parser_val.h"

#include <string>

class OvJson : public OvParser
{
public:
  // Values nested deeper than this fail: the reader recurses once per level.
  static constexpr int MAX_DEPTH = 100;

  // Skips to the first byte that can begin a value and reads it. Succeeds,
  // leaving out unchanged, when the input holds no such byte.
  bool parse(const uint8_t *&pos, size_t &remaining, OvParserVal &out) override;

private:
  bool parseArray(const uint8_t *&pos, size_t &remaining, OvParserVal &out);
  bool parseObject(const uint8_t *&pos, size_t &remaining, OvParserVal &out);

  int depth = 0;
};

class OvJsoner : public OvJson
{
public:
  // Appends the compact JSON text of value. Floats and null values cannot be
  // written: logs "Value type incompatible with JSON" and fails, leaving what
  // was appended so far.
  bool encode(std::string &out, const OvParserVal &value);
  // Appends the bytes as a quoted string: control bytes escaped, '/' too,
  // and every byte that is not part of valid UTF-8 written as U+FFFD.
  static void writeString(std::string &out, const OvParserVal::Bytes &bytes);
  static void writeString(std::string &out, const uint8_t *bytes, size_t size);
  bool toString(std::string &out) { return encode(out, root); }
  // Writes root to path; writes nothing when it cannot be encoded.
  bool saveToFile(const char *path);
};
