// File search with wildcard masks and suffix folder listings.
//
// find_file_first/next/close iterate the entries that match a mask ("*" and
// "?" in its last part; "*.*" matches every name) under every base path in
// turn. At most 32 searches run at once process-wide.
#pragma once

#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_string.h>

#include <stdint.h>
#include <vector>

constexpr int KVL_MAX_FILE_SEARCHES = 32;
constexpr int KVL_FIND_NAME_SIZE = 260;

enum
{
  KVL_FA_RDONLY = 0x01,
  KVL_FA_HIDDEN = 0x02, // names that begin with "."
  KVL_FA_SYSTEM = 0x04,
  KVL_FA_DIREC = 0x10, // in the attribute mask: folders are wanted too
};

struct RealFind;

struct FindFileRecord
{
  int baseIndex = -1;
  uint8_t attrMask = 0;
  RealFind *slot = nullptr;
  char mask[KVL_MAX_PATH] = "";
  char name[KVL_FIND_NAME_SIZE] = "";
  int64_t atime = 0, mtime = 0, ctime = 0;
  int64_t size = 0;
  uint8_t attr = 0;
};

// 1 with the first entry in the record, 0 when nothing matched.
int find_file_first(const char *mask, int attr_mask, FindFileRecord *rec);
int find_file_next(FindFileRecord *rec);
// 1 when the record held a search. Call after every successful first.
int find_file_close(FindFileRecord *rec);
// True when the name matches a mask's last part ("*", "?"; "*.*" is all).
bool match_file_mask(const char *mask, const char *name);

typedef std::vector<String> FileNameList;

// Appends every file of a folder whose name ends with the suffix ("*.blk"
// means ".blk"; "*" and "*.*" mean any) from mounted images and/or real
// files. Returns how much the list grew (with both sources the list is
// sorted and duplicates dropped, so it can shrink).
int find_files_in_folder(FileNameList &list, const char *folder, const char *suffix = "", bool images = true,
  bool real_files = true, bool recursive = false);
void find_real_files_in_folder_ex(FileNameList &list, const char *folder, const char *suffix, bool recursive);
