// Runs one of the Python reference scripts beside the fixtures (the system
// interpreter, which has html5lib, bs4 and soupsieve) and returns what it
// printed.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

inline bool python_peer_available()
{
  return system("/usr/bin/python3 -c 'import html5lib, bs4, soupsieve' 2>/dev/null") == 0;
}

inline std::string run_python_peer(const std::string &script, const std::string &args)
{
  std::string cmd = "/usr/bin/python3 " KV_TEST_DATA_DIR "/" + script + " " + args;
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  return out;
}

inline std::string read_fixture(const std::string &name)
{
  std::string out;
  if (FILE *f = fopen((std::string(KV_TEST_DATA_DIR "/") + name).c_str(), "rb"))
  {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    fclose(f);
  }
  return out;
}
