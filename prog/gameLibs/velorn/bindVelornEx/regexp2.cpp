#include "regexp2.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

namespace bindvelorn
{
namespace
{
constexpr uint32_t COMPILE_OPTIONS = PCRE2_UTF;
// The JIT's default stack (32 KiB) fails ordinary patterns over long
// subjects; a larger one per thread keeps them matching while the match
// limit still stops runaway backtracking.
constexpr size_t JIT_STACK_MIN = 32 * 1024;
constexpr size_t JIT_STACK_MAX = 1024 * 1024;

pcre2_code *compile_form(const std::string &source, uint32_t extra_options = 0)
{
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
    COMPILE_OPTIONS | extra_options, &error, &offset, nullptr);
  if (code)
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // the interpreter runs when this fails
  return code;
}

struct JitStack
{
  pcre2_jit_stack *stack = pcre2_jit_stack_create(JIT_STACK_MIN, JIT_STACK_MAX, nullptr);
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  JitStack()
  {
    if (stack && context)
      pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~JitStack()
  {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
};

pcre2_match_context *thread_match_context()
{
  thread_local JitStack jit;
  return jit.context;
}

size_t utf8_sequence_length(unsigned char lead)
{
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}
} // namespace

RegExp::RegExp(const std::string &pattern) : text(pattern) { compile(); }

RegExp::RegExp(const RegExp &other) : buf(other.buf), text(other.text)
{
  if (other.compiled())
    compile();
}

RegExp::~RegExp()
{
  pcre2_match_data_free(matchData);
  pcre2_code_free(whole);
  pcre2_code_free(search);
}

void RegExp::compile()
{
  search = compile_form(text);
  if (!search)
    return;
  whole = compile_form("(?:" + text + ")\\z");
  // A pattern that the group cannot close (a trailing comment of extended
  // mode, a lone backslash at the end) is anchored at both ends by option.
  if (!whole)
    whole = compile_form(text, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  matchData = pcre2_match_data_create_from_pattern(search, nullptr);
  if (!whole || !matchData)
  {
    pcre2_match_data_free(matchData);
    pcre2_code_free(whole);
    pcre2_code_free(search);
    search = whole = nullptr;
    matchData = nullptr;
  }
}

int RegExp::tryMatch(const char *subject, size_t length, size_t offset, bool anchored_nonempty, bool checked) const
{
  uint32_t options = anchored_nonempty ? PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART : 0;
  // The library checks the whole subject's UTF-8 on every call unless told
  // it was checked: once per subject keeps a global replace linear.
  if (checked)
    options |= PCRE2_NO_UTF_CHECK;
  int rc = pcre2_match(search, reinterpret_cast<PCRE2_SPTR>(subject), length, offset, options, matchData,
    thread_match_context());
  // Errors (a match limit hit, a subject that is not UTF-8) count as no match.
  return rc > 0 ? rc : 0;
}

bool RegExp::match(const char *subject, size_t length) const
{
  return search && tryMatch(subject, length, 0, false, false) > 0;
}

bool RegExp::fullMatch(const char *subject, size_t length) const
{
  return whole && pcre2_match(whole, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, PCRE2_ANCHORED, matchData,
                    thread_match_context()) > 0;
}

void RegExp::appendRewrite(std::string &out, const char *rewrite, size_t rewrite_length, const char *subject,
  int groups) const
{
  const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(matchData);
  for (size_t i = 0; i < rewrite_length; i++)
  {
    char c = rewrite[i];
    if (c != '\\' || i + 1 == rewrite_length)
    {
      out.push_back(c);
      continue;
    }
    char next = rewrite[i + 1];
    if (next >= '0' && next <= '9')
    {
      int n = next - '0';
      if (n < groups && ov[2 * n] != PCRE2_UNSET)
        out.append(subject + ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
      i++;
    }
    else if (next == '\\')
    {
      out.push_back('\\');
      i++;
    }
    else
      out.push_back(c);
  }
}

const std::string &RegExp::replace(const char *rewrite, size_t rewrite_length, const char *subject, size_t length)
{
  buf.assign(subject, length);
  if (!search)
    return buf;
  std::string out;
  size_t start = 0;
  bool lastEmpty = false;
  int count = 0;
  const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(matchData);
  for (bool checked = false; start <= length; checked = true)
  {
    int groups = tryMatch(subject, length, start, lastEmpty, checked);
    if (!groups)
    {
      if (!lastEmpty)
        break;
      size_t step = start < length ? utf8_sequence_length((unsigned char)subject[start]) : 1;
      if (start < length)
        out.append(subject + start, std::min(step, length - start));
      start += step;
      lastEmpty = false;
      continue;
    }
    size_t matchStart = ov[0], matchEnd = ov[1];
    // \K can set the start after the end; such a match rewrites in place.
    if (matchStart < start || matchEnd < matchStart)
      matchStart = matchEnd = std::max(start, matchEnd);
    out.append(subject + start, matchStart - start);
    appendRewrite(out, rewrite, rewrite_length, subject, groups);
    start = matchEnd;
    count++;
    lastEmpty = matchStart == matchEnd;
  }
  if (!count)
    return buf;
  if (start < length)
    out.append(subject + start, length - start);
  buf.swap(out);
  return buf;
}

void RegExp::multiExtract(const char *templ, size_t templ_length, const char *subject, size_t length,
  std::vector<std::string> &out)
{
  if (!search)
    return;
  const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(matchData);
  size_t offset = 0;
  bool lastEmpty = false;
  for (bool checked = false; offset <= length; checked = true)
  {
    int groups = tryMatch(subject, length, offset, lastEmpty, checked);
    if (!groups)
      return;
    buf.clear();
    appendRewrite(buf, templ, templ_length, subject, groups);
    out.push_back(buf);
    size_t end = std::max<size_t>(ov[1], offset);
    if (lastEmpty && end == offset)
      return;
    // An empty match found after the offset is still empty: the next one
    // must not be the same empty match again.
    lastEmpty = ov[1] <= ov[0];
    offset = end;
  }
}
} // namespace bindvelorn
