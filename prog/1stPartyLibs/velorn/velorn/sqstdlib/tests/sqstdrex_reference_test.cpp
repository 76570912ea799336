// Differential test against Python's re: rex_reference.py holds the table
// of patterns and subjects and prints re's results; every case runs here
// through the engine and every capture must agree.
#include <sqstdrex.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <sstream>
#include <string>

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

TEST(RexReference, AgreesWithPythonReOnEveryCapture)
{
  std::string command = std::string(KV_PYTHON3) + " " + KV_REX_REFERENCE;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), pipe))
    output.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << command;

  std::istringstream lines(output);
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
