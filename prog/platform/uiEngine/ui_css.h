// The two places the engine reads CSS: inline styles (a declaration list in
// an element's "style" attribute, read and written without any cascade) and
// style sheets, of which only the rules that set "behavior" matter.
#pragma once

#include "ui_selector.h"

#include <string>
#include <utility>
#include <vector>

namespace ui
{
using Declarations = std::vector<std::pair<std::string, std::string>>;

// "name: value; ..." in order; property names lower-cased, values trimmed,
// a later declaration of a name replacing the earlier one. Malformed
// declarations are skipped.
Declarations parse_declarations(const char *text, size_t len);
std::string serialize_declarations(const Declarations &d);

struct BehaviorRule
{
  Selector selector;
  std::vector<std::string> names; // the behaviours, in the order written
};

// The rules of a sheet that name behaviours, in sheet order; rules whose
// selector is invalid are dropped, at-rules are skipped whole.
std::vector<BehaviorRule> parse_behavior_rules(const char *text, size_t len);
} // namespace ui
