// Every NAME.nut in the test data runs in a VM with the korvel.* modules;
// its output must equal NAME.out.
#include "korvelScriptVm.h"

#include <wholeFile.h>

#include <osApiWrappers/kvl_basePath.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace
{
std::vector<std::string> scripts()
{
  std::vector<std::string> names;
  if (DIR *d = opendir(KV_TEST_DATA_DIR))
  {
    while (dirent *e = readdir(d))
      if (std::string n = e->d_name; n.size() > 4 && n.substr(n.size() - 4) == ".nut")
        names.push_back(n.substr(0, n.size() - 4));
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The scripts name their fixtures relative to their own folder.
struct InDataFolder
{
  InDataFolder()
  {
    getcwd(saved, sizeof(saved));
    EXPECT_EQ(chdir(KV_TEST_DATA_DIR), 0);
  }
  ~InDataFolder() { (void)!chdir(saved); }
  char saved[4096];
};
} // namespace

TEST(KorvelScripts, EveryScriptPrintsItsExpectedOutput)
{
  const std::vector<std::string> names = scripts();
  ASSERT_FALSE(names.empty());
  InDataFolder here;
  add_base_path(""); // relative names as they are
  setenv("LANG", "en_US.UTF-8", 1);
  for (const std::string &name : names)
  {
    SCOPED_TRACE(name);
    KorvelScriptVm vm;
    EXPECT_EQ(vm.runFile(name + ".nut"), read_file(name + ".out"));
  }
}
