// One text per value tree, for comparing trees in tests and against other
// readers: integers in decimal, doubles as F(%.17g), strings written as the
// JSON writer writes them, containers as JSON-like brackets in key order.
#pragma once

#include "ov_json.h"

#include <inttypes.h>
#include <stdio.h>
#include <string>

inline std::string ov_value_dump(const OvParserVal &v)
{
  char number[40];
  if (v.isBool())
    return v.getBool() ? "true" : "false";
  if (v.isInt())
  {
    snprintf(number, sizeof(number), "%" PRId64, v.getInt64());
    return number;
  }
  if (v.isFloat())
  {
    snprintf(number, sizeof(number), "F(%.17g)", v.getDouble());
    return number;
  }
  std::string out;
  if (v.isString())
    OvJsoner::writeString(out, v.getBytes());
  else if (v.isArray())
  {
    out += '[';
    for (const OvParserVal &e : v.getArray())
    {
      if (out.size() > 1)
        out += ',';
      out += ov_value_dump(e);
    }
    out += ']';
  }
  else if (v.isDict())
  {
    out += '{';
    for (const auto &e : v.getDict())
    {
      if (out.size() > 1)
        out += ',';
      OvJsoner::writeString(out, reinterpret_cast<const uint8_t *>(e.first.data()), e.first.size());
      out += ':';
      out += ov_value_dump(e.second);
    }
    out += '}';
  }
  else
    return "null";
  return out;
}
