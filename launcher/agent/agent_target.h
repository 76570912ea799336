// A target: one game installation that a launcher registered with the agent
// by a target file in the agent's targets folder. The file is DataBlock text
// of string parameters:
//   folder        the game folder (full path; the table's key)
//   project, tag  what the version service knows the game as
//   execute       the game's launcher program (full path)
//   params        its parameters for every run, as one command-line text
//   bg_parameter  added for background runs ("-background")
//   launcher      the launcher's id for its own version service, kept only
//                 when the self-updater lies beside `execute`
// The package-server hosts come from the folder's "ovpmaster.blk" and live
// in the agent's host table, which the record refers to by index.
#pragma once

#include <ov_path.h>

#include <stdint.h>
#include <string>
#include <vector>

// The self-updater's program beside a launcher.
constexpr const char *SELF_UPDATER_NAME = "brannoc_downloader";
// A target file beyond this is no file of a launcher's.
constexpr size_t MAX_TARGET_FILE_BYTES = 64 * 1024;

struct AgentTarget
{
  std::string project;
  std::string tag;
  OvPath execute;
  std::string params;
  std::string bgParameter;
  std::string launcher;
  int64_t fileTime = 0;  // the target file's last write, Unix seconds
  bool checked = false;  // its check started (or its launcher runs) since the flags were cleared
  int64_t lastCheck = 0; // when its last check finished in this run; 0: never
  std::string icon;      // its launcher's picture "<execute>.png"; empty: none
  uint32_t host = 0;
  std::vector<uint32_t> fallbackHosts;
  int32_t address = -1; // -1: no fallback address
};

// Distinct host texts, only ever appended to, so an index stays valid for
// the agent's life. Main thread.
class HostTable
{
public:
  uint32_t intern(const std::string &text);
  const std::string &text(uint32_t index) const { return entries[index]; }
  size_t size() const { return entries.size(); }

private:
  std::vector<std::string> entries;
};

enum class TargetLoad
{
  Usable,
  Broken,      // not a usable target file: to be deleted
  FolderGone,  // the game folder is gone while its parent is there: to be deleted
  Unreachable, // neither the folder nor its parent is there (a disk not mounted): kept
};

// The package server of a target whose folder names no host of its own.
struct DefaultHosts
{
  std::string host;
  std::string address; // empty: none
};

// Reads one target file into `target` and `folder`, each failure with its
// log line. Main thread.
TargetLoad loadTarget(const OvPath &file, AgentTarget &target, OvPath &folder, HostTable &hosts,
  const DefaultHosts &defaults);
// The lines of a new or changed target.
void logTarget(const OvPath &folder, const AgentTarget &target);
// "brannoc_downloader" beside the target's launcher program.
OvPath selfUpdaterPath(const AgentTarget &target);
// The launcher's picture, "<program>.png", when there is one.
std::string loadTargetIcon(const OvPath &program);
