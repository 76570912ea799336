// White space as CSS and selectors know it: space, tab, line feed, carriage
// return and form feed.
#pragma once

namespace ui
{
inline bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
} // namespace ui
