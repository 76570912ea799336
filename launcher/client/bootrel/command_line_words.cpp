/*
 * Splits the text in one pass with two flags, one for an open word and one for open quotes.
 */
#include "command_line_words.h"

namespace bootrel
{
std::vector<std::string> split_command_line(const std::string &text)
{
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size();)
  {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !quoted)
    {
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
      i++;
      continue;
    }
    // Set for a quote too, so that "" yields an empty word.
    inWord = true;
    if (c == '\\')
    {
      size_t slashes = 0;
      while (i < text.size() && text[i] == '\\')
        slashes++, i++;
      // Three backslashes and a quote give one backslash (3 / 2) and a literal quote; after two,
      // the quote is left for the next turn.
      if (i < text.size() && text[i] == '"')
      {
        word.append(slashes / 2, '\\');
        if (slashes % 2)
        {
          word += '"';
          i++;
        }
      }
      else
        word.append(slashes, '\\');
      continue;
    }
    if (c == '"')
    {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"')
      {
        word += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      i++;
      continue;
    }
    word += c;
    i++;
  }
  // A quote left open is no error: the word ends with the text.
  if (inWord)
    words.push_back(word);
  return words;
}
} // namespace bootrel
