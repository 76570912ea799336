// A tolerant CSS tokenizer of our own: comments, strings and nested blocks
// are skipped as the CSS syntax module says, without building any model of
// properties the engine does not use.
#include "ui_css.h"
#include "ui_whitespace.h"

#include <ctype.h>
#include <string.h>

namespace ui
{
namespace
{

std::string trim(const char *b, const char *e)
{
  while (b < e && is_css_space(*b))
    b++;
  while (e > b && is_css_space(e[-1]))
    e--;
  return std::string(b, e);
}

// Skips a comment or a string at p; returns p unchanged when there is neither.
const char *skip_comment_or_string(const char *p, const char *end)
{
  if (p + 1 < end && p[0] == '/' && p[1] == '*')
  {
    for (p += 2; p + 1 < end && !(p[0] == '*' && p[1] == '/'); p++)
    {
    }
    return p + 1 < end ? p + 2 : end;
  }
  if (*p == '"' || *p == '\'')
  {
    char q = *p++;
    while (p < end && *p != q && *p != '\n')
      p += (*p == '\\' && p + 1 < end) ? 2 : 1;
    return p < end ? p + 1 : end;
  }
  return p;
}

// Finds the first of `stops` at nesting depth 0, outside strings and comments.
const char *find_top_level(const char *p, const char *end, const char *stops)
{
  int depth = 0;
  while (p < end)
  {
    const char *q = skip_comment_or_string(p, end);
    if (q != p)
    {
      p = q;
      continue;
    }
    char c = *p;
    if (c == '\\' && p + 1 < end)
    {
      p += 2; // an escaped character is never a delimiter
      continue;
    }
    if (depth == 0)
      for (const char *s = stops; *s; s++)
        if (c == *s)
          return p;
    if (c == '{' || c == '(' || c == '[')
      depth++;
    else if ((c == '}' || c == ')' || c == ']') && depth > 0)
      depth--;
    p++;
  }
  return end;
}

// Brackets closed in order and strings and comments ended, as
// find_top_level reads them: a value without this would take what follows
// it when written back.
bool balanced(const char *p, const char *end)
{
  std::string open;
  while (p < end)
  {
    if (*p == '"' || *p == '\'')
    {
      char q = *p++;
      while (p < end && *p != q && *p != '\n')
        p += (*p == '\\' && p + 1 < end) ? 2 : 1;
      if (p >= end || *p != q)
        return false;
      p++;
      continue;
    }
    if (p + 1 < end && p[0] == '/' && p[1] == '*')
    {
      const char *close = static_cast<const char *>(memmem(p + 2, size_t(end - p - 2), "*/", 2));
      if (!close)
        return false;
      p = close + 2;
      continue;
    }
    char c = *p;
    if (c == '\\')
    {
      if (p + 1 >= end)
        return false;
      p += 2;
      continue;
    }
    if (c == '{' || c == '(' || c == '[')
      open += c == '{' ? '}' : c == '(' ? ')' : ']';
    else if (c == '}' || c == ')' || c == ']')
    {
      if (open.empty() || open.back() != c)
        return false;
      open.pop_back();
    }
    p++;
  }
  return open.empty();
}

std::string strip_comments(const char *b, const char *e)
{
  std::string out;
  while (b < e)
  {
    const char *q = skip_comment_or_string(b, e);
    if (q != b)
    {
      if (*b != '/')
        out.append(b, q);
      else
        out += ' ';
      b = q;
    }
    else
      out += *b++;
  }
  return out;
}
} // namespace

Declarations parse_declarations(const char *text, size_t len)
{
  Declarations out;
  const char *p = text, *end = text + len;
  while (p < end)
  {
    const char *semi = find_top_level(p, end, ";");
    const char *colon = find_top_level(p, semi, ":");
    if (colon < semi)
    {
      // The value keeps its text as written, comments included: taking them
      // out could join what they separated into one string.
      std::string name = trim(p, colon), value = trim(colon + 1, semi);
      bool ok = !name.empty() && !value.empty() && balanced(value.data(), value.data() + value.size());
      for (char &c : name)
      {
        ok = ok && (isalnum((unsigned char)c) || c == '-' || c == '_');
        c = char(tolower((unsigned char)c));
      }
      if (ok)
      {
        bool replaced = false;
        for (auto &d : out)
          if (d.first == name)
            d.second = value, replaced = true;
        if (!replaced)
          out.emplace_back(std::move(name), std::move(value));
      }
    }
    p = semi < end ? semi + 1 : end;
  }
  return out;
}

std::string serialize_declarations(const Declarations &d)
{
  std::string out;
  for (const auto &[name, value] : d)
  {
    if (!out.empty())
      out += ' ';
    out += name + ": " + value + ";";
  }
  return out;
}

std::vector<BehaviorRule> parse_behavior_rules(const char *text, size_t len)
{
  std::vector<BehaviorRule> rules;
  const char *p = text, *end = text + len;
  while (p < end)
  {
    const char *open = find_top_level(p, end, "{;");
    std::string prelude = trim(p, open);
    if (open >= end)
      break;
    if (*open == ';')
    {
      p = open + 1; // an at-rule without a block
      continue;
    }
    const char *close = find_top_level(open + 1, end, "}");
    std::string sel = strip_comments(prelude.data(), prelude.data() + prelude.size());
    sel = trim(sel.data(), sel.data() + sel.size());
    p = close < end ? close + 1 : end;
    if (sel.empty() || sel[0] == '@')
      continue;
    Declarations d = parse_declarations(open + 1, size_t(close - open - 1));
    for (const auto &[name, value] : d)
      if (name == "behavior")
      {
        BehaviorRule r;
        if (!r.selector.parse(sel))
          break;
        size_t pos = 0;
        while ((pos = value.find_first_not_of(" \t\n\r\f", pos)) != std::string::npos)
        {
          size_t e = value.find_first_of(" \t\n\r\f", pos);
          r.names.push_back(value.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
          pos = e == std::string::npos ? value.size() : e;
        }
        rules.push_back(std::move(r));
      }
  }
  return rules;
}
} // namespace ui
