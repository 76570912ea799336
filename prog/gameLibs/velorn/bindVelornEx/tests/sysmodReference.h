// The output of a reference program (Python, coreutils, OpenSSL ...) that a
// test compares against, and the hexadecimal fields its lines carry.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <stdio.h>
#include <string>
#include <vector>

// Everything the command printed; a test failure when it does not run or
// exits with another status than 0.
inline std::string run_reference(const std::string &command)
{
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (!pipe)
    return std::string();
  std::string output;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), pipe))
    output.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// "-" stands for the empty text.
inline std::string unhex(const std::string &hex)
{
  std::string out;
  if (hex == "-")
    return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::vector<std::string> split_fields(const std::string &line)
{
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;)
    fields.push_back(f);
  return fields;
}

inline std::vector<std::string> split_lines(const std::string &text)
{
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}
