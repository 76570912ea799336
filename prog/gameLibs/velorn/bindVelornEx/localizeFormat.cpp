/*
 * Formats localized texts by string substitution. With a text, loc_format fills in the "{name}"
 * patterns of every parameter first and then resolves plural pieces; without one it lists the key
 * with the parameters sorted by name. Both substitutions go through one helper that rebuilds the
 * string.
 */
#include "localizeFormat.h"

#include <util/kvl_localization.h>

#include <algorithm>

namespace
{
// One pass over the text, so that a text with many occurrences stays linear.
void replace_all(std::string &r, const std::string &what, const std::string &with)
{
  if (what.empty())
    return;
  size_t at = r.find(what);
  if (at == std::string::npos)
    return;
  std::string out;
  out.reserve(r.size());
  size_t from = 0;
  for (; at != std::string::npos; at = r.find(what, from))
  {
    // Inserted text is not searched again, so a replacement that contains the pattern cannot loop.
    out.append(r, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(r, from, std::string::npos);
  r.swap(out);
}
} // namespace

void loc_apply_plural(std::string &r, const std::string &name, int form)
{
  const std::string pattern = "{" + name + "=";
  for (size_t pos = 0;;)
  {
    const size_t start = r.find(pattern, pos);
    if (start == std::string::npos)
      return;
    const size_t close = r.find('}', start + pattern.size());
    if (close == std::string::npos)
      return;
    const std::string piece = r.substr(start, close + 1 - start);
    size_t from = pattern.size();
    const size_t to = piece.size() - 1;
    // Form 1 of "{n=a/b/c}" moves past one slash and picks "b"; a form past the end, or -1, runs
    // out of slashes and stops at the last, "c".
    for (int skip = form; skip != 0; skip--)
    {
      const size_t slash = piece.find('/', from);
      if (slash == std::string::npos || slash >= to)
        break;
      from = slash + 1;
    }
    const size_t slash = piece.find('/', from);
    const std::string chosen = piece.substr(from, (slash == std::string::npos || slash >= to ? to : slash) - from);
    // The form is shorter than the piece, so every replacement shrinks the
    // text and the search ends.
    replace_all(r, piece, chosen);
    pos = start;
  }
}

std::string loc_format(const char *text, const char *key, const std::vector<LocFormatParam> *params,
  const char *plural_lang)
{
  if (!params)
    return text ? text : key;
  if (!text)
  {
    std::string r = key;
    if (r.empty())
      return r;
    std::vector<const LocFormatParam *> sorted;
    for (const LocFormatParam &p : *params)
      sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->name < b->name; });
    for (size_t i = 0; i < sorted.size(); i++)
      r += (i ? ", " : ": ") + sorted[i]->name + "=" + sorted[i]->text;
    return r;
  }
  std::string r = text;
  // Runs before the plural pass because a piece ends at its first closing brace: in "{n=one/{n}
  // files}" the inner pattern must already be replaced.
  for (const LocFormatParam &p : *params)
    replace_all(r, "{" + p.name + "}", p.text);
  for (const LocFormatParam &p : *params)
    if (p.hasCount)
      loc_apply_plural(r, p.name, plural_lang ? loc_plural_form_for_lang(plural_lang, p.count) : loc_plural_form(p.count));
  return r;
}
