// The launcher's virtual file table: every page, style, script and setting
// the launcher reads comes from files mounted into it from folders and zip
// archives (on disk or in memory).
//
// Keys are the mount point and the file's path below the mounted folder, or
// the archive's entry name as stored, joined with '/' (the path alone for an
// empty mount point); they compare without letter case. Each mounted file is
// a copy of its bytes in a stream that the manager owns; a key mounted again
// points to the new stream and the old one stays unreferenced until
// `unmountAll`. Keys beginning with ".links" are content aliases made by
// `resolveLink`. Main thread only, except copyFile; the table's lock keeps
// the main thread's changes from meeting copyFile.
#pragma once

#include <ioSys/kvl_memIo.h>
#include <ov_path.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class OvWatchdog;

class FileManager
{
public:
  struct KeyLess
  {
    bool operator()(const std::string &a, const std::string &b) const;
  };
  using NameSet = std::set<std::string, KeyLess>;

  // Signature checks of plugin archives are asked for outside developer
  // mode; a developer mounts folders without a question.
  FileManager(bool check_signatures, bool developer);
  // Logs every mounted file that was never read.
  ~FileManager();
  FileManager(const FileManager &) = delete;
  FileManager &operator=(const FileManager &) = delete;

  // A relative folder is taken from the current folder. Outside developer
  // mode the user is asked first (watchdog paused meanwhile).
  bool mountFolder(const char *mount_point, const OvPath &folder);
  // A relative archive path is taken from the program's folder. While
  // signatures are checked, modes 0 and 1 verify the archive's signature and
  // ask the user about an archive without a valid one (1 also offers to
  // delete it); mode 2 mounts without any check.
  bool mountZipFile(const char *mount_point, const OvPath &archive, NameSet *mounted, int signature_mode);
  bool mountZip(const char *mount_point, const OvPath &archive, int signature_mode)
  {
    return mountZipFile(mount_point, archive, nullptr, signature_mode);
  }
  // With `check_signature` (and signatures checked) an archive without a
  // valid signature is refused without a question.
  bool mountZipBuffer(const char *mount_point, const std::vector<char> &bytes, NameSet *mounted,
    bool check_signature = false);

  // The file's stream rewound to its start, or null; the manager keeps it.
  MemGeneralLoadCB *readFile(const char *name);
  // Any thread: a copy of the file's bytes (the file counts as read); false
  // when it is not mounted.
  bool copyFile(const char *name, std::string &out);
  // The alias ".links/<name>.<sha1 of the content>" of a mounted file, or "".
  std::string resolveLink(const char *name);
  void unmountAll();
  // Outside developer mode: archives must carry a valid signature.
  bool checksSignatures() const { return checkSignatures; }

  OvWatchdog *watchdog = nullptr;
  // The PEM public key archive signatures are verified with.
  std::string signKey;

private:
  void add(const std::string &key, const void *data, size_t size, NameSet *mounted);
  bool mountEntries(const char *mount_point, struct zip *archive, NameSet *mounted);
  static std::string joinKey(const char *mount_point, const std::string &name);
  // Modes 0 and 1: the user's answer about an archive without a valid signature.
  bool askUnsignedPlugin(const OvPath &archive, int signature_mode);

  bool checkSignatures;
  bool developer;
  std::map<std::string, size_t, KeyLess> table;
  std::vector<std::unique_ptr<MemGeneralLoadCB>> streams;
  std::set<size_t> used;
  std::mutex tableLock; // over table, streams and used
};
