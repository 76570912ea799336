/*
 * Gets single members out of a zip with libzip and acts on their content. readZipMember scans the
 * entries and fills a byte buffer; readLauncherVersion turns one member into a checked text, and
 * disableLauncherBgUpdate follows another to the configuration file it names, edits that and
 * writes it back. The archive itself is opened read-only and stays unchanged.
 */
#include "launcher_archive.h"

#include "outside_blk.h"

#include <ov_file.h>
#include <ov_versionAction.h>
#include <util/kvl_log.h>

#include <strings.h>
#include <zip.h>

namespace
{
const char CONFIG_NAME_KEY[] = "config";
const char DEFAULT_CONFIG_NAME[] = "config.blk";

// A name that stays inside the game folder once joined to it.
bool is_plain_file_name(const std::string &name)
{
  // ".." is refused anywhere in the name, so "a..b" fails too; a NUL would cut the name short
  // where it is used as a C string.
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Reads the entry at `index` whole; false when it cannot be opened (logged)
// or read.
bool read_entry(zip_t *za, zip_uint64_t index, uint64_t size, const OvPath &archive, const char *member, OvBytes &bytes,
  bool &opened)
{
  bytes.resize(size_t(size));
  zip_file_t *zf = zip_fopen_index(za, index, 0);
  opened = zf != nullptr;
  if (!zf)
  {
    logdbg("Couldn't open %s in %s", member, archive.c_str());
    return false;
  }
  // An empty entry needs no read: 0 bytes equal its size, so it succeeds.
  const zip_int64_t n = size ? zip_fread(zf, bytes.data(), size) : 0;
  zip_fclose(zf);
  return n >= 0 && uint64_t(n) == size;
}
} // namespace

bool readZipMember(const OvPath &archive, const char *member, OvBytes &bytes)
{
  bytes.clear();
  if (!ov_file_exists(archive))
  {
    logdbg("File %s doesn't exist, don't know how to get file %s", archive.c_str(), member);
    return false;
  }
  int error = 0;
  zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za)
  {
    logdbg("Couldn't open %s, error %d", archive.c_str(), error);
    return false;
  }
  bool result = false;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries whose name or size libzip can't tell are passed over.
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || strcasecmp(st.name, member) != 0)
      continue;
    // Checked before read_entry sizes the buffer, so the stated size can't make it allocate more
    // than the limit.
    if (st.size > MAX_ZIP_MEMBER_BYTES)
    {
      logdbg("Member %s of %s holds %llu bytes, more than %llu", member, archive.c_str(), (unsigned long long)st.size,
        (unsigned long long)MAX_ZIP_MEMBER_BYTES);
      break;
    }
    bool opened = false;
    result = read_entry(za, zip_uint64_t(i), st.size, archive, member, bytes, opened);
    // An entry that can't be opened leaves the search running for another of the same name; one
    // that opened ends it, even if its read failed.
    if (opened)
      break;
  }
  zip_discard(za);
  // A failed read may have left a buffer of the full size.
  if (!result)
    bytes.clear();
  return result;
}

std::string readLauncherVersion(const OvPath &folder)
{
  OvBytes bytes;
  if (!readZipMember(OvPath(folder, LAUNCHER_ARCHIVE_NAME), "version.txt", bytes) || bytes.empty() || bytes[0] == 0)
    return std::string();
  const std::string version = ov_trim_buffer(bytes);
  return ov_version_text_ok(OvBytes(version.begin(), version.end())) ? version : std::string();
}

bool disableLauncherBgUpdate(const OvPath &folder)
{
  const OvPath archive(folder, LAUNCHER_ARCHIVE_NAME);
  OvBytes member;
  if (!readZipMember(archive, "settings.blk", member))
    return false;
  // An empty member counts as a successful read, so it is told apart here.
  if (member.empty())
  {
    logdbg("Couldn't find settings.blk in %s", archive.c_str());
    return false;
  }
  DataBlock settings;
  if (!parse_outside_blk(settings, (const char *)member.data(), member.size(), "settings.blk"))
  {
    logdbg("Couldn't parse settings.blk from %s", archive.c_str());
    return false;
  }
  std::string name = settings.getStr(CONFIG_NAME_KEY, "");
  if (name.empty())
  {
    logdbg("No \"config\" found in settings.blk from %s, assumed \"config.blk\"", archive.c_str());
    name = DEFAULT_CONFIG_NAME;
  }
  if (!is_plain_file_name(name))
  {
    logdbg("\"config\" %s in settings.blk from %s is no file name of the game folder", name.c_str(), archive.c_str());
    return false;
  }
  const OvPath path(folder, name);
  DataBlock config;
  // A missing file leaves `config` empty and is created below; one that exists but can't be loaded
  // stops here, so it isn't overwritten.
  if (ov_file_exists(path))
  {
    if (!load_outside_blk(config, path, MAX_LAUNCHER_CONFIG_BYTES))
      return false;
  }
  else
    logdbg("File %s doesn't exist", path.c_str());
  const int id = config.getNameId("launcher");
  DataBlock *launcher = id >= 0 ? config.getBlockByNameId(id) : nullptr;
  if (!launcher)
    launcher = config.addNewBlock("launcher");
  launcher->setBool("bg_update", false);
  if (!ov_write_file(path, outside_blk_text(config)))
  {
    logdbg("Couldn't write %s", path.c_str());
    return false;
  }
  logdbg("launcher/bg_update in %s set to false", path.c_str());
  return true;
}
