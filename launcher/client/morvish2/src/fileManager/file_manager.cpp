/*
 * Fills a table of in-memory streams from folders and zip archives and hands them out by name.
 * Both archive mounts end in `mountEntries`, and it and `mountFolder` store each file through
 * `add`, which appends a stream and points the key at its index. `table` maps keys to indices into
 * `streams`, and `used` holds the indices that were handed out, so several keys can share one
 * stream and one used mark. Signature checks and questions to the user come before anything is
 * added, so a refused mount leaves the table as it was.
 */
#include "file_manager.h"

#include "archive_sign.h"
#include "zip_entry_read.h"

#include <message_box_provider.h>
#include <ov_file.h>
#include <ov_text.h>
#include <ov_watchdog.h>

#include <util/kvl_log.h>

#include <zip.h>

#include <stdio.h>
#include <string.h>

namespace
{
// A mounted file is held in memory whole; no page, style, script or
// setting comes near this, so a larger entry is no UI file.
constexpr size_t MAX_MOUNTED_FILE_BYTES = size_t(256) << 20;
// An array, not a pointer, so that `sizeof(LINKS) - 1` in the destructor gives the length of the
// text, 6.
const char LINKS[] = ".links";

// Every mount goes through this test first; refusing null here lets `joinKey` dereference the
// mount point without a check of its own.
bool reservedMountPoint(const char *mount_point) { return !mount_point || strcmp(mount_point, LINKS) == 0; }

// Mount (true) or not; `asked` false when nobody could be asked and the
// default answer, No, stands.
bool askToMountFolder(OvWatchdog *watchdog, const std::string &folder, bool &asked)
{
  const std::string text = "You are going to include some external files from folder\n" + folder +
                           ".\nThis is developer only feature and must be used with great care!\nInclude these files "
                           "only if you know their source and purpose.\n\nAre you really want to include external files?";
  static const MessageBoxButton buttons[] = {MessageBoxButton::Yes, MessageBoxButton::No};
  MessageBoxQuestion q = {text.c_str(), "Mount folder", buttons, 2, 1, 0x200, false, false, false};
  // The message box waits for a person for as long as it takes, so the watchdog is paused around
  // it and resumed before the answer is looked at.
  if (watchdog)
    watchdog->pause();
  const int answer = ask_message_box(q, &asked);
  if (watchdog)
    watchdog->resume();
  // Any answer other than Yes, including the default one, means the folder is not mounted.
  return answer == int(MessageBoxButton::Yes);
}

// Mode 1 offers to delete the archive: its Cancel button reads "Delete".
// `asked` as for a folder.
int askAboutUnsignedPlugin(OvWatchdog *watchdog, const OvPath &archive, int signature_mode, bool &asked)
{
  const std::string path = archive.text(), name = ov_path_file_name(archive.text()).text();
  std::string text = "You are going to use unsigned plugin \n" + path +
                     ".\nUnsigned plugins must be used with great care!\nUse this plugin only if you know its source "
                     "and purpose.\n";
  if (signature_mode == 1)
    text += "If you don't know what is this file, choose Delete to remove it from disk.\n\n";
  text += "Are you really want to use " + name + "?";
  static const MessageBoxButton YES_NO[] = {MessageBoxButton::Yes, MessageBoxButton::No};
  static const MessageBoxButton YES_NO_DELETE[] = {MessageBoxButton::Yes, MessageBoxButton::No, MessageBoxButton::Cancel};
  static const char *const DELETE_LABELS[] = {"Yes", "No", "Delete"};
  MessageBoxQuestion q = {text.c_str(), "Unsigned launcher plugin", YES_NO, 2, 1, 0x200, false, false, false};
  if (signature_mode == 1)
  {
    // Buttons, count and labels change together: the count must match the array, and DELETE_LABELS
    // follows the order of YES_NO_DELETE, which puts "Delete" on Cancel.
    q.buttons = YES_NO_DELETE;
    q.buttonCount = 3;
    q.labels = DELETE_LABELS;
  }
  if (watchdog)
    watchdog->pause();
  const int answer = ask_message_box(q, &asked);
  if (watchdog)
    watchdog->resume();
  return answer;
}
} // namespace

// Keys are compared as paths, so lookups, remounts and the `NameSet` of a caller agree on which
// spellings are the same file.
bool FileManager::KeyLess::operator()(const std::string &a, const std::string &b) const
{
  return ov_path_iless(OvPath(a), OvPath(b));
}

FileManager::FileManager(bool check_signatures, bool developer_mode) :
  signKey(archive_sign_key()), checkSignatures(check_signatures), developer(developer_mode)
{}

// Turns the answer into mount or no mount; true comes from an explicit Yes alone. Deleting the
// archive is a side effect of a refusal, so the caller sees the same false for No and for Delete.
bool FileManager::askUnsignedPlugin(const OvPath &archive, int signature_mode)
{
  bool asked = true;
  const int answer = askAboutUnsignedPlugin(watchdog, archive, signature_mode, asked);
  // Tested before the answer itself, so a default given in nobody's name is neither logged as the
  // user's choice nor able to delete the file.
  if (!asked)
  {
    logdbg("Nobody could be asked whether to mount %s: not mounted, the default answer", archive.c_str());
    return false;
  }
  if (answer == int(MessageBoxButton::Yes))
  {
    logdbg("User chose to mount %s", archive.c_str());
    return true;
  }
  // Cancel means Delete in mode 1 alone; in mode 0 the same value falls through to a plain
  // refusal.
  if (answer == int(MessageBoxButton::Cancel) && signature_mode == 1)
  {
    logdbg("User chose to delete %s", archive.c_str());
    remove(archive.c_str());
    return false;
  }
  logdbg("User chose to do not mount %s", archive.c_str());
  return false;
}

FileManager::~FileManager()
{
  // Use is recorded by stream index, so a file read through its alias counts as read under its own
  // key too. Alias keys are left out of the report. A stream replaced by a later mount has no key
  // of its own name any more and is not reported under it.
  for (const auto &[key, index] : table)
    if (!used.count(index) && key.compare(0, sizeof(LINKS) - 1, LINKS) != 0)
      logdbg("Unused file %s", key.c_str());
}

// "ui" and "a.css" give "ui/a.css"; an empty mount point gives "a.css" without a leading slash.
// The mount point must not be null.
std::string FileManager::joinKey(const char *mount_point, const std::string &name)
{
  return *mount_point ? std::string(mount_point) + "/" + name : name;
}

// Takes the table lock itself, so it must not be called with the lock held: the mutex is not
// recursive. The caller's `mounted` set is outside the lock and belongs to the caller's thread.
void FileManager::add(const std::string &key, const void *data, size_t size, NameSet *mounted)
{
  {
    std::lock_guard<std::mutex> guard(tableLock);
    streams.push_back(std::make_unique<MemGeneralLoadCB>(data, int(size)));
    // The new stream is the last one, hence size minus one. For a key mounted before, this moves
    // the key to the new stream, while an alias made earlier keeps the old index and so the old
    // content.
    table[key] = streams.size() - 1;
  }
  if (mounted)
    mounted->insert(key);
  logdbg("Mounted %s", key.c_str());
}

// Returns true once the folder has been accepted and walked, even when it is empty or some files
// could not be read; those are skipped without a log record.
bool FileManager::mountFolder(const char *mount_point, const OvPath &folder)
{
  if (reservedMountPoint(mount_point))
    return false;
  const OvPath full = folder.isFull() ? folder : ov_path_join(ov_current_folder(), folder.text());
  if (!ov_folder_exists(full))
  {
    logdbg("Couldn't mount folder %s, it doesn't exist", full.c_str());
    return false;
  }
  if (!developer)
  {
    bool asked = true;
    if (!askToMountFolder(watchdog, full.text(), asked))
    {
      if (asked)
        logdbg("User chose not to mount folder %s", full.c_str());
      else
        logdbg("Nobody could be asked whether to mount folder %s: not mounted, the default answer", full.c_str());
      return false;
    }
    logdbg("User chose to mount folder %s", full.c_str());
  }
  for (const OvPath &file : ov_find_files(full, "*.*", true))
  {
    OvBytes bytes;
    if (!ov_read_file(file, bytes))
      continue;
    OvPath relative = file;
    // Made relative to `full`, the same base the search started from, so the key holds just the
    // part below the mounted folder.
    relative.makeRelative(full);
    add(joinKey(mount_point, relative.text()), bytes.data(), bytes.size(), nullptr);
  }
  return true;
}

// False means that the archive was missing, refused or could not be opened. Entries that fail to
// read later are skipped and do not change the result.
bool FileManager::mountZipFile(const char *mount_point, const OvPath &archive, NameSet *mounted, int signature_mode)
{
  if (reservedMountPoint(mount_point))
    return false;
  const OvPath full = archive.isFull() ? archive : ov_path_join(ov_exe_folder(), archive.text());
  if (!ov_file_exists(full))
  {
    logdbg("File %s doesn't exist", full.c_str());
    return false;
  }
  logdbg("Mounting %s...", full.c_str());
  // The order of the tests matters: with checks off or in mode 2 the signature is not read at all,
  // and the question comes up only after verification has failed.
  if (checkSignatures && signature_mode != 2 && !verify_zip_file_sign(full.c_str(), signKey) &&
      !askUnsignedPlugin(full, signature_mode))
    return false;
  int error = 0;
  zip_t *z = zip_open(full.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!z)
  {
    logdbg("Couldn't open %s, error %d", full.c_str(), error);
    return false;
  }
  // Each entry's bytes are copied into a stream of the manager, so the archive can be closed
  // straight afterwards.
  mountEntries(mount_point, z, mounted);
  zip_discard(z);
  return true;
}

// Works on the caller's bytes without copying them, so `bytes` must stay unchanged until the
// archive is discarded, which happens before every return that follows a successful open.
bool FileManager::mountZipBuffer(const char *mount_point, const std::vector<char> &bytes, NameSet *mounted,
  bool check_signature)
{
  if (reservedMountPoint(mount_point) || bytes.empty())
    return false;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the data, which still belongs to the vector.
  zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src)
  {
    logdbg("Couldn't create %u bytes len zip buffer, error %d (%s)", unsigned(bytes.size()), zip_error_code_zip(&error),
      zip_error_strerror(&error));
    zip_error_fini(&error);
    return false;
  }
  zip_t *z = zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!z)
  {
    logdbg("Couldn't open in-memory %d bytes size .zip file, error %d (%s)", int(bytes.size()), zip_error_code_zip(&error),
      zip_error_strerror(&error));
    // A failed open leaves the source with the caller, so it is freed here. After a successful
    // open the archive owns it and `zip_discard` releases it.
    zip_source_free(src);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  // Checked before `mountEntries`, so no entry of a refused archive reaches the table.
  if (check_signature && checkSignatures && !verify_zip_buffer_sign(bytes.data(), bytes.size(), signKey))
  {
    zip_discard(z);
    return false;
  }
  mountEntries(mount_point, z, mounted);
  zip_discard(z);
  return true;
}

// One bad entry costs just itself: each failure is logged and the loop goes on, so the result is
// always true. What was really mounted can be told from `mounted`.
bool FileManager::mountEntries(const char *mount_point, zip_t *z, NameSet *mounted)
{
  // Shared by all entries to reuse its memory; `read_zip_stream` clears it at the start of each
  // read.
  std::vector<char> buffer;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    // libzip fills in the fields it knows and flags them in `valid`; without the flags the name
    // and size below could not be relied on.
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
    {
      logdbg("Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    const std::string key = joinKey(mount_point, st.name);
    zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (!f)
    {
      logdbg("Couldn't open %s in .zip", key.c_str());
      logdbg("Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    const bool read = read_zip_stream(f, st.size, MAX_MOUNTED_FILE_BYTES, buffer);
    // Closed before the result is looked at, so the failure path does not leak the entry.
    zip_fclose(f);
    if (!read)
    {
      logdbg("Couldn't read %s from .zip", key.c_str());
      logdbg("Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    add(key, buffer.data(), size_t(st.size), mounted);
  }
  return true;
}

// The stream is shared, not copied: a second call for the same file rewinds the one the first
// caller holds. The pointer lives until `unmountAll` or the manager's end; mounting the key again
// does not free it.
MemGeneralLoadCB *FileManager::readFile(const char *name)
{
  if (!name || !*name)
    return nullptr;
  std::lock_guard<std::mutex> guard(tableLock);
  auto it = table.find(name);
  if (it == table.end())
    return nullptr;
  used.insert(it->second);
  MemGeneralLoadCB *s = streams[it->second].get();
  s->seekto(0);
  return s;
}

bool FileManager::copyFile(const char *name, std::string &out)
{
  if (!name || !*name)
    return false;
  std::lock_guard<std::mutex> guard(tableLock);
  auto it = table.find(name);
  if (it == table.end())
    return false;
  used.insert(it->second);
  // Copies from the stream's memory without moving its read position, so a reader on the main
  // thread is not disturbed.
  const auto rom = streams[it->second]->getTargetRomData();
  out.assign(static_cast<const char *>(rom.data), size_t(rom.size));
  return true;
}

std::string FileManager::resolveLink(const char *name)
{
  std::lock_guard<std::mutex> guard(tableLock);
  auto it = table.find(name ? name : "");
  if (it == table.end())
    return "";
  MemGeneralLoadCB *s = streams[it->second].get();
  const auto rom = s->getTargetRomData();
  // The hash is part of the alias, so changed content gets a new name: "ui/a.css" becomes
  // ".links/ui/a.css." and 40 hex digits, and after a remount with other bytes the digits differ.
  const std::string digest = ov_sha1_hex(static_cast<const uint8_t *>(rom.data), size_t(rom.size));
  const std::string alias = std::string(LINKS) + "/" + name + "." + digest;
  logdbg("%s link to %s", alias.c_str(), name);
  const size_t index = it->second;
  // The alias shares the stream of the original, so no bytes are duplicated.
  table[alias] = index;
  used.insert(index);
  return alias;
}

void FileManager::unmountAll()
{
  std::lock_guard<std::mutex> guard(tableLock);
  // All three are cleared under one lock because the indices in `table` and `used` mean nothing
  // without `streams`, and new mounts count from 0 again.
  table.clear();
  used.clear();
  streams.clear();
}
