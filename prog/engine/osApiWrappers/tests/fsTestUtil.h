// Fixtures shared by the file-system tests: an in-memory arkfs image, a
// temporary folder, and a scoped recorder of assertion reports.
#pragma once

#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_fatal.h>
#include <tempDir.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>

// Entries given as name -> bytes; names are stored sorted as the loader
// stores them. `destroyed` tells a test when the last reference went.
class MemImage : public ArkfsImage
{
public:
  MemImage(std::map<std::string, std::string> files, bool priority = true, bool *destroyed = nullptr) :
    entries(files.begin(), files.end()), priority(priority), destroyedFlag(destroyed)
  {}
  int entryCount() const override { return int(entries.size()); }
  const char *entryName(int i) const override { return entries[i].first.c_str(); }
  const void *entryData(int i) const override { return entries[i].second.data(); }
  int64_t entrySize(int i) const override { return int64_t(entries[i].second.size()); }
  int64_t timeStamp() const override { return 1700000000; }
  bool hasPriority() const override { return priority; }

private:
  void destroy() override
  {
    if (destroyedFlag)
      *destroyedFlag = true;
    delete this;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  bool priority;
  bool *destroyedFlag;
};

// A fresh temporary folder, removed afterwards; base paths are emptied
// before and after each test so tests do not see each other's table.
class FsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_base_paths_for_tests();
    startFolder = std::filesystem::current_path();
  }
  void TearDown() override
  {
    std::filesystem::current_path(startFolder);
    for (auto &[img, path] : mountedImages)
    {
      remove_arkfs(img);
      img->release();
    }
    reset_base_paths_for_tests();
  }
  std::string path(const std::string &rel) const { return root + rel; }
  void write(const std::string &rel, const std::string &bytes)
  {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  std::string read(const std::string &rel) const
  {
    std::ifstream f(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool exists(const std::string &rel) const { return std::filesystem::exists(std::filesystem::symlink_status(path(rel))); }
  // Mounts an image for the test's duration; the fixture keeps the mount path text.
  MemImage *mount(std::map<std::string, std::string> files, const char *mount_path = nullptr, bool at_front = false,
    bool priority = true)
  {
    MemImage *img = new MemImage(std::move(files), priority);
    mountPaths.push_back(mount_path ? std::make_unique<std::string>(mount_path) : nullptr);
    add_arkfs(img, at_front, mountPaths.back() ? mountPaths.back()->data() : nullptr);
    mountedImages.emplace_back(img, mountPaths.back().get());
    return img;
  }
  void unmount(MemImage *img)
  {
    auto it = std::find_if(mountedImages.begin(), mountedImages.end(), [&](auto &p) { return p.first == img; });
    remove_arkfs(img);
    img->release();
    mountedImages.erase(it);
  }

  TempDir tree{"kvfs"};
  std::string root = tree.path + "/";
  std::filesystem::path startFolder;
  std::vector<std::unique_ptr<std::string>> mountPaths;
  std::vector<std::pair<MemImage *, std::string *>> mountedImages;
};

// Records assertion reports instead of ending the test program.
class AssertRecorder
{
public:
  AssertRecorder() : saved(assert_failure_hook)
  {
    current() = this;
    assert_failure_hook = [](bool, const char *, int, const char *, const char *expr, const char *, const KorvelSafeArg *,
                            int) {
      current()->exprs.push_back(expr ? expr : "");
      return false;
    };
  }
  ~AssertRecorder() { assert_failure_hook = saved; }
  std::vector<std::string> exprs;

private:
  static AssertRecorder *&current()
  {
    static AssertRecorder *r = nullptr;
    return r;
  }
  decltype(assert_failure_hook) saved;
};
