// The journal that makes a self-update of a launcher folder crash-safe.
//
// The self-updater extracts every changed file of an update into the unpack
// folder first. Before it changes anything in the launcher folder it writes
// the journal "update/deploy.journal" in the state "prepared": every folder
// it will create, every file it will add and every file it will replace.
// Then it hard-links each file to be replaced into "update/bak/" and renames
// the new copy over it, so a path always names a whole file, old or new.
// When every entry is in place the journal is rewritten as "committed" and
// the update's manifest and removal list, staged in the update folder, move
// into the launcher folder for the post-install work, which deletes the
// journal when it is done.
//
// A process killed at any point leaves the journal behind. Each start of the
// launcher and of the self-updater resolves it first: a prepared one is
// rolled back entry by entry (replaced files get their backup again, added
// files and folders go), so the tree is the old one; a committed one means
// the tree is the new one and only the post-install work is due. Rollback
// and placement are idempotent, so a kill during either is resolved by the
// next start as well.
//
// Format (text, one line each, written atomically through a flushed
// temporary file):
//   brannoc deploy journal 1
//   state prepared|committed
//   folder|new|replace <path relative to the launcher folder>
//   end <number of entry lines>
// Paths are checked as every path of an update is (relativePath.h). A
// journal that does not read back exactly so is broken; it still names a
// deployment that had begun, as it is written before the first change. It
// is rolled back from what it still tells and from the backup folder, which
// the deployment empties before it writes the journal, so that it holds
// this deployment's old copies only; then it is set aside.
//
// One deployment at a time per folder: whoever writes, rolls back or
// finishes a journal holds the deploy lock (flock on "update/deploy.lock",
// released by the system when the process dies). Any thread; blocking.
#pragma once

#include <ov_path.h>

#include <stdint.h>
#include <string>
#include <vector>

// Names inside a launcher folder.
constexpr const char DEPLOY_UPDATE_FOLDER[] = "update";
constexpr const char DEPLOY_BACKUP_FOLDER[] = "update/bak";
constexpr const char DEPLOY_UNPACK_FOLDER[] = "update/latest";
constexpr const char DEPLOY_JOURNAL_FILE[] = "update/deploy.journal";
constexpr const char DEPLOY_LOCK_FILE[] = "update/deploy.lock";
// The update's manifest and removal list: staged in the update folder,
// placed in the launcher folder at commit.
constexpr const char DEPLOY_MANIFEST[] = "package.blk";
constexpr const char DEPLOY_DELETE_LIST[] = ".delete";

// The longest journal read back, and its most entry lines.
constexpr size_t MAX_DEPLOY_JOURNAL_BYTES = 64u << 20;
constexpr size_t MAX_DEPLOY_JOURNAL_ENTRIES = 1u << 20;

enum class DeployState
{
  Prepared,
  Committed,
};

enum class DeployEntryKind
{
  Folder,  // created by the deployment
  New,     // a file that did not exist
  Replace, // a file whose old copy is kept in the backup folder
};

struct DeployEntry
{
  DeployEntryKind kind;
  std::string path; // relative to the launcher folder, '/' separators
};

struct DeployJournal
{
  DeployState state = DeployState::Prepared;
  // Folders first, parents before their children, then the files.
  std::vector<DeployEntry> entries;
};

std::string format_deploy_journal(const DeployJournal &journal);
// False, with the reason and the line, for anything but a journal as
// format_deploy_journal writes it.
bool parse_deploy_journal(const std::string &text, DeployJournal &journal, std::string &error);

// What a broken journal still tells: the committed state when its state
// line reads so, and each whole entry line that parse_deploy_journal would
// take; nothing at all from a text whose first line is not the header.
DeployJournal salvage_deploy_journal(const std::string &text);

bool write_deploy_journal(const OvPath &launcher_folder, const DeployJournal &journal);
bool delete_deploy_journal(const OvPath &launcher_folder);

enum class JournalRead
{
  Missing,
  Read,
  Broken, // `journal` holds what salvage_deploy_journal still reads of it
};
JournalRead read_deploy_journal(const OvPath &launcher_folder, DeployJournal &journal, std::string &error);

// Undoes the entries, last first: a replaced file gets its backup back, an
// added file and an emptied created folder go. True when every entry is
// undone; one log line per failure, the walk goes on.
bool roll_back_deployment(const OvPath &launcher_folder, const DeployJournal &journal);
// Moves the staged manifest and removal list, when still staged, into the
// launcher folder. False when one of them could not be moved.
bool place_staged_manifest(const OvPath &launcher_folder);

class DeployLock
{
public:
  DeployLock() = default;
  ~DeployLock() { release(); }
  DeployLock(const DeployLock &) = delete;
  DeployLock &operator=(const DeployLock &) = delete;

  // Creates the update folder when missing; waits up to `wait_ms` for
  // another holder to let go. False when it did not get the lock.
  bool acquire(const OvPath &launcher_folder, uint32_t wait_ms);
  void release();
  bool held() const { return fd >= 0; }

private:
  int fd = -1;
};

enum class JournalResolution
{
  None,           // no journal
  RolledBack,     // a prepared deployment was undone
  RollbackFailed, // something could not be undone; the journal stays for the next start
  PostInstallDue, // committed: the tree is new, the post-install work is due
  Busy,           // another process holds the lock
  SetAside,       // a broken journal was resolved from what it and the backups tell, and moved aside as
                  // "deploy.journal.bad"
};
const char *journal_resolution_name(JournalResolution resolution);

// What every start of the launcher and of the self-updater does first. On
// PostInstallDue `lock` stays held, so the caller may do that work itself
// or release it for the program that will.
JournalResolution resolve_deploy_journal(const OvPath &launcher_folder, DeployLock &lock, uint32_t wait_ms);
