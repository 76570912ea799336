// The text formatting behind korvel.localize's loc and getLocTextForLang:
// "{name}" patterns replaced by the parameters' texts, plural pieces
// "{name=form0/form1/...}" by the form the language's rule picks for the
// parameter's count, and a missing text shown as its key with its
// parameters ("k: a=1, b=2").
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

struct LocFormatParam
{
  std::string name;
  std::string text;
  bool hasCount = false;
  int count = 0;
};

// Formats without parameters when `params` is null; `plural_lang` null
// takes the selected language's plural rule.
std::string loc_format(const char *text, const char *key, const std::vector<LocFormatParam> *params,
  const char *plural_lang);
// One plural substitution of the parameter `name` with form index `form`
// (-1: the last form) in `r`.
void loc_apply_plural(std::string &r, const std::string &name, int form);
