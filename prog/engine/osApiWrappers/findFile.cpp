// Wildcard file search over the base paths (see kvl_findFile.h).
//
// A search slot owns one open directory; the slot lock is held only while a
// slot changes hands. Entries are examined without following symbolic
// links, so a link to a folder is reported as a file and tree walks built on
// this search never leave the tree through a link.
#include <osApiWrappers/kvl_findFile.h>
#include <osApiWrappers/kvl_critSec.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include "basePathWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

struct RealFind
{
  int state; // -1 free, 0 taken, 1 listing
  DIR *dir;
  bool wantFolders;
  char pattern[KVL_FIND_NAME_SIZE];
};

namespace
{
struct SearchSlots
{
  KvlCritSec lock{"findfile"};
  RealFind slots[KVL_MAX_FILE_SEARCHES];
  SearchSlots()
  {
    for (RealFind &s : slots)
      s.state = -1, s.dir = nullptr;
  }
};

SearchSlots &search_slots()
{
  static SearchSlots t;
  return t;
}

RealFind *take_search_slot()
{
  SearchSlots &t = search_slots();
  ScopedCritSec guard(t.lock);
  for (RealFind &s : t.slots)
    if (s.state < 0)
    {
      s.state = 0;
      s.dir = nullptr;
      return &s;
    }
  return nullptr;
}

void release_search_slot(RealFind *s)
{
  SearchSlots &t = search_slots();
  ScopedCritSec guard(t.lock);
  int i = int(s - t.slots);
  KVL_ASSERT_RETURN((i >= 0) && (i < KVL_MAX_FILE_SEARCHES));
  if (s->dir)
    closedir(s->dir);
  s->dir = nullptr;
  s->state = -1;
}

// One character of a name: a whole UTF-8 sequence, so "?" matches what the
// user sees as one letter.
const char *next_char(const char *s)
{
  s++;
  while ((*s & 0xC0) == 0x80)
    s++;
  return s;
}

bool glob_match(const char *p, const char *s)
{
  const char *star = nullptr, *resume = nullptr;
  while (*s)
  {
    if (*p == '?')
      p++, s = next_char(s);
    else if (*p && *p == *s)
      p++, s++;
    else if (*p == '*')
      star = p++, resume = s;
    else if (star)
      p = star + 1, s = resume = next_char(resume);
    else
      return false;
  }
  while (*p == '*')
    p++;
  return !*p;
}

// Reads entries until one matches; fills the record. False at the end.
bool next_entry(RealFind *s, FindFileRecord *rec)
{
  while (dirent *e = readdir(s->dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || !match_file_mask(s->pattern, e->d_name))
      continue;
    if (e->d_type == DT_DIR && !s->wantFolders)
      continue; // the directory entry already tells: no status call needed

    struct stat st;
    if (fstatat(dirfd(s->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    bool folder = S_ISDIR(st.st_mode);
    if (folder && !s->wantFolders)
      continue;
    size_t len = strlen(e->d_name);
    if (len >= sizeof(rec->name))
      continue;
    memcpy(rec->name, e->d_name, len + 1);
    rec->size = st.st_size;
    rec->atime = st.st_atime;
    rec->mtime = st.st_mtime;
    rec->ctime = st.st_ctime;
    rec->attr = (folder ? KVL_FA_DIREC : 0) | ((st.st_mode & S_IWUSR) ? 0 : KVL_FA_RDONLY) |
                (e->d_name[0] == '.' ? KVL_FA_HIDDEN : 0);
    return true;
  }
  return false;
}

bool start_search(FindFileRecord *rec, const char *base)
{
  rec->slot = nullptr;
  RealFind *s = take_search_slot();
  if (!s)
  {
    logerr("too many file search requests (%d), can't process '%s'", KVL_MAX_FILE_SEARCHES, rec->mask);
    return false;
  }
  PathBuffer path;
  const char *slash = strrchr(rec->mask, '/');
  const char *pattern = slash ? slash + 1 : rec->mask;
  bool ok = strlen(pattern) < sizeof(s->pattern) && compose_path(path, PathBuffer::SIZE, base, rec->mask);
  if (ok)
  {
    strcpy(s->pattern, pattern);
    size_t folderLen = strlen(base) + (slash ? slash - rec->mask + 1 : 0);
    path[folderLen] = 0;
    s->dir = opendir(folderLen ? path : ".");
    s->wantFolders = rec->attrMask & KVL_FA_DIREC;
    ok = s->dir && next_entry(s, rec);
  }
  if (!ok)
  {
    release_search_slot(s);
    return false;
  }
  s->state = 1;
  rec->slot = s;
  return true;
}
} // namespace

bool match_file_mask(const char *mask, const char *name)
{
  if (strcmp(mask, "*.*") == 0)
    return true;
  return glob_match(mask, name);
}

int find_file_first(const char *mask, int attr_mask, FindFileRecord *rec)
{
  if (!rec)
    return 0;
  rec->attrMask = uint8_t(attr_mask);
  rec->baseIndex = -1;
  rec->slot = nullptr;
  if (!mask || strlen(mask) >= sizeof(rec->mask))
    return 0;
  if (mask[0] == '%')
    resolve_named_mount(mask, nullptr);
  strcpy(rec->mask, mask);
  if (is_path_abs(mask))
  {
    if (start_search(rec, ""))
      return rec->baseIndex = 0, 1;
    return 0;
  }
  for (int i = 0; const char *base = get_base_path(i); i++)
    if (start_search(rec, base))
      return rec->baseIndex = i, 1;
  return 0;
}

int find_file_next(FindFileRecord *rec)
{
  if (!rec || !rec->slot)
    return 0;
  if (next_entry(rec->slot, rec))
    return 1;
  if (is_path_abs(rec->mask))
    return 0;
  for (int i = rec->baseIndex + 1; const char *base = get_base_path(i); i++)
  {
    FindFileRecord next = *rec;
    if (start_search(&next, base))
    {
      release_search_slot(rec->slot);
      *rec = next;
      rec->baseIndex = i;
      return 1;
    }
  }
  return 0;
}

int find_file_close(FindFileRecord *rec)
{
  if (!rec || rec->baseIndex < 0 || rec->baseIndex >= KVL_MAX_BASE_PATHS)
    return 0;
  if (rec->slot)
    release_search_slot(rec->slot);
  rec->slot = nullptr;
  return 1;
}
