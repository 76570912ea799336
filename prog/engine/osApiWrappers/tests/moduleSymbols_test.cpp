#include <osApiWrappers/kvl_callStack.h>

#include <gtest/gtest.h>
#include <string>

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

TEST(ModuleSymbols, FindsProgramAndLibrariesByPathOrName)
{
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  void *base = nullptr;
  size_t size = 0;
  ASSERT_TRUE(find_loaded_module(exe, &base, &size));
  // Our own code lies inside the image found.
  uintptr_t self = uintptr_t(&find_loaded_module);
  EXPECT_GE(self, uintptr_t(base));
  EXPECT_LT(self, uintptr_t(base) + size);

  Dl_info info;
  ASSERT_TRUE(dladdr((void *)&strlen, &info));
  void *libcBase = nullptr;
  const char *libName = strrchr(info.dli_fname, '/') ? strrchr(info.dli_fname, '/') + 1 : info.dli_fname;
  ASSERT_TRUE(find_loaded_module((std::string("/no/such/folder/") + libName).c_str(), &libcBase, &size));
  EXPECT_GE(uintptr_t((void *)&strlen), uintptr_t(libcBase));
  EXPECT_FALSE(find_loaded_module("/nowhere/not_loaded.so", &base, &size));
  EXPECT_FALSE(find_loaded_module("", &base, &size));
}

TEST(ModuleSymbols, RegisteringAddsEachFolderOnce)
{
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  ASSERT_TRUE(register_module_symbols(exe, nullptr, 0));
  ASSERT_TRUE(register_module_symbols(exe, nullptr, 0));
  std::string path = get_symbol_search_path();
  std::string folder = std::string(exe, strrchr(exe, '/') + 1) + ";";
  EXPECT_EQ(path.rfind(".;", 0), 0u);
  EXPECT_NE(path.find(folder), std::string::npos);
  EXPECT_EQ(path.find(folder), path.rfind(folder));
  EXPECT_FALSE(register_module_symbols("/nowhere/not_loaded.so", nullptr, 0));
}
