// Differential tests against Python's re and libpcre: rex_reference.py
// holds the table of patterns and subjects and prints re's results; every
// case runs here through the engine and every capture must agree. libpcre
// runs in this process on the cases whose syntax it shares.
#include <sqstdrex.h>

#include <gtest/gtest.h>
#include <pcre.h>

#include <stdio.h>
#include <sstream>
#include <string.h>
#include <string>
#include <vector>

#ifndef KV_PYTHON3
#error KV_PYTHON3 names the Python interpreter, KV_REX_REFERENCE the table
#endif

namespace
{
std::string unhex(const std::string &hex)
{
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string engine_search(SQRegexp *exp, const std::string &subject, size_t start)
{
  if (!sqstd_rex_search(exp, subject.data() + start, subject.data() + subject.size(), nullptr, nullptr))
    return sqstd_rex_aborted(exp) ? "aborted" : "none";
  std::string out;
  for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(exp); i++)
  {
    SQRexMatch m;
    sqstd_rex_getsubexp(exp, i, &m);
    SQInteger b = m.begin - subject.data();
    if (i)
      out += ' ';
    if (m.begin)
      out.append(std::to_string(b)).append(":").append(std::to_string(b + m.len));
    else
      out += '-';
  }
  return out;
}

// The reference script's output for the arguments; empty with a test
// failure when it does not run.
std::string run_reference(const std::string &arguments)
{
  std::string command = std::string(KV_PYTHON3) + " " + KV_REX_REFERENCE + arguments;
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe)
    return std::string();
  std::string output;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), pipe))
    output.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// The engine's own shorthand classes (letters, lower and upper case, hex
// digits, punctuation, control characters, and their negations) mean other
// things or nothing to libpcre.
bool shares_pcre_syntax(const std::string &pattern)
{
  for (size_t i = 0; i + 1 < pattern.size(); i++)
    if (pattern[i] == '\\')
    {
      if (strchr("alupxcALUPXC", pattern[++i]))
        return false;
    }
  return true;
}

// libpcre's result in the engine's notation: '$' only at the end and '.'
// any byte, as in the engine; a search from `start` sees the subject
// begin there, as the engine's search from a pointer does.
std::string pcre_search(pcre *re, const std::string &subject, size_t start)
{
  int groups = 0;
  pcre_fullinfo(re, nullptr, PCRE_INFO_CAPTURECOUNT, &groups);
  std::vector<int> ov(size_t(groups + 1) * 3);
  int rc = pcre_exec(re, nullptr, subject.data() + start, int(subject.size() - start), 0, 0, ov.data(), int(ov.size()));
  if (rc == PCRE_ERROR_NOMATCH)
    return "none";
  if (rc < 0)
    return "pcre error " + std::to_string(rc);
  std::string out;
  for (int i = 0; i <= groups; i++)
  {
    if (i)
      out += ' ';
    const int *span = &ov[size_t(i) * 2];
    if (i < rc && span[0] >= 0)
      out.append(std::to_string(span[0] + start)).append(":").append(std::to_string(span[1] + start));
    else
      out += '-';
  }
  return out;
}

pcre *pcre_compile_checked(const std::string &pattern, int options)
{
  const char *error = nullptr;
  int offset = 0;
  pcre *re = pcre_compile(pattern.c_str(), options | PCRE_DOLLAR_ENDONLY | PCRE_DOTALL, &error, &offset, nullptr);
  EXPECT_NE(re, nullptr) << pattern << ": " << (error ? error : "") << " at " << offset;
  return re;
}

TEST(RexReference, AgreesWithLibpcreOnEveryCapture)
{
  std::istringstream lines(run_reference(" --cases"));
  std::string line;
  int cases = 0;
  while (std::getline(lines, line))
  {
    std::istringstream fields(line);
    std::string pattern_hex, subject_hex;
    std::getline(fields, pattern_hex, '\t');
    std::getline(fields, subject_hex);
    std::string pattern = unhex(pattern_hex), subject = unhex(subject_hex);
    if (!shares_pcre_syntax(pattern))
      continue;
    const SQChar *error = nullptr;
    SQRegexp *exp = sqstd_rex_compile(nullptr, pattern.c_str(), &error);
    ASSERT_NE(exp, nullptr) << pattern << ": " << error;
    pcre *search = pcre_compile_checked(pattern, 0);
    pcre *whole = pcre_compile_checked("(?:" + pattern + ")\\z", PCRE_ANCHORED);
    ASSERT_TRUE(search && whole);
    for (size_t start = 0; start <= 1 && start <= subject.size(); start++)
    {
      SCOPED_TRACE(pattern + " on '" + subject + "' from " + std::to_string(start));
      EXPECT_EQ(engine_search(exp, subject, start), pcre_search(search, subject, start));
      cases++;
    }
    SCOPED_TRACE(pattern + " on '" + subject + "' as a whole");
    int ov[3];
    bool pcre_whole = pcre_exec(whole, nullptr, subject.data(), int(subject.size()), 0, 0, ov, 3) >= 0;
    EXPECT_EQ(sqstd_rex_match(exp, subject.c_str()) != SQFalse, pcre_whole);
    pcre_free(search);
    pcre_free(whole);
    sqstd_rex_free(exp);
  }
  EXPECT_GT(cases, 120);
}

TEST(RexReference, AgreesWithPythonReOnEveryCapture)
{
  std::istringstream lines(run_reference(""));
  std::string line;
  int cases = 0;
  while (std::getline(lines, line))
  {
    std::istringstream fields(line);
    std::string pattern_hex, subject_hex, start, whole, found;
    std::getline(fields, pattern_hex, '\t');
    std::getline(fields, subject_hex, '\t');
    std::getline(fields, start, '\t');
    std::getline(fields, whole, '\t');
    std::getline(fields, found);
    std::string pattern = unhex(pattern_hex), subject = unhex(subject_hex);
    const SQChar *error = nullptr;
    SQRegexp *exp = sqstd_rex_compile(nullptr, pattern.c_str(), &error);
    ASSERT_NE(exp, nullptr) << pattern << ": " << error;
    SCOPED_TRACE(pattern + " on '" + subject + "' from " + start);
    EXPECT_EQ(engine_search(exp, subject, std::stoul(start)), found);
    EXPECT_EQ(sqstd_rex_match(exp, subject.c_str()) ? "match" : "nomatch", whole);
    sqstd_rex_free(exp);
    cases++;
  }
  EXPECT_GT(cases, 150);
}
} // namespace
