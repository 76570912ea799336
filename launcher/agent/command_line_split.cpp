/*
 * Walks the text once, gathering characters in `arg` and pushing it at each unquoted blank or tab;
 * `backslashes` counts the run just before the current character, and `quotes` decides whether
 * blanks separate.
 */
#include "command_line_split.h"

std::vector<std::string> split_command_line(const std::string &params)
{
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;
  size_t backslashes = 0;
  int quotes = 0; // 0 outside a quoted part, 1 inside
  const size_t n = params.size();
  for (size_t i = 0; i < n;)
  {
    const char c = params[i];
    if ((c == ' ' || c == '\t') && quotes == 0)
    {
      if (inArg)
        args.push_back(arg);
      arg.clear();
      inArg = false;
      backslashes = 0;
      i++;
      continue;
    }
    // Set for a quote too, so "" pushes an empty argument.
    inArg = true;
    if (c == '\\')
    {
      arg += c;
      backslashes++;
      i++;
      continue;
    }
    if (c != '"')
    {
      arg += c;
      backslashes = 0;
      i++;
      continue;
    }
    // Half the backslashes stay; an odd one makes the quote literal.
    arg.erase(arg.size() - backslashes / 2 - (backslashes & 1));
    // With three backslashes before the quote, the erase drops 1 + 1 of them and leaves one before
    // the literal quote.
    if (backslashes & 1)
      arg += '"';
    else
      quotes++;
    backslashes = 0;
    for (i++; i < n && params[i] == '"'; i++)
      if (++quotes == 3)
      {
        arg += '"';
        quotes = 0;
      }
    if (quotes == 2)
      quotes = 0;
  }
  if (inArg)
    args.push_back(arg);
  return args;
}
