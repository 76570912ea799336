// What the agent reads from a game folder's launcher: single members of its
// UI archive "launcherr.dat" (a zip), the launcher's version from its
// "version.txt", and the switch-off of the launcher's own background update
// in the configuration its "settings.blk" names. Any thread; each call opens
// the archive on its own.
#pragma once

#include <ov_path.h>
#include <ov_text.h>

#include <string>

// The launcher's UI archive in a game folder.
constexpr const char *LAUNCHER_ARCHIVE_NAME = "launcherr.dat";
// Members beyond this are no members a launcher has.
constexpr uint64_t MAX_ZIP_MEMBER_BYTES = 16 << 20;
// A launcher configuration beyond this is not rewritten.
constexpr size_t MAX_LAUNCHER_CONFIG_BYTES = 4 << 20;

// The whole member whose name equals `member` ignoring ASCII case; false
// when the archive or the member cannot be read (each logged) or no member
// has the name (not logged).
bool readZipMember(const OvPath &archive, const char *member, OvBytes &bytes);
// The version in the folder's archive, trimmed; empty when it has none that
// is a version text (1 to 32 printable bytes).
std::string readLauncherVersion(const OvPath &folder);
// Sets "launcher/bg_update" to false in the configuration that the
// archive's "settings.blk" names ("config", default "config.blk"), a plain
// file name in the game folder; the file is replaced whole. False, logged,
// when anything on the way cannot be read, the name is no plain file name,
// or the file cannot be written.
bool disableLauncherBgUpdate(const OvPath &folder);
