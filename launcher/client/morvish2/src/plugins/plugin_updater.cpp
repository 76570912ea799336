/*
 * Runs one plugin's update check from a worker thread and handles the request callbacks of
 * AppUpdater. The worker reads the local version, starts the query and then sleeps on stopEvent;
 * from there the callbacks decide. A version that differs starts a download, which is checked,
 * saved and mounted, while a failed query or a refused download falls back to mountLocal. The
 * paths that mount meet in report, which delivers the result and sets stopEvent to let the worker
 * finish.
 */
#include "plugin_updater.h"

#include "archive_sign.h"
#include "plugin_mount.h"
#include "script_host.h"
#include "zip_entry_read.h"

#include <ovload/ovd_obsolete.h>

#include <ov_file.h>
#include <ov_text.h>

#include <util/kvl_log.h>

#include <zip.h>

#include <strings.h>
#include <vector>

namespace
{
const char VERSION_ENTRY[] = "version.txt";
const char ZIP_CONTENT_TYPE[] = "application/zip";
// A version is a short line; a larger entry is no version.
constexpr size_t MAX_VERSION_BYTES = 4096;

// The first entry named "version.txt" (any case), trimmed; empty when the
// archive or the entry cannot be read.
std::string readArchiveVersion(const OvPath &archive)
{
  int error = 0;
  zip_t *z = zip_open(archive.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!z)
  {
    logdbg("Couldn't open %s to check its version, error %d", archive.c_str(), error);
    return "";
  }
  std::string version;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; i++)
  {
    const char *name = zip_get_name(z, zip_uint64_t(i), 0);
    if (!name || strcasecmp(name, VERSION_ENTRY) != 0)
      continue;
    zip_stat_t st;
    // st.size means something only while ZIP_STAT_SIZE is set in st.valid, so an entry of unknown
    // size is not opened.
    zip_file_t *f = zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
                      ? zip_fopen_index(z, zip_uint64_t(i), 0)
                      : nullptr;
    if (!f)
    {
      logdbg("Couldn't open version in %s", archive.c_str());
      break;
    }
    std::vector<char> text;
    const bool read = read_zip_stream(f, st.size, MAX_VERSION_BYTES, text);
    zip_fclose(f);
    if (!read)
      logdbg("Couldn't read version from %s", archive.c_str());
    else
      version = ov_trim(std::string(text.begin(), text.end()));
    // The search ends at the first match even when reading it failed; a second version.txt is not
    // tried.
    break;
  }
  zip_discard(z);
  return version;
}
} // namespace

PluginUpdater::PluginUpdater(FileManager &fm, std::string mount_point, std::string plugin, bool mounted_now,
  SqClosureHolderPtr mount_callback, std::string base_url, OvStringList fallback_hosts, std::string fallback_address) :
  AppUpdater(PLUGIN_DOWNLOAD_RETRIES, std::move(base_url), std::move(fallback_hosts), std::move(fallback_address)),
  OvBetterThread("Launcher plugin updater"),
  fileManager(fm),
  mountPoint(std::move(mount_point)),
  pluginName(std::move(plugin)),
  mountCallback(std::move(mount_callback)),
  mountedNow(mounted_now)
{
}

// The order matters: the event wakes the worker and makes stopRequested true, then the thread is
// waited for, then the requests. Their callbacks use members of this object, so the body may not
// return before they are through.
PluginUpdater::~PluginUpdater()
{
  stopEvent.set();
  waitDone(OV_WAIT_INFINITE);
  waitRequestsFinished();
}

void PluginUpdater::run()
{
  if (stopEvent.isSet())
    return;
  // Done before the query starts, because its callbacks run on other threads and use
  // localVersionText and archivePath.
  readLocalVersion();
  startVersionQuery();
  stopEvent.wait(OV_WAIT_INFINITE);
}

void PluginUpdater::readLocalVersion()
{
  // Set even when no archive exists yet, as onUpdate saves the download under this path.
  archivePath = plugin_archive_path(pluginName);
  if (archivePath.empty() || !ov_file_exists(archivePath))
  {
    logdbg("Plugin %s doesn't loaded yet", pluginName.c_str());
    return;
  }
  localVersionText = readArchiveVersion(archivePath);
  logdbg("Plugin %s version %s", pluginName.c_str(), localVersionText.c_str());
}

void PluginUpdater::onVersion(bool has_update)
{
  if (stopRequested())
    return;
  if (has_update)
  {
    logdbg("Updating plugin %s...", pluginName.c_str());
    startDownload();
  }
  else if (mountedNow)
    logdbg("Plugin %s already mounted and have no updates", pluginName.c_str());
  else
    mountLocal();
}

void PluginUpdater::onVersionError(int code)
{
  logdbg("Couldn't check plugin %s version, error %d (%s)", pluginName.c_str(), code, http_error_text(code));
  // Mounts and reports even after an immediate mount, so the script can see 1 followed by 2
  // although nothing was downloaded.
  mountLocal();
}

void PluginUpdater::onUpdateError(int code)
{
  logdbg("Couldn't get plugin %s update, error %d (%s)", pluginName.c_str(), code, http_error_text(code));
  mountLocal();
}

void PluginUpdater::onUpdate(const OvBytes &data, const std::string &content_type)
{
  if (content_type != ZIP_CONTENT_TYPE)
  {
    logdbg("Received plugin update of unexpected type %s", content_type.c_str());
    mountLocal();
    return;
  }
  // A download that would not mount must not cost the working local copy.
  if (fileManager.checksSignatures() && !verify_zip_buffer_sign(data.data(), data.size(), fileManager.signKey))
  {
    logdbg("Received plugin %s update without a valid signature, kept the local one", pluginName.c_str());
    mountLocal();
    return;
  }
  // The old archive is moved aside, or deleted if that fails. When neither works it is mounted
  // again and the download is dropped.
  if (!archivePath.empty() && ov_file_exists(archivePath) && !ovd_move_to_obsolete(archivePath, plugin_home_folder()) &&
      !ov_delete_file(archivePath))
  {
    logdbg("Couldn't delete obsolete %s", archivePath.c_str());
    mountLocal();
    return;
  }
  if (!archivePath.empty() && ov_write_file_bytes(archivePath, data))
  {
    mountLocal();
    return;
  }
  logdbg("Couldn't save plugin %s", pluginName.c_str());
  // With no file to mount from, the downloaded bytes are mounted from memory, copied into the char
  // vector handed to mountZipBuffer.
  const std::vector<char> bytes(data.begin(), data.end());
  mountedNames.clear();
  report(fileManager.mountZipBuffer(mountPoint.c_str(), bytes, &mountedNames, true));
}

void PluginUpdater::mountLocal() { report(mount_plugin_archive(fileManager, mountPoint, archivePath, mountedNames)); }

// Delivers nothing once the worker was stopped or the script is shutting down. A closure is posted
// to the callback queue, since this runs on a request's thread; an event name goes to
// send_mount_event, which switches threads itself.
void PluginUpdater::report(bool mounted)
{
  const int result = mounted ? MOUNT_UPDATE : MOUNT_FAIL;
  if (!stopEvent.isSet() && !script_shutdown_event().isSet())
  {
    if (!mountCallback)
      logdbg("Trying to call NULL script callback!");
    else if (sq_type(mountCallback->value) == OT_STRING)
    {
      logdbg("mountcb is string");
      send_mount_event(mountCallback->name, result, mountedNames);
      mountCallback.reset();
    }
    else
    {
      logdbg("mountcb not string");
      // A record the closed queue hands back is dropped with its closure.
      ScriptCbBase::post(std::make_unique<ScriptCbOwnerInt>(std::move(mountCallback), result));
    }
  }
  // Set last: it ends the wait in run, and a later report would be dropped by the test above.
  stopEvent.set();
}
