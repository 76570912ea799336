// Entry points of the self-updater's fuzz targets (../fuzz) and of the test
// that replays their saved corpora. Each works in a sandbox folder of its
// own beside an "outside" folder, and traps when a property fails: above
// all, that nothing outside the launcher folder is ever written, removed or
// reached through a link.
#pragma once

#include "bootrel_settings.h"
#include "desktop_entry.h"
#include "obsolete_files.h"
#include "update_archive.h"

#include <deployJournal.h>
#include <relativePath.h>
#include <tempDir.h>
#include <treeSnapshot.h>

#include <ov_file.h>
#include <ov_log.h>
#include <util/kvl_log.h>

#include <filesystem>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#define BOOTREL_FUZZ_CHECK(cond) \
  do                             \
  {                              \
    if (!(cond))                 \
      __builtin_trap();          \
  } while (0)

// One sandbox per process: "<root>/launcher" with a few installed files and
// a link that leads to "<root>/outside", which holds a file of its own.
struct FuzzSandbox
{
  TempDir made{"bootrel_fuzz"};
  std::string root = made.path, launcher = root + "/launcher", outside = root + "/outside";
  TreeSnapshot outsideBefore;

  FuzzSandbox()
  {
    bootrel::set_config_reader_lenient();
    reset();
  }
  void reset()
  {
    std::error_code ignored;
    std::filesystem::remove_all(launcher, ignored);
    std::filesystem::remove_all(outside, ignored);
    std::filesystem::create_directories(launcher + "/update/latest");
    std::filesystem::create_directories(launcher + "/sub");
    std::filesystem::create_directories(outside);
    write(outside + "/victim.txt", "outside");
    write(launcher + "/launcher", "installed launcher");
    write(launcher + "/sub/data.txt", "installed data");
    symlink(outside.c_str(), (launcher + "/out").c_str());
    outsideBefore = snapshot_tree(outside);
  }
  static void write(const std::string &path, const std::string &bytes)
  {
    if (FILE *f = fopen(path.c_str(), "wb"))
    {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
  void checkOutsideUntouched() const { BOOTREL_FUZZ_CHECK(snapshot_tree(outside) == outsideBefore); }
};

// For the fuzzer programs: their inputs would flood the output with log lines.
inline void fuzz_quiet_logs()
{
  ov_log_set_sink(nullptr);
  start_classic_debug_system(nullptr);
}

inline FuzzSandbox &fuzz_sandbox()
{
  static FuzzSandbox sandbox;
  return sandbox;
}

// Zip bytes through the unpack: what it extracts lands in the unpack
// folder under plain names; the installed files and the outside stay.
inline void fuzz_unpack_archive(const uint8_t *data, size_t size)
{
  FuzzSandbox &s = fuzz_sandbox();
  s.reset();
  const TreeSnapshot installedBefore = snapshot_tree(s.launcher, {"update"});
  const std::string archive = s.root + "/archive.zip";
  FuzzSandbox::write(archive, std::string(reinterpret_cast<const char *>(data), size));
  bootrel::UpdateArchive unpacked;
  const bootrel::UnpackLimits limits = {1000, 64 << 20};
  if (bootrel::unpack_update_archive(OvPath(archive), OvPath(s.launcher), OvPath(s.launcher + "/update/latest"), unpacked,
        limits))
    for (const bootrel::UnpackedFile &f : unpacked.files)
    {
      std::string clean;
      BOOTREL_FUZZ_CHECK(clean_relative_path(f.name, clean) == RelativePathError::None && clean == f.name);
      BOOTREL_FUZZ_CHECK((f.mode & ~0777u) == 0);
    }
  for (const auto &[path, entry] : snapshot_tree(s.launcher + "/update/latest"))
    BOOTREL_FUZZ_CHECK(entry.type != 'l');
  BOOTREL_FUZZ_CHECK(snapshot_tree(s.launcher, {"update"}) == installedBefore);
  s.checkOutsideUntouched();
}

// The journal reader: what it accepts writes back the same; what it takes
// of a journal, whole or salvaged from a broken one, names only plain
// paths, and a rollback of it never reaches outside the launcher folder.
inline void fuzz_deploy_journal(const uint8_t *data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  DeployJournal journal;
  std::string error;
  if (parse_deploy_journal(text, journal, error))
    BOOTREL_FUZZ_CHECK(format_deploy_journal(journal) == text);
  else
  {
    BOOTREL_FUZZ_CHECK(!error.empty());
    journal = salvage_deploy_journal(text);
  }
  for (const DeployEntry &e : journal.entries)
  {
    std::string clean;
    BOOTREL_FUZZ_CHECK(clean_relative_path(e.path, clean) == RelativePathError::None && clean == e.path);
  }
  FuzzSandbox &s = fuzz_sandbox();
  s.reset();
  roll_back_deployment(OvPath(s.launcher), journal);
  s.checkOutsideUntouched();
}

// Removal patterns over a tree: the input is the tree ("f path", "d path",
// "l path" lines, a link to the outside folder), a line "--", then one
// value a line. Whatever is removed lands in ".obsolete": no file is lost,
// none outside is touched.
inline void fuzz_remove_patterns(const uint8_t *data, size_t size)
{
  FuzzSandbox &s = fuzz_sandbox();
  s.reset();
  const std::string text(reinterpret_cast<const char *>(data), size);
  const size_t split = text.find("\n--\n");
  const std::string tree = text.substr(0, split), values = split == std::string::npos ? "" : text.substr(split + 4);
  for (const std::string &line : ov_split(tree, '\n'))
  {
    std::string path;
    if (line.size() < 3 || line[1] != ' ' || clean_relative_path(line.substr(2), path) != RelativePathError::None ||
        !path_has_no_links(OvPath(s.launcher), path, true))
      continue;
    const std::string full = s.launcher + "/" + path;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
    if (line[0] == 'f')
      FuzzSandbox::write(full, path);
    else if (line[0] == 'd')
      std::filesystem::create_directories(full, ignored);
    else if (line[0] == 'l')
      symlink(s.outside.c_str(), full.c_str());
  }
  size_t before = 0;
  for (const auto &[path, entry] : snapshot_tree(s.launcher))
    before += entry.type != 'd';
  std::vector<bootrel::RemovePattern> patterns;
  for (const std::string &value : ov_split(values, '\n'))
  {
    bootrel::RemovePattern p;
    if (bootrel::read_remove_pattern(value, p))
      patterns.push_back(p);
  }
  bootrel::remove_obsolete_files(OvPath(s.launcher), patterns);
  size_t after = 0;
  for (const auto &[path, entry] : snapshot_tree(s.launcher))
    after += entry.type != 'd';
  BOOTREL_FUZZ_CHECK(after == before);
  s.checkOutsideUntouched();
}

// The Exec value of a shortcut: a program read from it and written back by
// the quoting rules reads back the same, and the file's text survives a
// pass through DesktopFile unchanged.
inline void fuzz_desktop_exec(const uint8_t *data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  BOOTREL_FUZZ_CHECK(bootrel::DesktopFile(text).text() == text);
  const std::string exec = bootrel::desktop_unescape_value(text);
  std::vector<std::string> args;
  size_t end = 0;
  if (!bootrel::desktop_exec_split(exec, args, &end) || args.empty())
    return;
  BOOTREL_FUZZ_CHECK(end <= exec.size());
  const std::string program = bootrel::desktop_exec_argument(args[0]);
  const std::string rewritten = bootrel::desktop_escape_value(bootrel::desktop_exec_quote(program) + exec.substr(end));
  std::vector<std::string> again;
  BOOTREL_FUZZ_CHECK(bootrel::desktop_exec_split(bootrel::desktop_unescape_value(rewritten), again, nullptr));
  BOOTREL_FUZZ_CHECK(!again.empty() && bootrel::desktop_exec_argument(again[0]) == program);
}
