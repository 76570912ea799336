// Suffix folder listings from mounted images and real folders under every
// base path (see kvl_findFile.h). Real folders are walked with the standard
// library's directory iteration, which never follows links into folders.
#include <osApiWrappers/kvl_findFile.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <filesystem>
#include <string.h>
#include <utility>

namespace fs = std::filesystem;

namespace
{
// "*" and "*.*" are any name, "*.ext" is ".ext"; other wildcards are refused.
bool suffix_of_mask(const char *mask, String &out)
{
  if (!mask || strcmp(mask, "*") == 0 || strcmp(mask, "*.*") == 0)
    out = "";
  else if (mask[0] == '*' && mask[1] == '.' && !strpbrk(mask + 1, "*?"))
    out = mask + 1;
  else
    out = mask;
  // A mask that fits neither shortcut arrives here unchanged, so "*.a?" is still whole and gets
  // refused, while a plain ending such as "_d.txt" passes as it is.
  if (strpbrk(out.c_str(), "*?"))
  {
    logerr("%s: bad file_suffix_to_match=\"%s\", no wildcard matching allowed!", "find_files_in_folder", mask);
    return false;
  }
  return true;
}

// The length test comes first because the tail address would otherwise lie before the start of the
// string. For "a.txt" and ".txt" the comparison starts at offset 5 - 4 = 1.
bool ends_with(const char *s, size_t len, const char *suffix, size_t suffixLen)
{
  return len >= suffixLen && memcmp(s + len - suffixLen, suffix, suffixLen) == 0;
}

// Builds the lower-case prefix base + folder + "/" and appends each image entry that starts with
// it and ends in the suffix. Entry names and mount paths are compared as stored, so an upper-case
// letter in a compared part prevents a match.
void list_images_under(FileNameList &list, const char *base, const char *folder, const char *suffix, bool recursive)
{
  char dir[KVL_MAX_PATH], lowSuffix[KVL_MAX_PATH];
  // The 3 spare bytes are the "." used for an empty folder, the added "/" and the terminator. Text
  // that does not fit adds nothing to the list.
  if (strlen(base) + strlen(folder) + 3 > sizeof(dir) || strlen(suffix) >= sizeof(lowSuffix))
    return;
  strcpy(dir, base);
  strcat(dir, folder[0] ? folder : ".");
  strcat(dir, "/");
  normalize_path_in_place(dir);
  str_lower_fast(dir);
  str_lower_fast(strcpy(lowSuffix, suffix));
  size_t suffixLen = strlen(lowSuffix);
  // The leading slash is dropped here and from the mount path below, so "/data/" and "data/"
  // compare as equal.
  const char *dirNoSlash = dir[0] == '/' ? dir + 1 : dir;

  // The read lock covers the whole walk, since slots, images and entry names are used in place. An
  // early return added below must unlock first.
  arkfs_lock_read();
  int count = 0;
  const ArkfsMountSlot *slots = arkfs_get_mounted_list(count);
  for (int s = 0; s < count; s++)
  {
    const char *inner = dirNoSlash;
    if (slots[s].mountPathLen)
    {
      const char *mp = slots[s].mountPath[0] == '/' ? slots[s].mountPath + 1 : slots[s].mountPath;
      size_t n = strlen(mp);
      // The folder must lie at or below the mount path. Asking for "data/" skips an image mounted
      // at "data/gui/", even in a recursive listing.
      if (strncmp(dirNoSlash, mp, n) != 0)
        continue;
      // With the folder "data/gui/" and the mount path "data/", the prefix looked for inside the
      // image is "gui/".
      inner = dirNoSlash + n;
    }
    else if (base[0])
      continue; // an image without mount path serves only the bare names
    // "./" stays when the folder is the image's root after normalisation.
    if (strcmp(inner, "./") == 0 || strcmp(inner, ".") == 0)
      inner = "";
    size_t innerLen = strlen(inner);
    ArkfsImage *img = slots[s].image;
    for (int e = 0, n = img->entryCount(); e < n; e++)
    {
      const char *name = img->entryName(e);
      if (!name || !name[0] || strncmp(name, inner, innerLen) != 0)
        continue;
      const char *rest = name + innerLen;
      // A slash after the prefix means a subfolder: with "gui/", the entry "gui/icons/a.png"
      // leaves "icons/a.png" and is skipped unless the listing is recursive.
      if (!recursive && strchr(rest, '/'))
        continue;
      if (!ends_with(rest, strlen(rest), lowSuffix, suffixLen))
        continue;
      if (slots[s].mountPathLen)
      {
        String full(slots[s].mountPath);
        full.aprintf(0, "%s", name);
        list.push_back(static_cast<String &&>(full));
      }
      else
        list.emplace_back(name);
    }
  }
  arkfs_unlock_read();
}

// The pass with an empty base always runs and is the one that reaches images without a mount path.
// Empty base paths are skipped in the loop, or that pass would be repeated.
void list_images(FileNameList &list, const char *folder, const char *suffix, bool recursive)
{
  list_images_under(list, "", folder, suffix, recursive);
  for (int i = 0; const char *base = get_base_path(i); i++)
    if (base[0] && base_path_has_images(i))
      list_images_under(list, base, folder, suffix, recursive);
}

typedef std::vector<std::pair<fs::path, fs::path>> FolderPairs;

// Pairs each existing folder with the base path it was found under. An absolute folder gets an
// empty base, which later tells add_directory_entry to keep the full path.
FolderPairs gather_folders_in_base_paths(const char *folder)
{
  FolderPairs pairs;
  pairs.reserve(8);
  // The error_code form of exists does not throw on a file system error. A folder that is simply
  // absent under one base path is normal and is passed over without a log line.
  auto consider = [&](const fs::path &base, const fs::path &full) {
    std::error_code ec;
    bool exists = fs::exists(full, ec);
    if (ec)
      logerr("gather_folders_in_base_paths: fs::exists(%s) failed: %s", full.c_str(), ec.message().c_str());
    else if (exists)
      pairs.emplace_back(base, full);
  };
  if (folder[0] != '%' && is_path_abs(folder))
    consider(fs::path(), fs::path(folder));
  else
    for (int i = 0; const char *base = get_base_path(i); i++)
      consider(fs::path(base), fs::path(std::string(base) + folder));
  return pairs;
}

void add_directory_entry(FileNameList &list, const fs::path &base, const fs::directory_entry &entry, const char *suffix,
  size_t suffixLen)
{
  std::error_code ec;
  // This test follows symbolic links, so a link to a regular file is listed too.
  bool regular = entry.is_regular_file(ec);
  if (ec)
  {
    logerr("add_directory_entry: is_regular_file(%s) failed: %s", entry.path().c_str(), ec.message().c_str());
    return;
  }
  if (!regular)
    return;
  const std::string &path = entry.path().native();
  // The suffix is compared with its case kept, unlike in the image listing, which lowers it first.
  if (suffixLen && !ends_with(path.c_str(), path.size(), suffix, suffixLen))
    return;
  // The relative path is worked out from the text alone: base "/game/" and file "/game/gui/a.txt"
  // give "gui/a.txt".
  list.emplace_back(base.empty() ? path.c_str() : entry.path().lexically_relative(base).c_str());
}

template <class It>
void iterate(FileNameList &list, const fs::path &base, const fs::path &full, const char *suffix, const char *what)
{
  size_t suffixLen = strlen(suffix);
  std::error_code ec;
  It it(full, ec), end;
  // increment(ec) is used instead of ++, which would throw on failure. An error ends the walk, and
  // the files added before it stay in the list.
  for (; !ec && it != end; it.increment(ec))
    add_directory_entry(list, base, *it, suffix, suffixLen);
  if (ec)
    logerr("find_real_files_in_folder_ex: %s of %s failed: %s", what, full.c_str(), ec.message().c_str());
}
} // namespace

void find_real_files_in_folder_ex(FileNameList &list, const char *folder, const char *suffix, bool recursive)
{
  for (const auto &[base, full] : gather_folders_in_base_paths(folder))
    if (recursive)
      iterate<fs::recursive_directory_iterator>(list, base, full, suffix, "recursive iteration");
    else
      iterate<fs::directory_iterator>(list, base, full, suffix, "iteration");
}

int find_files_in_folder(FileNameList &list, const char *folder, const char *suffix, bool images, bool real_files,
  bool recursive)
{
  String sfx;
  if (!suffix_of_mask(suffix, sfx))
    return 0;
  if (!folder)
    folder = "";
  if (folder[0] == '%')
    resolve_named_mount(folder, nullptr);
  size_t before = list.size();
  if (images)
    list_images(list, folder, sfx.c_str(), recursive);
  if (real_files)
    find_real_files_in_folder_ex(list, folder, sfx.c_str(), recursive);
  if (images && real_files)
  {
    // Sorting must come first because unique only drops equal neighbours. It covers the whole
    // list, including entries the caller already had. With a single source this step is skipped,
    // so names keep the order they were found in.
    std::sort(list.begin(), list.end(), [](const String &a, const String &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return int(list.size()) - int(before);
}
