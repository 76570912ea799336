/*
 * Keeps the record of a deployment in progress and settles one that was interrupted.
 * resolve_deploy_journal takes the lock, reads the journal and acts on its state: a prepared
 * deployment is undone entry by entry from the last to the first, a committed one gets its staged
 * manifest placed and is left to the post-install work. A journal that does not parse goes to
 * resolveBroken with the entries that could be salvaged. The caller owns the DeployLock; it is
 * still held when PostInstallDue is returned, and released after a rollback, whether that
 * succeeded or not.
 */
#include "deployJournal.h"

#include "relativePath.h"

#include <ov_file.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Compared as a whole line by both readers, so after a change here a journal already on disk
// counts as broken and yields no entries.
const char JOURNAL_HEADER[] = "brannoc deploy journal 1";
constexpr uint32_t LOCK_RETRY_MS = 20;

struct KindName
{
  DeployEntryKind kind;
  const char *word;
};
// Writer and parser share this table, which keeps their words in step. The words are part of the
// format on disk.
const KindName KIND_NAMES[] = {
  {DeployEntryKind::Folder, "folder"},
  {DeployEntryKind::New, "new"},
  {DeployEntryKind::Replace, "replace"},
};

const char *kindWord(DeployEntryKind kind)
{
  for (const KindName &k : KIND_NAMES)
    if (k.kind == kind)
      return k.word;
  return "?";
}

bool entryExists(const std::string &path)
{
  // lstat looks at the entry itself, so a link whose target is gone still counts as existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool entryIsFolder(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string journalTarget(const OvPath &folder, const std::string &relative) { return OvPath(folder, relative).text(); }

// entry_line: ("folder" | "new" | "replace") ' ' relative_path
bool parseEntry(const std::string &line, DeployEntry &entry, std::string &error)
{
  // Splitting at the first blank lets a path contain blanks: "new my file.txt" is the kind "new"
  // and the path "my file.txt".
  const size_t blank = line.find(' ');
  if (blank == std::string::npos)
  {
    error = "no path";
    return false;
  }
  const std::string word = line.substr(0, blank);
  const KindName *found = nullptr;
  for (const KindName &k : KIND_NAMES)
    if (word == k.word)
      found = &k;
  if (!found)
  {
    error = "unknown entry kind '" + word + "'";
    return false;
  }
  const std::string raw = line.substr(blank + 1);
  std::string clean;
  const RelativePathError e = clean_relative_path(raw, clean);
  // A path that cleaning would change is refused, not repaired, so the journal names exactly the
  // paths that the undo steps use.
  if (e != RelativePathError::None || clean != raw)
  {
    error = std::string("path ") + (e != RelativePathError::None ? relative_path_error_text(e) : "not in its plain form");
    return false;
  }
  entry = {found->kind, clean};
  return true;
}

bool undoReplace(const OvPath &folder, const std::string &path)
{
  const std::string backup = journalTarget(folder, std::string(DEPLOY_BACKUP_FOLDER) + "/" + path);
  if (!entryExists(backup))
    return true; // never linked: the target is still the old file
  // The rename puts the old file over the new one in one step. The backup is gone afterwards, so a
  // repeated rollback stops at the check above and counts the entry as undone.
  const std::string target = journalTarget(folder, path);
  logdbg("Moving file from %s to %s", backup.c_str(), target.c_str());
  if (rename(backup.c_str(), target.c_str()) != 0)
  {
    logdbg("Couldn't move file %s to %s, error %d", backup.c_str(), target.c_str(), errno);
    return false;
  }
  // Both names of one file: rename changed nothing and the backup is still there.
  if (entryExists(backup) && unlink(backup.c_str()) != 0)
    logdbg("Couldn't delete file %s, error %d", backup.c_str(), errno);
  return true;
}

bool undoNew(const OvPath &folder, const std::string &path)
{
  const std::string target = journalTarget(folder, path);
  // A file that is already gone counts as undone. A folder in its place is left alone, as this
  // entry stands for a file.
  if (!entryExists(target) || entryIsFolder(target))
    return true;
  if (unlink(target.c_str()) == 0)
    return true;
  logdbg("Couldn't delete file %s, error %d", target.c_str(), errno);
  return false;
}

bool undoFolder(const OvPath &folder, const std::string &path)
{
  const std::string target = journalTarget(folder, path);
  // rmdir removes empty folders only, so the files deployed into this one must be undone first;
  // roll_back_deployment sees to that by its order.
  if (rmdir(target.c_str()) == 0 || errno == ENOENT)
    return true;
  // POSIX allows either code for a folder that is not empty.
  if (errno == ENOTEMPTY || errno == EEXIST)
  {
    // Files nobody deployed: not ours to remove.
    logdbg("Folder %s holds files of its own, it stays", target.c_str());
    return true;
  }
  logdbg("Couldn't delete folder %s, error %d", target.c_str(), errno);
  return false;
}

// Each plain file of the backup folder, as the replacement it undoes.
void addBackups(const OvPath &folder, DeployJournal &journal)
{
  const OvPath backups(folder, DEPLOY_BACKUP_FOLDER);
  // Finds replacements whose journal lines no longer read. One that did read is then listed twice;
  // whichever undo comes second finds no backup and does nothing.
  for (const OvPath &file : ov_find_files(backups, "*", true))
  {
    const std::string raw = ov_path_relative(file, backups).text();
    std::string relative;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        clean_relative_path(raw, relative) != RelativePathError::None || relative != raw)
    {
      logdbg("%s is no backup a deployment makes, it stays", file.c_str());
      continue;
    }
    journal.entries.push_back({DeployEntryKind::Replace, relative});
  }
}

// A broken journal under the lock: a committed deployment is left to its
// post-install work, which deletes the journal; an unfinished one is
// rolled back and its journal set aside.
JournalResolution resolveBroken(const OvPath &folder, DeployLock &lock, DeployJournal &journal, const std::string &why)
{
  const OvPath path(folder, DEPLOY_JOURNAL_FILE), aside(path.text() + ".bad");
  logdbg("Deploy journal %s is broken (%s); %u of its entries still read", path.c_str(), why.c_str(),
    unsigned(journal.entries.size()));
  // The salvaged state decides: past the commit the new files are to stay, so nothing is rolled
  // back and the lock remains with the caller.
  if (journal.state == DeployState::Committed)
  {
    logdbg("Deployment in %s was committed, its post-install work is due", folder.c_str());
    place_staged_manifest(folder);
    return JournalResolution::PostInstallDue;
  }
  // Must come before the rollback, which knows only the entries in the journal.
  addBackups(folder, journal);
  logdbg("Rolling back the unfinished deployment in %s from the entries that read and the backups in %s",
    folder.c_str(), OvPath(folder, DEPLOY_BACKUP_FOLDER).c_str());
  // After a failure the broken journal stays under its name, so the next start finds it and
  // repeats the work; steps already undone count as done.
  if (!roll_back_deployment(folder, journal))
  {
    logdbg("Couldn't roll back the whole deployment, the next start tries again");
    lock.release();
    return JournalResolution::RollbackFailed;
  }
  logdbg("Unfinished deployment rolled back, the broken journal is set aside as %s", aside.c_str());
  // Moving the journal away lets the next start find none, while its text is kept.
  ov_rename_file(path, aside, false);
  lock.release();
  return JournalResolution::SetAside;
}
} // namespace

// One new file in a prepared deployment gives four lines: the header, "state prepared", "new
// a.txt" and "end 1". The count in the last line lets the parser notice lost lines.
std::string format_deploy_journal(const DeployJournal &journal)
{
  std::string text = JOURNAL_HEADER;
  text += journal.state == DeployState::Committed ? "\nstate committed\n" : "\nstate prepared\n";
  for (const DeployEntry &e : journal.entries)
    text.append(kindWord(e.kind)).append(" ").append(e.path).append("\n");
  return text + "end " + std::to_string(journal.entries.size()) + "\n";
}

// journal: header '\n' "state " state '\n' { entry_line '\n' } "end " count '\n'
bool parse_deploy_journal(const std::string &text, DeployJournal &journal, std::string &error)
{
  if (text.size() > MAX_DEPLOY_JOURNAL_BYTES)
  {
    error = "larger than " + std::to_string(MAX_DEPLOY_JOURNAL_BYTES) + " bytes";
    return false;
  }
  // Catches a file cut within its last line, and guarantees that the search for a line feed in the
  // loop below succeeds.
  if (text.empty() || text.back() != '\n')
  {
    error = "does not end with a line feed";
    return false;
  }
  // Filled aside, so the caller's journal stays untouched unless the whole text parses.
  DeployJournal read;
  size_t start = 0, number = 0;
  bool ended = false;
  while (start < text.size())
  {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    number++;
    auto fail = [&](const std::string &why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (ended)
      return fail("text after the end line");
    if (number == 1)
    {
      if (line != JOURNAL_HEADER)
        return fail("not a deploy journal");
      continue;
    }
    if (number == 2)
    {
      if (line == "state prepared")
        read.state = DeployState::Prepared;
      else if (line == "state committed")
        read.state = DeployState::Committed;
      else
        return fail("unknown state");
      continue;
    }
    if (line.compare(0, 4, "end ") == 0)
    {
      // Comparing the whole line refuses other spellings of the number as well: after two entries
      // "end 2" passes, "end 02" does not.
      if (line != "end " + std::to_string(read.entries.size()))
        return fail("the end line counts " + line.substr(4) + " entries, the journal has " +
                    std::to_string(read.entries.size()));
      ended = true;
      continue;
    }
    // Stands after the end line check, so a journal with exactly the maximum number of entries can
    // still be closed.
    if (read.entries.size() >= MAX_DEPLOY_JOURNAL_ENTRIES)
      return fail("more than " + std::to_string(MAX_DEPLOY_JOURNAL_ENTRIES) + " entries");
    DeployEntry entry;
    std::string why;
    if (!parseEntry(line, entry, why))
      return fail(why);
    read.entries.push_back(entry);
  }
  // Reached when the text was cut between two lines, where each remaining line looks whole.
  if (!ended)
  {
    error = "no end line";
    return false;
  }
  journal = std::move(read);
  return true;
}

DeployJournal salvage_deploy_journal(const std::string &text)
{
  DeployJournal salvaged;
  size_t number = 0;
  // Takes only lines closed by a line feed. A last line cut from "new data/a.txt" to "new data/a"
  // would name a different file, so it is dropped.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
  {
    const std::string line = text.substr(start, end - start);
    number++;
    if (number == 1 && line != JOURNAL_HEADER)
      break;
    // Anything but the exact committed line counts as prepared, which leads to a rollback.
    if (number == 2)
      salvaged.state = line == "state committed" ? DeployState::Committed : DeployState::Prepared;
    if (number <= 2)
      continue;
    if (line.compare(0, 4, "end ") == 0 || salvaged.entries.size() >= MAX_DEPLOY_JOURNAL_ENTRIES)
      break;
    DeployEntry entry;
    std::string ignored;
    // Lines that do not parse are skipped; the rest keep their order, on which the rollback
    // depends.
    if (parseEntry(line, entry, ignored))
      salvaged.entries.push_back(entry);
  }
  return salvaged;
}

bool write_deploy_journal(const OvPath &launcher_folder, const DeployJournal &journal)
{
  const OvPath update(launcher_folder, DEPLOY_UPDATE_FOLDER);
  // The update folder may not exist yet; if it cannot be made, false is returned before any write
  // is tried.
  if (!ov_folder_exists(update) && !ov_create_folders(update))
    return false;
  return ov_write_file(OvPath(launcher_folder, DEPLOY_JOURNAL_FILE), format_deploy_journal(journal));
}

bool delete_deploy_journal(const OvPath &launcher_folder)
{
  const OvPath path(launcher_folder, DEPLOY_JOURNAL_FILE);
  // No journal counts as deleted, so the call can be repeated.
  return !entryExists(path.text()) || ov_delete_file(path);
}

JournalRead read_deploy_journal(const OvPath &launcher_folder, DeployJournal &journal, std::string &error)
{
  const OvPath path(launcher_folder, DEPLOY_JOURNAL_FILE);
  if (!entryExists(path.text()))
    return JournalRead::Missing;
  // Clears what the caller passed in, so the two early Broken returns below hand back no entries.
  // The rollback then works from the backup folder alone.
  journal = DeployJournal();
  if (ov_file_size(path) > int64_t(MAX_DEPLOY_JOURNAL_BYTES))
  {
    error = "larger than " + std::to_string(MAX_DEPLOY_JOURNAL_BYTES) + " bytes";
    return JournalRead::Broken;
  }
  OvBytes bytes;
  if (!ov_read_file(path, bytes))
  {
    error = "cannot be read";
    return JournalRead::Broken;
  }
  const std::string text(bytes.begin(), bytes.end());
  if (parse_deploy_journal(text, journal, error))
    return JournalRead::Read;
  journal = salvage_deploy_journal(text);
  return JournalRead::Broken;
}

bool roll_back_deployment(const OvPath &launcher_folder, const DeployJournal &journal)
{
  bool ok = true;
  // Backward, because a folder is to be listed before what goes into it. For "folder data" and
  // "new data/a.txt" the file goes first and rmdir then finds data empty; in forward order the
  // folder would be left behind.
  for (auto e = journal.entries.rbegin(); e != journal.entries.rend(); ++e)
  {
    // A link planted on the way would take the undo elsewhere.
    if (!path_has_no_links(launcher_folder, e->path, false) ||
        !path_has_no_links(launcher_folder, std::string(DEPLOY_BACKUP_FOLDER) + "/" + e->path, false))
    {
      logdbg("Won't undo %s: a folder on its way is a link", e->path.c_str());
      ok = false;
      continue;
    }
    switch (e->kind)
    {
      // The undo stands before "&& ok" so that it runs even after an earlier entry failed; the
      // other way round one failure would skip the remaining undos.
      case DeployEntryKind::Replace: ok = undoReplace(launcher_folder, e->path) && ok; break;
      case DeployEntryKind::New: ok = undoNew(launcher_folder, e->path) && ok; break;
      case DeployEntryKind::Folder: ok = undoFolder(launcher_folder, e->path) && ok; break;
    }
  }
  return ok;
}

bool place_staged_manifest(const OvPath &launcher_folder)
{
  bool ok = true;
  for (const char *name : {DEPLOY_MANIFEST, DEPLOY_DELETE_LIST})
  {
    const OvPath staged(launcher_folder, std::string(DEPLOY_UPDATE_FOLDER) + "/" + name);
    // A name that is no longer staged was moved already or never staged, so an interrupted run can
    // be repeated and moves what is left.
    if (entryExists(staged.text()))
      ok = ov_rename_file(staged, OvPath(launcher_folder, name), false) && ok;
  }
  return ok;
}

bool DeployLock::acquire(const OvPath &launcher_folder, uint32_t wait_ms)
{
  // A flock belongs to one opening of the file: a lock this object still held would block its own
  // new attempt.
  release();
  const OvPath update(launcher_folder, DEPLOY_UPDATE_FOLDER);
  if (!ov_folder_exists(update) && !ov_create_folders(update))
    return false;
  const OvPath path(launcher_folder, DEPLOY_LOCK_FILE);
  // O_CLOEXEC keeps a started program from inheriting the descriptor and holding the lock on after
  // this process let go. O_NOFOLLOW makes the open fail if the lock file is a link.
  const int opened = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (opened < 0)
  {
    logdbg("Couldn't open file %s, error %d", path.c_str(), errno);
    return false;
  }
  const uint32_t start = ov_boot_ticks();
  for (;;)
  {
    // Tried before the time is looked at, so a wait_ms of 0 still makes one attempt.
    if (flock(opened, LOCK_EX | LOCK_NB) == 0)
    {
      fd = opened;
      return true;
    }
    // Only a lock held elsewhere is worth waiting for; other errors end the loop at once.
    if (errno != EWOULDBLOCK || ov_boot_ticks() - start >= wait_ms)
      break;
    usleep(LOCK_RETRY_MS * 1000);
  }
  close(opened);
  return false;
}

void DeployLock::release()
{
  // Closing the descriptor drops the lock; the lock file stays on disk. Setting fd to -1 makes a
  // second release do nothing.
  if (fd >= 0)
    close(fd);
  fd = -1;
}

const char *journal_resolution_name(JournalResolution resolution)
{
  switch (resolution)
  {
    case JournalResolution::None: return "none";
    case JournalResolution::RolledBack: return "rolled back";
    case JournalResolution::RollbackFailed: return "rollback failed";
    case JournalResolution::PostInstallDue: return "post-install due";
    case JournalResolution::Busy: return "busy";
    case JournalResolution::SetAside: return "set aside";
  }
  return "?";
}

JournalResolution resolve_deploy_journal(const OvPath &launcher_folder, DeployLock &lock, uint32_t wait_ms)
{
  const OvPath path(launcher_folder, DEPLOY_JOURNAL_FILE);
  // Looked up before locking, so a start without a journal neither waits nor creates the lock
  // file.
  if (!entryExists(path.text()))
    return JournalResolution::None;
  if (!lock.acquire(launcher_folder, wait_ms))
  {
    logdbg("Deploy journal %s is held by another process", path.c_str());
    return JournalResolution::Busy;
  }
  DeployJournal journal;
  std::string error;
  // Read under the lock: the process that held it may have settled the journal during the wait,
  // and Missing then means nothing is left to do.
  switch (read_deploy_journal(launcher_folder, journal, error))
  {
    case JournalRead::Missing:
      lock.release();
      return JournalResolution::None;
    case JournalRead::Broken: return resolveBroken(launcher_folder, lock, journal, error);
    case JournalRead::Read: break;
  }
  // The journal is left in place here, so if the post-install work is interrupted the next start
  // comes to this branch again.
  if (journal.state == DeployState::Committed)
  {
    logdbg("Deployment in %s was committed, its post-install work is due", launcher_folder.c_str());
    place_staged_manifest(launcher_folder);
    return JournalResolution::PostInstallDue;
  }
  logdbg("Rolling back the unfinished deployment in %s (%u entries)", launcher_folder.c_str(),
    unsigned(journal.entries.size()));
  if (!roll_back_deployment(launcher_folder, journal))
  {
    logdbg("Couldn't roll back the whole deployment, the next start tries again");
    lock.release();
    return JournalResolution::RollbackFailed;
  }
  // Deleted after the whole rollback and before the lock is released. An interruption earlier
  // leaves the journal for another try, and a process waiting for the lock finds no journal to
  // undo a second time.
  delete_deploy_journal(launcher_folder);
  logdbg("Unfinished deployment rolled back");
  lock.release();
  return JournalResolution::RolledBack;
}
