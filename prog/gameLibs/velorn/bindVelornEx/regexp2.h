// bindvelorn::RegExp: one compiled PCRE2 pattern in UTF mode, twice — as
// written for searching, and as "(?:pattern)\z" anchored at the start for
// whole-text matching (anchored at both ends by option when the group
// cannot close around the pattern) — with the result buffer of its replace
// and extract steps. A pattern that does not compile leaves both forms null: the object
// then matches nothing. Match attempts run under PCRE2's default match and
// depth limits, so a catastrophic pattern fails the attempt (no match)
// instead of hanging; the JIT is used when it compiles the pattern.
//
// Rewrite strings: "\0" to "\9" stand for the whole match and groups 1 to
// 9, "\\" for one backslash; a group the pattern lacks or the match left
// unset rewrites as empty, and a backslash before anything else (or at the
// end) stays as it is.
#pragma once

#include <sqmodules.h>

#include <stddef.h>
#include <string>
#include <vector>

typedef struct pcre2_real_code_8 pcre2_code_8;
typedef struct pcre2_real_match_data_8 pcre2_match_data_8;

namespace bindvelorn
{
class RegExp
{
public:
  // No pattern: matches nothing (the state of an instance made without one).
  RegExp() = default;
  explicit RegExp(const std::string &pattern);
  RegExp(const RegExp &other);
  RegExp &operator=(const RegExp &) = delete;
  ~RegExp();

  bool compiled() const { return search != nullptr; }
  const std::string &pattern() const { return text; }

  // Anywhere in the subject.
  bool match(const char *subject, size_t length) const;
  // The whole subject.
  bool fullMatch(const char *subject, size_t length) const;
  // Every non-overlapping match, left to right, replaced by the rewrite;
  // after an empty match a non-empty one at the same place is tried first,
  // else one code point is copied. The result is in `buf`; a subject
  // without a match comes back unchanged.
  const std::string &replace(const char *rewrite, size_t rewrite_length, const char *subject, size_t length);
  // The rewrite of `templ` for each successive match (every group of the
  // pattern available); after an empty match only a non-empty match
  // exactly at its end continues.
  void multiExtract(const char *templ, size_t templ_length, const char *subject, size_t length,
    std::vector<std::string> &out);

  std::string buf;

private:
  void compile();
  // One attempt from `offset` (a code-point boundary): the number of groups
  // set plus one, or 0. `checked`: an earlier attempt on this subject found
  // it valid UTF-8.
  int tryMatch(const char *subject, size_t length, size_t offset, bool anchored_nonempty, bool checked) const;
  void appendRewrite(std::string &out, const char *rewrite, size_t rewrite_length, const char *subject,
    int groups) const;

  std::string text;
  pcre2_code_8 *search = nullptr;
  pcre2_code_8 *whole = nullptr;
  pcre2_match_data_8 *matchData = nullptr;
};

// Binds the class "regexp2" on the manager's VM and registers the class
// object as the native module "regexp2".
void register_reg_exp(SqModules *module_mgr);
} // namespace bindvelorn
