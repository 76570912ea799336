// The .ovp package description: one bencoded dictionary that carries a
// BitTorrent multi-file "info" dictionary (the torrent engine downloads the
// game from it) and the engine's own "ovp" dictionary (project, version,
// folder, format version and file tags). The reader turns a description
// into an OvdOvpData record; OvdOvpStatus (<ovload/ovd_ovpStatus.h>) is the
// copy the launcher gets.
//
// Format 1 lists its files in "ovp"."files" (path, hash text, size); format
// 2 ("ovp"."ovp_version" 2 or more) uses the torrent's "info"."files" with
// per-file SHA-1, mtime, pad files and tag patterns per platform.
//
// Every file path is relative to the game folder and is refused when it
// could leave it or alias another entry: empty, "." or ".." components, a
// leading "/", "\", ":" or NUL anywhere, or a path equal to an earlier one
// ignoring case (the game also runs on case-insensitive file systems).
#pragma once

#include <ovload/ovd_interfaces.h>

#include <ov_path.h>
#include <ov_text.h>

#include <map>
#include <set>
#include <stdint.h>
#include <string>
#include <vector>

enum : uint32_t
{
  OVD_OVP_KEEP_PIECES = 1,   // keep "info"."pieces"
  OVD_OVP_KEEP_SECTIONS = 2, // keep the other top-level keys
};

enum : int32_t
{
  OVD_KIND_NONE = 0,
  OVD_KIND_BIN = 1,
  OVD_KIND_EXE = 2,
  OVD_KIND_SIGN = 3,
  OVD_KIND_APP = 4,
};

enum class OvdPartialPick : int32_t
{
  Undecided,
  Skipped,
  Wanted,
};

struct OvdOvpData
{
  struct FileEntry
  {
    OvPath path;
    int64_t length = 0;
    int64_t mtime = 0; // Unix seconds; 0 in format 1
    std::string hash;  // 40 lower-case hex digits (format 2), the "hash" text (format 1)
    std::set<std::string> tags;
    bool hasKind = false;
    bool inPack = false;
    bool ignorable = false;
    int64_t zipSize = 0;
    std::vector<OvPath> zipParts;
    int32_t kind = OVD_KIND_NONE;
    // Kept by the actions: the check and the download set it.
    OvdFileState state = OV2_FILE_UNCHECKED;
    // For a file of a partially installed pack: whether the download takes
    // it, decided once by whether it is on disk, or set when it is asked for.
    OvdPartialPick partialPick = OvdPartialPick::Undecided;

    bool hasAnyTag(const std::set<std::string> &names) const;
  };

  std::string project;
  std::string version;
  std::string name;
  std::set<std::string> packs; // names of "pack_" tags whose chosen list is not empty
  int32_t pieceLength = 0;
  bool hasPadFiles = false;
  std::vector<FileEntry> files; // pad files left out
  std::map<std::string, std::vector<uint32_t>> tagFiles;
  OvBytes infoHash; // SHA-1 of the exact bytes of "info"
  OvBytes pieces;
  std::map<std::string, OvBytes> sections;
  OvPath folder;

  void reset();
};

// Reads the whole file and parses it. "Couldn't load file %s" when it cannot
// be read. Any thread; the caller owns the record.
bool ovd_load_ovp_file(const OvPath &path, OvdOvpData &record, uint32_t flags);
// On failure the record is left reset and one line says why (a bencode
// error is the bencode reader's line). Any thread.
bool ovd_parse_ovp(const OvBytes &bytes, OvdOvpData &record, uint32_t flags);

// The process-wide reader settings; each parse works on a copy taken at its
// start. Nothing clears them but the reset for tests.
void ovd_ovp_force_pc_platform();
// Ignores an empty key.
void ovd_ovp_add_extra_platform_key(const std::string &key);
void ovd_ovp_reset_settings();

// Whether a relative path of a description stays inside the game folder.
bool ovd_is_safe_relative_path(const std::string &text);
