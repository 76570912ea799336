/*
 * Tidies and packs folder trees for scripts on worker threads. Each native reads its arguments
 * from the Squirrel stack, copies them into a worker and adds that to the launcher's worker list.
 * The worker's run() then calls the tree functions, which work on paths alone and know nothing of
 * the script. Zipping and the two removal jobs hold a script callback and report through it at the
 * end of run(); log cleaning has no callback and only writes to the log.
 */
#include "launcher_maintenance_functions.h"

#include "script_worker.h"

#include <korvelModuleArgs.h>
#include <ov_file.h>

#include <zip.h>

#include <errno.h>
#include <fcntl.h>
#include <set>
#include <iterator>
#include <string>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t BYTES_PER_MIB = 1048576;

struct LogFile
{
  int64_t mtime;
  OvPath path;
  int64_t size;
  // Oldest first, so begin() of a set is the next file to drop. The path breaks ties; without it a
  // set would take two files of the same second for one and lose the other.
  bool operator<(const LogFile &o) const { return std::tie(mtime, path) < std::tie(o.mtime, o.path); }
};

void removeObsolete(const OvPath &path)
{
  if (ov_delete_file(path))
    logdbg("Obsolete file %s removed", path.c_str());
}

// Files and folders of a tree, links left out.
OvPathSet findInTree(const OvPath &folder, bool folders)
{
  OvPathSet found;
  // Files are found by accepting every attribute and excluding directories, folders by asking for
  // the directory attribute. Links are excluded in both cases.
  const uint32_t include = folders ? uint32_t(OV_ATTR_DIRECTORY) : ~0u;
  const uint32_t exclude = OV_ATTR_REPARSE_POINT | (folders ? 0u : uint32_t(OV_ATTR_DIRECTORY));
  ov_find(found, folder, "*.*", OvPatternList(), include, exclude, true, nullptr);
  return found;
}
} // namespace

void clean_log_folder(const LogCleanRule &rule, int64_t now, const std::function<bool()> &stop)
{
  logdbg("Looking for obsolete logs in %s...", rule.folder.c_str());
  std::set<LogFile> files;
  for (const OvPath &path : ov_find_files(rule.folder, "*.*", true))
    files.insert({ov_file_mtime(path), path, ov_file_size(path)});
  // With maxAgeDays 7 the border is now - 604800 seconds. Both tests below are strict, so a file
  // exactly at the age or size limit stays.
  const int64_t oldest = now - rule.maxAgeDays * SECONDS_PER_DAY;
  for (auto it = files.begin(); it != files.end();)
  {
    if (it->size > rule.maxSizeMiB * BYTES_PER_MIB || it->mtime < oldest)
    {
      if (stop())
        return;
      removeObsolete(it->path);
      // The entry leaves the set even when the deletion failed, so the count limit below works on
      // just the files that passed both tests.
      it = files.erase(it);
    }
    else
      ++it;
  }
  // With 12 files left and maxFiles 10 the excess is 2 and the two oldest go. At or under the
  // limit it starts at 0 or below and nothing is deleted.
  for (int64_t excess = int64_t(files.size()) - rule.maxFiles; excess > 0; excess--)
  {
    if (stop())
      return;
    removeObsolete(files.begin()->path);
    files.erase(files.begin());
  }
}

bool zip_folder(const OvPath &folder, const OvPath &zip_file)
{
  // The tree is listed before the archive is opened, so an empty folder returns without truncating
  // an archive that already stands at zip_file.
  const OvPathSet files = findInTree(folder, false);
  if (files.empty())
  {
    logdbg("No files found in %s, nothing to zip", folder.c_str());
    return false;
  }
  int error = 0;
  zip_t *archive = zip_open(zip_file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive)
  {
    logdbg("Couldn't open %s, error %d", zip_file.c_str(), error);
    return false;
  }
  const std::string zipName = ov_path_file_name(zip_file.text()).text();
  for (const OvPath &file : files)
  {
    // libzip opens a file source only as the archive is written; one that
    // cannot be read then would lose the whole archive, so it is tried first.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    zip_source_t *source = fd >= 0 ? zip_source_file(archive, file.c_str(), 0, -1) : nullptr;
    // The descriptor only proves that the file can be read; the source holds the path and opens
    // the file itself.
    if (fd >= 0)
      close(fd);
    if (!source)
    {
      logdbg("Couldn't open file %s, error %d", file.c_str(), fd < 0 ? errno : zip_error_code_zip(zip_get_error(archive)));
      continue;
    }
    const std::string entry = ov_path_relative(file, folder).text();
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0)
    {
      // zip_file_add takes over the source only when it succeeds, so after a failure it has to be
      // freed here.
      zip_source_free(source);
      logdbg("Couldn't zip %s", entry.c_str());
      continue;
    }
    logdbg("%s added to %s #%lld", entry.c_str(), zipName.c_str(), (long long)index);
  }
  // The file contents are read and written here. Success frees the handle; after a failure it is
  // still open, which lets its error be read before zip_discard releases it.
  if (zip_close(archive) != 0)
  {
    logdbg("Couldn't write %s: %s", zip_file.c_str(), zip_strerror(archive));
    zip_discard(archive);
    return false;
  }
  return true;
}

void remove_empty_subfolders(const OvPath &folder)
{
  // The list is taken once, but emptiness is tested at each step: a folder "a" that holds only an
  // empty "a/b" goes too, because "a/b" was removed before it.
  const OvPathSet folders = findInTree(folder, true);
  // A sub-folder sorts after the folder that holds it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (ov_folder_is_empty(*it) && rmdir(it->c_str()) == 0)
      logdbg("Empty folder %s removed", it->c_str());
}

namespace
{
class ObsoleteLogCleaner final : public ScriptWorker
{
public:
  explicit ObsoleteLogCleaner(std::vector<LogCleanRule> r) : ScriptWorker("Obsolete log cleaner", nullptr), rules(std::move(r)) {}
  // run() uses the members of this class, which are destroyed before the base destructor starts.
  // The thread therefore has to be stopped and waited for here, and likewise in the other workers.
  ~ObsoleteLogCleaner() override { stopAndWait(); }
  void run() override
  {
    // One moment serves all rules, however long the earlier folders take.
    const int64_t now = time(nullptr);
    for (const LogCleanRule &rule : rules)
    {
      if (stopped())
        return;
      clean_log_folder(rule, now, [this] { return stopped(); });
    }
  }

private:
  const std::vector<LogCleanRule> rules;
};

class FolderZipper final : public ScriptWorker
{
public:
  FolderZipper(SqClosureHolderPtr cb, const OvPath &f, const OvPath &z) :
    ScriptWorker(ov_path_file_name(z.text()).c_str(), std::move(cb)), folder(f), zipFile(z)
  {}
  ~FolderZipper() override { stopAndWait(); }
  void run() override
  {
    // Stopping counts only before the start: once zip_folder runs it goes through to its end, and
    // its result is reported.
    if (stopEvent.isSet())
      return;
    report<ScriptCbOwnerBool>(zip_folder(folder, zipFile));
  }

private:
  const OvPath folder, zipFile;
};

class TreeRemover final : public ScriptWorker
{
public:
  TreeRemover(SqClosureHolderPtr cb, const OvPath &f) : ScriptWorker("Async remove tree", std::move(cb)), folder(f) {}
  ~TreeRemover() override { stopAndWait(); }
  void run() override
  {
    // A link given as the folder goes as a link; what it leads to stays.
    if (ov_is_link(folder))
      ov_delete_file(folder);
    else
      ov_delete_tree(folder, false);
    // The report carries no result, so the script learns that the job is over, not whether
    // everything was deleted.
    report<ScriptCbOwnerVoid>();
  }

private:
  const OvPath folder;
};

class EmptyFolderRemover final : public ScriptWorker
{
public:
  EmptyFolderRemover(SqClosureHolderPtr cb, const OvPath &f) :
    ScriptWorker("Async remove empty subfolders", std::move(cb)), folder(f)
  {}
  ~EmptyFolderRemover() override { stopAndWait(); }
  void run() override
  {
    if (!ov_is_link(folder))
      remove_empty_subfolders(folder);
    report<ScriptCbOwnerVoid>();
  }

private:
  const OvPath folder;
};

// Reads one number of the rule array and leaves the stack as it was. `rule` must be an absolute
// stack index, since the pushed key would shift a relative one. The type test refuses bools and
// strings; a float loses its fraction, so 2.5 becomes 2.
bool readRuleLimit(HSQUIRRELVM v, SQInteger rule, int element, int64_t &value)
{
  sq_pushinteger(v, element);
  if (SQ_FAILED(sq_get(v, rule)))
    return false;
  const SQObjectType t = sq_gettype(v, -1);
  SQInteger n = 0;
  const bool ok = (t == OT_INTEGER || t == OT_FLOAT) && SQ_SUCCEEDED(sq_getinteger(v, -1, &n));
  sq_poptop(v);
  value = n;
  return ok;
}

// [folder, days, count, MiB]; false for an element of another shape.
bool readRule(HSQUIRRELVM v, SQInteger rule, LogCleanRule &out)
{
  if (sq_gettype(v, rule) != OT_ARRAY)
    return false;
  sq_pushinteger(v, 0);
  if (SQ_FAILED(sq_get(v, rule)))
    return false;
  const SQChar *folder = nullptr;
  const bool isText = sq_gettype(v, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -1, &folder));
  // Copied before the pop, because the text belongs to the Squirrel string on the stack.
  out.folder = isText ? OvPath(folder) : OvPath();
  sq_poptop(v);
  return isText && readRuleLimit(v, rule, 1, out.maxAgeDays) && readRuleLimit(v, rule, 2, out.maxFiles) &&
         readRuleLimit(v, rule, 3, out.maxSizeMiB);
}

SQInteger cleanupLogs(HSQUIRRELVM v)
{
  if (sq_gettype(v, 2) != OT_ARRAY)
    return 0;
  std::vector<LogCleanRule> rules;
  const SQInteger count = sq_getsize(v, 2);
  for (SQInteger i = 0; i < count; i++)
  {
    sq_pushinteger(v, i);
    sq_get(v, 2);
    LogCleanRule rule;
    // The element was just pushed, so sq_gettop gives its absolute index. A malformed rule is
    // skipped with a warning; one with an empty folder or three zero limits is dropped silently,
    // the latter because zero limits would delete practically every file.
    if (!readRule(v, sq_gettop(v), rule))
      logwarn("Log cleanup rule #%d is not [folder, days, files, MiB], skipped", int(i));
    else if (!rule.folder.empty() && (rule.maxAgeDays || rule.maxFiles || rule.maxSizeMiB))
      rules.push_back(rule);
    sq_poptop(v);
  }
  launcher_threads().add(new ObsoleteLogCleaner(std::move(rules)));
  return 0;
}

SQInteger zipFolder(HSQUIRRELVM v)
{
  const char *folder, *zipFile;
  if (!bindvelorn::get_string_arg(v, 2, &folder) || !bindvelorn::get_string_arg(v, 3, &zipFile))
    return SQ_ERROR;
  // Empty arguments, like a missing folder below, end the call with null and no worker, so the
  // callback is never called.
  if (!folder[0] || !zipFile[0])
    return 0;
  if (!ov_folder_exists(folder))
  {
    logdbg("Folder %s doesn't exist, nothing to zip", folder);
    return 0;
  }
  launcher_threads().add(new FolderZipper(hold_script_callback(v, 4), folder, zipFile));
  return 0;
}

// Works for any worker constructed from a callback and a folder. An empty folder starts nothing
// and the callback stays uncalled.
template <class Worker>
SQInteger startFolderJob(HSQUIRRELVM v)
{
  const char *folder;
  if (!bindvelorn::get_string_arg(v, 2, &folder))
    return SQ_ERROR;
  if (folder[0])
    launcher_threads().add(new Worker(hold_script_callback(v, 3), folder));
  return 0;
}

// The number includes the `this` slot: zipFolder takes three arguments in slots 2 to 4, hence 4.
const bindvelorn::PlainNative LAUNCHER_MAINTENANCE_FUNCTIONS[] = {
  {"zipFolder", zipFolder, 4},
  {"removeTree", startFolderJob<TreeRemover>, 3},
  {"removeEmptySubfolders", startFolderJob<EmptyFolderRemover>, 3},
  {"cleanupLogs", cleanupLogs, 2},
};
} // namespace

void add_maintenance_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, LAUNCHER_MAINTENANCE_FUNCTIONS, int(std::size(LAUNCHER_MAINTENANCE_FUNCTIONS)));
}
