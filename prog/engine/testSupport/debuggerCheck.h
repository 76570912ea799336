// Opening a written dump in the debugger, for the tests of the crash path.
#pragma once

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>

inline bool lldb_installed() { return system("command -v lldb > /dev/null 2>&1") == 0; }

// The debugger's output for the commands run on the dump; a failure to run
// fails the calling test.
inline std::string run_lldb(const std::string &dump, const std::string &commands)
{
  const std::string out = dump + ".txt";
  std::string cmd = "lldb --batch -c " + dump + " " + commands + " > " + out + " 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
