/*
 * Reads and changes registry values by loading a root's whole file into a tree for each call;
 * nothing is cached between calls. Getters go through read_root, which takes no lock because files
 * are only replaced by rename. Setters and deletions go through change_root, which holds the
 * root's lock from loading to storing, so no other writer's change falls in between. Both hand the
 * tree to a callback whose result becomes the caller's result.
 */
#include "registry.h"
#include "registryFile.h"

#include <osApiWrappers/kvl_fdWrite.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char *root_name(uint32_t root)
{
  switch (root)
  {
    case REGISTRY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case REGISTRY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case REGISTRY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case REGISTRY_USERS: return "HKEY_USERS";
    case REGISTRY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    default: return nullptr;
  }
}

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 to skip the
// leading slash, and a folder that exists already is no failure.
bool make_folders(const std::string &folder)
{
  for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1))
  {
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    if (at == std::string::npos)
      return true;
  }
}

bool read_whole(const std::string &file, std::string &text)
{
  text.clear();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is a root without values yet, not an error; other failures to open count as
  // unreadable.
  if (fd < 0)
    return errno == ENOENT;
  char buf[16384];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    text.append(buf, size_t(n));
  close(fd);
  return n == 0;
}

// The root's tree; a file that does not parse counts as empty. `corrupt`
// tells the caller that it did not.
RegistryTree load(const std::string &file, bool &corrupt)
{
  RegistryTree tree;
  std::string text;
  corrupt = false;
  if (!read_whole(file, text))
    corrupt = true;
  else if (!text.empty() && !registry_parse(text, tree))
  {
    corrupt = true;
    // Drops the entries that were parsed before the bad line, so that no half-read tree is used or
    // written back.
    tree.clear();
  }
  if (corrupt)
    logerr("registry: %s cannot be read, its values count as missing", file.c_str());
  return tree;
}

bool store(const std::string &folder, const std::string &file, const RegistryTree &tree)
{
  // The temporary file sits beside the target, since rename is atomic only within one file system.
  std::string temp = file + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  const std::string text = registry_serialize(tree);
  // The data must be on disk before the rename; otherwise a crash could leave the new name on an
  // incomplete file.
  bool ok = write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  // The close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), file.c_str()) != 0)
  {
    unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. A failure here is not reported, as the new
  // file is already in place.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0)
  {
    fsync(dir);
    close(dir);
  }
  return true;
}

template <class Read>
bool read_root(uint32_t root, Read read)
{
  const char *name = root_name(root);
  if (!name)
    return false;
  bool corrupt = false;
  const RegistryTree tree = load(registry_folder() + "/" + name, corrupt);
  return read(tree);
}

// Runs `change` on the root's tree under the root's lock and writes the
// tree back when it returns true.
template <class Change>
bool change_root(uint32_t root, Change change)
{
  const char *name = root_name(root);
  const std::string folder = registry_folder();
  if (!name || !make_folders(folder))
    return false;
  const std::string file = folder + "/" + name;
  // The lock is on a file of its own because each store replaces the data file; a lock on that
  // would stay with the old one while the next writer locked the new one.
  int lock = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0)
    return false;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR)
  {
  }
  bool corrupt = false;
  RegistryTree tree = load(file, corrupt);
  // Has to happen before the store, which would otherwise overwrite the unreadable file.
  if (corrupt && rename(file.c_str(), (file + ".bad").c_str()) == 0)
    logerr("registry: kept the unreadable %s aside as %s.bad", file.c_str(), file.c_str());
  // When `change` returns false nothing is written, and the caller gets false.
  bool ok = change(tree) && store(folder, file, tree);
  close(lock); // releases the lock
  return ok;
}

// The result points into `tree` and is valid only as long as it, so the getters copy the value out
// inside their callbacks.
const RegistryValue *find_value(const RegistryTree &tree, const char *path, const char *name)
{
  auto key = tree.find(registry_fold(registry_clean_path(path)));
  if (key == tree.end())
    return nullptr;
  auto value = key->second.values.find(registry_fold(name));
  return value == key->second.values.end() ? nullptr : &value->second;
}

bool set_value(uint32_t root, const char *path, const RegistryValue &value)
{
  return change_root(root, [&](RegistryTree &tree) {
    RegistryKey &key = registry_add_key(tree, registry_clean_path(path));
    RegistryValue &slot = key.values[registry_fold(value.name)];
    // An existing value keeps its first spelling: setting "PATH" where "Path" is stored changes
    // the data but not the name.
    std::string spelling = slot.name.empty() ? value.name : slot.name;
    slot = value;
    slot.name = spelling;
    return true;
  });
}
} // namespace

std::string registry_folder()
{
  const char *config = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as it would depend on the working directory.
  if (config && *config == '/')
    return std::string(config) + "/korvel/registry";
  const char *home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/korvel/registry";
}

bool registry_key_exists(uint32_t root, const char *path)
{
  return read_root(root, [&](const RegistryTree &tree) {
    const std::string folded = registry_fold(registry_clean_path(path));
    // The empty path is the root itself, which exists even before its file does.
    return folded.empty() || tree.count(folded) > 0;
  });
}

bool registry_value_exists(uint32_t root, const char *path, const char *name)
{
  return read_root(root, [&](const RegistryTree &tree) { return find_value(tree, path, name) != nullptr; });
}

bool registry_get_string(uint32_t root, const char *path, const char *name, std::string &out)
{
  return read_root(root, [&](const RegistryTree &tree) {
    const RegistryValue *v = find_value(tree, path, name);
    if (!v || v->type != RegistryValue::SZ)
      return false;
    out = v->text;
    return true;
  });
}

bool registry_get_dword(uint32_t root, const char *path, const char *name, uint32_t &out)
{
  return read_root(root, [&](const RegistryTree &tree) {
    const RegistryValue *v = find_value(tree, path, name);
    if (!v || v->type != RegistryValue::DWORD)
      return false;
    out = v->number;
    return true;
  });
}

bool registry_set_string(uint32_t root, const char *path, const char *name, const char *text)
{
  // The type is not set here, so this relies on SZ being the default of RegistryValue.
  RegistryValue v;
  v.name = name;
  v.text = text;
  return set_value(root, path, v);
}

bool registry_set_dword(uint32_t root, const char *path, const char *name, uint32_t value)
{
  RegistryValue v;
  v.type = RegistryValue::DWORD;
  v.name = name;
  v.number = value;
  return set_value(root, path, v);
}

bool registry_delete_value(uint32_t root, const char *path, const char *name)
{
  return change_root(root, [&](RegistryTree &tree) {
    auto key = tree.find(registry_fold(registry_clean_path(path)));
    return key != tree.end() && key->second.values.erase(registry_fold(name)) > 0;
  });
}

bool registry_delete_key(uint32_t root, const char *path)
{
  const std::string folded = registry_fold(registry_clean_path(path));
  if (folded.empty())
    return false;
  return change_root(root, [&](RegistryTree &tree) {
    // The trailing backslash limits the match to real sub-keys: deleting "a\b" takes "a\b\c" along
    // but leaves "a\bc".
    const std::string below = folded + "\\";
    return std::erase_if(tree, [&](const auto &entry) {
      return entry.first == folded || entry.first.compare(0, below.size(), below) == 0;
    }) > 0;
  });
}
