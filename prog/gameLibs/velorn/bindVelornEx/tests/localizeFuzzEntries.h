// The loc formatter as an entry taking arbitrary bytes: the text, then
// parameters, separated by NUL bytes; a parameter is "name=value", its
// count the value's first byte (a repeated name is dropped, as a table
// holds a key once).
#pragma once

#include "../localizeFormat.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

inline void fuzz_loc_format(const uint8_t *data, size_t size)
{
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++)
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += char(data[i]);
  std::vector<LocFormatParam> params;
  for (size_t i = 1; i < parts.size() && i < 8; i++)
  {
    const size_t eq = parts[i].find('=');
    LocFormatParam p;
    p.name = parts[i].substr(0, eq);
    p.text = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
    p.hasCount = !p.text.empty();
    p.count = p.hasCount ? int8_t(p.text[0]) : 0;
    // Names are the keys of a script table: each at most once.
    bool seen = false;
    for (const LocFormatParam &q : params)
      seen = seen || q.name == p.name;
    if (!seen)
      params.push_back(p);
  }
  loc_format(parts[0].c_str(), "key", &params, nullptr);
  loc_format(nullptr, parts[0].c_str(), &params, nullptr);
  for (int form : {-1, 0, 1, 5})
  {
    std::string r = parts[0];
    loc_apply_plural(r, params.empty() ? "n" : params[0].name, form);
  }
}
