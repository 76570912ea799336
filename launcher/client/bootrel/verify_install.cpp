// Restoring installed files that went missing, from the kept archive of the
// last update. The archive is code that will run: it is used only while it
// carries the maker's signature.
#include "updating_job.h"

#include "file_entry.h"

#include <archive_sign.h>
#include <relativePath.h>

#include <ov_file.h>
#include <util/kvl_log.h>

#include <memory>
#include <set>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bootrel
{
namespace
{
struct ArchiveCloser
{
  // Discarding closes the archive without writing anything back to it; unique_ptr skips this call
  // when zip_open returned null.
  void operator()(zip_t *z) const { zip_discard(z); }
};

// Reads the manifest inside the archive for the names that need the executable mode. A manifest
// that is missing, larger than 4 MiB (4u << 20 = 4194304 bytes) or cut short gives an empty set,
// and the restoring goes on without it.
std::set<std::string> executablesOf(zip_t *archive)
{
  std::set<std::string> names;
  const zip_int64_t index = zip_name_locate(archive, "package.blk", 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < 0 || zip_stat_index(archive, zip_uint64_t(index), 0, &st) != 0 || st.size > (4u << 20))
    return names;
  std::string text(size_t(st.size), '\0');
  zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
  const bool read = entry && zip_fread(entry, text.data(), st.size) == zip_int64_t(st.size);
  if (entry)
    zip_fclose(entry);
  if (!read)
    return names;
  for (const char *block : {"executables", "optional_executables"})
    for (const std::string &value : manifest_list(text.data(), text.size(), block))
    {
      // Cleaned by the same function as the entry names in verifyInstall, so that the lookup there
      // compares like with like.
      std::string clean;
      if (clean_relative_path(value, clean) == RelativePathError::None)
        names.insert(clean);
    }
  return names;
}

} // namespace

// Needs the paths set by initPaths. Failures are only logged and skip the file or end the check;
// the caller gets no result, and doJob reports STATUS_NOTHING_TO_DO either way.
void UpdatingJob::verifyInstall()
{
  if (!ov_file_exists(archivePath))
  {
    logdbg("%s doesn't exist", archivePath.c_str());
    return;
  }
  if (!verify_zip_file_sign(archivePath.c_str(), archive_sign_key()))
  {
    logdbg("%s is not signed by the maker, nothing is restored from it", archivePath.c_str());
    return;
  }
  logdbg("Opening %s...", archivePath.c_str());
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error));
  if (!archive)
  {
    logdbg("Couldn't open %s, error %d", archivePath.c_str(), error);
    return;
  }
  zip_t *z = archive.get();
  const std::set<std::string> executables = executablesOf(z);
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count && !stopEvent.isSet(); i++)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    std::string name;
    // The valid bits are tested before the size and name are used. The zero-size test drops folder
    // entries and also empty files, which are therefore not restored.
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) ||
        st.size == 0 || entry_is_link(z, zip_uint64_t(i)) || clean_relative_path(st.name, name) != RelativePathError::None ||
        strcasecmp(name.c_str(), "package.blk") == 0 || strcasecmp(name.c_str(), ".delete") == 0)
      continue;
    const OvPath target(contentsFolder, name);
    // Only absence counts: a file that exists with other contents is left alone. Paths that lead
    // through a link are skipped, as writing there could land outside contentsFolder.
    if (entry_exists(target) || !path_has_no_links(contentsFolder, name, false))
      continue;
    logdbg("File %s seems missing after installation, trying to unpack it again...", target.c_str());
    const OvPath parent = ov_path_parent(target.text());
    // Missing folders are not created again, so files below them stay missing.
    if (!ov_folder_exists(parent))
    {
      logdbg("Couldn't restore %s: its folder %s is missing too", target.c_str(), parent.c_str());
      continue;
    }
    zip_file_t *entry = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (!entry)
    {
      logdbg("Couldn't open %s in %s due to: %s", name.c_str(), target.c_str(), zip_strerror(z));
      continue;
    }
    // Written beside the target and renamed over it: the path never names half a file.
    const OvPath temp(parent, "." + ov_path_file_name(target.text()).text() + ".restoring");
    // For "bin/tool" the data goes to "bin/.tool.restoring"; being in the same folder, it can be
    // renamed without crossing file systems.
    const bool written = write_entry_file(entry, name.c_str(), temp, st.size, entry_mode(z, zip_uint64_t(i), executables.count(name) > 0));
    zip_fclose(entry);
    if (written && rename(temp.c_str(), target.c_str()) == 0)
      logdbg("%s unpacked from %s", target.c_str(), archivePath.c_str());
    else
      unlink(temp.c_str());
  }
  logdbg("Checked %lld files", (long long)count);
}
} // namespace bootrel
