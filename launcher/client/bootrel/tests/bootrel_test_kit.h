// What the self-updater's tests share: launcher folders written from a
// table of files, update archives made by the zip program and signed as the
// maker signs them, in-process settings for the jobs, and the programs
// placed in a launcher folder for the tests that run them.
#pragma once

#include "bootrel_settings.h"

#include <signed_zip.h>
#include <tempDir.h>
#include <treeSnapshot.h>

#include <filesystem>
#include <map>
#include <vector>
#include <zip.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

struct FileSpec
{
  std::string content;
  unsigned mode = 0644;
};
typedef std::map<std::string, FileSpec> TreeSpec;

inline void write_tree(const std::string &root, const TreeSpec &tree)
{
  for (const auto &[path, spec] : tree)
  {
    const std::filesystem::path full = root + "/" + path;
    std::error_code ignored;
    std::filesystem::create_directories(full.parent_path(), ignored);
    write_bytes(full.string(), spec.content);
    chmod(full.c_str(), spec.mode);
  }
}

// The snapshot a deployment is compared by: the launcher folder without
// the self-updater's working folder, logs and markers.
// The programs of a folder that runs them are left out too: the tests put
// them there, no update changes them.
inline TreeSnapshot installed_tree(const std::string &root)
{
  return snapshot_tree(root, {"update", ".bootrel_logs", ".obsolete", "launcher_runs.txt", "updater.pid",
                               "updater.exit", "bootrel.failed", "launcher_restart.rq", "ignoreLauncherUpdate",
                               "brannoc_downloader", "launcher", "ovpmaster.blk", "ca-bundle.crt"});
}

// The tree's files zipped (modes kept, no folder entries) into
// `dir`/`name`; signed with the development key unless `sign` is false.
// Empty on failure.
inline std::string make_update_archive(const std::string &dir, const std::string &name, const TreeSpec &files,
  bool sign = true)
{
  const std::string stage = dir + "/" + name + ".stage", archive = dir + "/" + name;
  write_tree(stage, files);
  remove(archive.c_str());
  const std::string command = "cd '" + stage + "' && zip -q -r -D -X '" + archive + "' .";
  if (system(command.c_str()) != 0 || (sign && !sign_zip(archive)))
    return std::string();
  std::error_code ignored;
  std::filesystem::remove_all(stage, ignored);
  return archive;
}

// The settings of a job that runs in the test's process on `folder` (the
// configuration reader as the program sets it up): no
// fresh instance can be started (the program path does not exist), so the
// job does the post-install work itself.
struct JobSettings
{
  bootrel::BootrelBuild build;
  bootrel::Settings settings;

  explicit JobSettings(const std::string &folder)
  {
    bootrel::set_config_reader_lenient();
    build.launcherQuitLimitMs = 2000;
    build.deployLockWaitMs = 100;
    settings.build = &build;
    settings.launcherFolder = OvPath(folder);
    settings.ownExe = OvPath(folder + "/no such program/brannoc_downloader");
    settings.packagePath = OvPath(folder + "/package.blk");
    settings.launcherExe = "launcher";
    settings.appId = "launcherZip";
    settings.localVersion = "1.0";
  }
};

inline bool copy_program(const std::string &from, const std::string &to)
{
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error && chmod(to.c_str(), 0755) == 0;
}

// An archive entry as libzip writes it, for names and kinds the zip program
// would not store: a Unix mode (with its file type bits) or none.
struct RawEntry
{
  std::string name, content;
  unsigned unixMode = 0; // 0: no Unix attributes
};

inline bool write_raw_zip(const std::string &path, const std::vector<RawEntry> &entries)
{
  remove(path.c_str());
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z)
    return false;
  bool ok = true;
  for (const RawEntry &e : entries)
  {
    zip_source_t *src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = src ? zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW) : -1;
    if (index < 0)
    {
      zip_source_free(src);
      ok = false;
      continue;
    }
    if (e.unixMode)
      zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(e.unixMode) << 16);
  }
  return zip_close(z) == 0 && ok;
}
