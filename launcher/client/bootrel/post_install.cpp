// The post-install work, in the fresh instance started with -postinstall
// (or in the update job itself when that instance could not start): missing
// files restored, the manifest applied (execute permissions, the launcher's
// new program name, its shortcuts, the run-once tasks), obsolete files moved
// away, then the manifest, the removal list and the deployment's journal
// deleted.
#include "updating_job.h"

#include "bootrel_stats.h"
#include "command_line_words.h"
#include "desktop_shortcut.h"
#include "file_entry.h"
#include "obsolete_files.h"
#include "registry_path.h"

#include <relativePath.h>

#include <ov_file.h>
#include <ov_text.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace bootrel
{
namespace
{
// An unknown name has a negative id, and a missing block comes back as null. The callers' loops
// treat null as an empty block.
const DataBlock *blockOf(const DataBlock &blk, const char *name)
{
  const int id = blk.getNameId(name);
  return id < 0 ? nullptr : blk.getBlockByNameIdConst(id);
}

// The path of a manifest value inside the launcher folder; false (logged)
// for one that would leave it.
bool manifestPath(const char *key, const char *value, std::string &clean)
{
  // A null value is read as an empty string, both for the check and for the log.
  const RelativePathError bad = clean_relative_path(value ? value : "", clean);
  if (bad == RelativePathError::None)
    return true;
  logdbg("Ignored %s %s of package.blk: the path is %s", key, value ? value : "", relative_path_error_text(bad));
  return false;
}

// An absent file is normal and stays silent. A failed deletion is logged and the caller goes on.
void deleteIfThere(const OvPath &path)
{
  if (entry_exists(path) && !ov_delete_file(path))
    logdbg("Failed to remove file: %s", path.c_str());
}
} // namespace

// On failure the status that runPostInstall set is left standing.
void PostInstallJob::doJob()
{
  initPaths();
  if (runPostInstall())
    setStatus(STATUS_UPDATED);
}

// The order of steps matters. Permissions come before the tasks, whose programs may need the
// execute bit; the new program name comes before the shortcuts, since fix_shortcut reads
// `settings.launcherExe`; the manifest and the removal list are deleted after the last step that
// reads them. Only a permission failure returns false. A manifest that does not load or a failed
// task is logged and counted, and the update still ends as updated.
bool UpdatingJob::runPostInstall()
{
  logdbg("Running post install operations...");
  logdbg("=======");
  settings.steps.after("post_install_started");
  verifyInstall();
  const OvPath manifest = settings.packagePath;
  const bool loaded = ov_file_exists(manifest) && package.load(manifest.c_str());
  if (loaded)
  {
    if (!fixPermissions("optional_executables") || !fixPermissions("executables"))
    {
      logdbg("ERROR fixing permission after replacing files");
      // The files are in place: the journal has no more to say.
      delete_deploy_journal(contentsFolder);
      // This exit comes before the cleanup, so the manifest, the removal list and the obsolete
      // files stay on disk.
      setStatus(STATUS_PERMISSIONS_NOT_FIXED);
      return false;
    }
    std::string guiApp;
    // A missing or rejected value keeps the launcher's present program name, and the shortcuts are
    // then compared with that.
    if (const char *value = package.getStr("gui_app_path", nullptr); value && manifestPath("gui_app_path", value, guiApp))
    {
      logdbg("New gui app executable name from package description: %s", guiApp.c_str());
      settings.launcherExe = guiApp;
    }
    // A manifest without the key gives an empty name, which fix_shortcut logs and skips.
    fix_shortcut(settings, package.getStr("shortcut_rel_path", ""), false);
    fix_shortcut(settings, package.getStr("desktop_shortcut_rel_path", ""), true);
    if (!executePostInstallTasks("post_install_execute"))
    {
      logdbg("Failed to execute one or more of the  post install commands");
      send_stat_counter("error_executing_commands", 1);
    }
    settings.steps.after("tasks_run");
  }
  else
  {
    logdbg("Failed to load package config datablock from file: %s", manifest.c_str());
    logdbg("Cannot do post update tasks (fixing permissions, cleaning up obsolete files, fixing shortcuts, etc)");
    send_stat_counter("error_load_package_config", 1);
  }
  logdbg("Will now cleanup obsolete files");
  // Runs even when the manifest did not load, because the removal list is a second source of
  // patterns. The result is not used: a file that could not be moved does not fail the update.
  removeObsoleteFiles();
  settings.steps.after("obsolete_removed");
  deleteIfThere(manifest);
  deleteIfThere(OvPath(contentsFolder, DEPLOY_DELETE_LIST));
  delete_deploy_journal(contentsFolder);
  logdbg("Update complete.");
  setStatus(STATUS_UPDATED);
  return true;
}

// Gathers patterns from the manifest's block and then from the removal list, one value a line, and
// makes a single pass over the folder with all of them.
bool UpdatingJob::removeObsoleteFiles()
{
  std::vector<RemovePattern> patterns;
  auto add = [&](const std::string &value) {
    RemovePattern p;
    // The set holds cleaned patterns, so a value named in both sources is added once. The "/" is
    // put back for anchored ones because "/a.txt" and "a.txt" differ: the second also matches
    // "sub/a.txt".
    if (read_remove_pattern(value, p) && deleteSet.insert((p.anchored ? "/" : "") + p.pattern).second)
    {
      logdbg("Delete %s", value.c_str());
      patterns.push_back(p);
    }
  };
  const DataBlock *remove = blockOf(package, "remove");
  logdbg("Number of files to remove according to package config is %d", remove ? int(remove->paramCount()) : 0);
  for (uint32_t i = 0; remove && i < remove->paramCount(); i++)
  {
    if (remove->getParamType(i) != DataBlock::TYPE_STRING)
    {
      logwarn("package.blk: parameter %d of block %s is not a string, skipped", int(i), "remove");
      continue;
    }
    add(remove->getStrAt(i));
  }
  OvBytes list;
  const OvPath listPath(contentsFolder, DEPLOY_DELETE_LIST);
  // A list above 4 << 20 = 4194304 bytes is left out as a whole. Blank lines drop out in
  // read_remove_pattern.
  if (ov_file_exists(listPath) && ov_file_size(listPath) <= int64_t(4 << 20) && ov_read_file(listPath, list))
    for (const std::string &line : ov_split(std::string(list.begin(), list.end()), '\n'))
      add(line);
  return remove_obsolete_files(contentsFolder, patterns);
}

// Adds execute bits to the files listed in the block. Only a failed chmod makes the result false;
// rejected, missing or linked entries are skipped.
bool UpdatingJob::fixPermissions(const char *block)
{
  const DataBlock *list = blockOf(package, block);
  const bool optional = strcmp(block, "optional_executables") == 0;
  logdbg("Number of executables according to package config is %d", list ? int(list->paramCount()) : 0);
  bool ok = true;
  for (uint32_t i = 0; list && i < list->paramCount(); i++)
  {
    if (list->getParamType(i) != DataBlock::TYPE_STRING)
    {
      logwarn("package.blk: parameter %d of block %s is not a string, skipped", int(i), block);
      continue;
    }
    std::string name;
    if (!manifestPath(block, list->getStrAt(i), name))
      continue;
    const OvPath path(contentsFolder, name);
    struct stat st;
    // A listed file the update did not bring changes nothing: the update is
    // installed all the same.
    if (lstat(path.c_str(), &st) != 0)
    {
      if (!optional)
        logdbg("Executable %s is missing, skipped", path.c_str());
      continue;
    }
    // chmod follows links, so a linked path could change the mode of a file outside the launcher
    // folder.
    if (!path_has_no_links(contentsFolder, name, true) || !S_ISREG(st.st_mode))
    {
      logdbg("Executable %s is no plain file of the launcher folder, skipped", path.c_str());
      continue;
    }
    // Whoever may read may also execute: each read bit shifted right by two is the execute bit of
    // the same class. 0644 gives 0444 >> 2 = 0111 and so 0755, while 0640 becomes 0750.
    const mode_t wanted = st.st_mode | ((st.st_mode & 0444) >> 2);
    // The mask drops the file type from `st_mode` but keeps the set-id and sticky bits. A file
    // already at 0755 needs no call.
    if ((wanted & 07777) == (st.st_mode & 07777))
      continue;
    if (chmod(path.c_str(), wanted & 07777) != 0)
    {
      logdbg("Couldn't make %s executable, error %d", path.c_str(), errno);
      ok = false;
      continue;
    }
    logdbg("Made %s executable", path.c_str());
  }
  return ok;
}

// Runs the tasks in manifest order, each unless its marker exists. The marker is written only
// after `execute` succeeded, so a failed task stays unmarked and can run again. One failure does
// not stop the tasks after it.
bool UpdatingJob::executePostInstallTasks(const char *block)
{
  const DataBlock *tasks = blockOf(package, block);
  logdbg("Number of tasks to execute is %d", tasks ? int(tasks->blockCount()) : 0);
  bool ok = true;
  for (uint32_t i = 0; tasks && i < tasks->blockCount(); i++)
  {
    const DataBlock *task = tasks->getBlock(i);
    const std::string runKey = task->getStr("run_key", ""), args = task->getStr("args", "");
    const char *name = task->getStr("name", "unnamed");
    uint32_t installed = 0;
    // What counts is that the marker could be read, not its number: a stored 0 also skips the
    // task.
    if (read_registry_value(runKey, "installed", installed, 0))
    {
      logdbg("Omitting post install task <%s> because key %s already exists", name, runKey.c_str());
      continue;
    }
    logdbg("Executing task <%s>", name);
    std::string program;
    // The order of the conditions matters: the first fills `program`, which the other two use, and
    // nothing is started unless both path checks passed.
    if (!manifestPath("exec_path", task->getStr("exec_path", ""), program) ||
        !path_has_no_links(contentsFolder, program, false) ||
        !execute(OvPath(contentsFolder, program), split_command_line(args), nullptr, false, nullptr))
    {
      logdbg("Failed to execute post install task <%s>", name);
      ok = false;
      continue;
    }
    // A marker that cannot be written does not count as a task failure. An empty `run_key` selects
    // no hive, so such a task runs each time and ends here.
    if (!write_registry_value(runKey, "installed", 1))
      logdbg("Failed to set registry value '%s' at path: %s", "installed", runKey.c_str());
  }
  return ok;
}
} // namespace bootrel
