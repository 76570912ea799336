/*
 * Asks the package server for the newest version, downloads the signed archive when that differs
 * from the local one, and passes it to applyUpdate. doJob takes these steps in sequence on the
 * job's thread, with one buffer holding first the version answer and then the archive. Each exit
 * before applyUpdate stores its final status just before returning, so until then a reader of
 * statusWord sees the starting value. When the versions match, the run restores missing files
 * through verifyInstall instead, which needs initPaths first.
 */
#include "updating_job.h"

#include "bootrel_stats.h"
#include "http_simple_cb.h"

#include <archive_sign.h>

#include <ov_file.h>
#include <ov_ovpmaster.h>
#include <ov_url.h>
#include <util/kvl_log.h>

#include <string.h>

namespace bootrel
{
namespace
{
// A version is a short line of text; anything else is no answer of the
// version service.
constexpr size_t MAX_VERSION_BYTES = 256;
constexpr int32_t UPDATE_FETCH_RETRIES = 5;
// The debug marker in the launcher folder: update even to the same version.
constexpr const char UPDATE_LOOP_MARKER[] = "updateLoop_Tq3mWz7h";
constexpr const char CA_BUNDLE_FILE[] = "ca-bundle.crt";

// Bytes are read as unsigned so that text above ASCII passes: 0xC3 in a signed char would be -61
// and fail the 0x20 test. Empty text passes too; doJob takes it as "no new version".
bool isVersionText(const std::string &text)
{
  if (text.size() > MAX_VERSION_BYTES)
    return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      return false;
  return true;
}

std::string hostOnly(const std::string &host_and_port) { return ov_url_host(host_and_port); }
} // namespace

UpdatingJob::UpdatingJob(Settings &s, const char *name, int32_t initial) :
  OvBetterThread(name), settings(s), statusWord(initial)
{}

UpdatingJob::~UpdatingJob()
{
  // The thread works on this object's members, so it must have ended before they are destroyed.
  stopEvent.set();
  waitDone(OV_WAIT_INFINITE);
}

PostInstallJob::~PostInstallJob()
{
  // This wait can't be left to the base destructor: by then the object is only an UpdatingJob, and
  // a thread just entering run() would call the update's doJob instead of this class's.
  stopEvent.set();
  waitDone(OV_WAIT_INFINITE);
}

void UpdatingJob::initPaths()
{
  contentsFolder = settings.launcherFolder;
  updateFolder = OvPath(contentsFolder, DEPLOY_UPDATE_FOLDER);
  unpackFolder = OvPath(contentsFolder, DEPLOY_UNPACK_FOLDER);
  backupFolder = OvPath(contentsFolder, DEPLOY_BACKUP_FOLDER);
  archivePath = OvPath(updateFolder, "latest.zip");
  logdbg("=======");
  logdbg("Existing files are backed up to %s", backupFolder.c_str());
  logdbg("Update archive is saved to      %s", archivePath.c_str());
  logdbg("Update archive is extracted to  %s", unpackFolder.c_str());
  logdbg("Archive contents are copied to  %s", contentsFolder.c_str());
  logdbg("=======");
}

namespace
{
// Waits for the request's end; a stop of the job cancels the client's
// requests, so the wait ends in bounded time.
void waitForRequest(const OvBetterThread &job, OvHttpSimpleCb &cb)
{
  while (!cb.finishedWithin(100))
    if (job.stopEvent.isSet())
    {
      // This stops all requests of the shared client, not just the one waited for. The wait after
      // it is still needed, because the callback and its buffer live in the caller's frame and
      // must outlast the request.
      OvHttp::getClient()->stopAll();
      cb.wait();
      return;
    }
}

void registerCaBundles(const Settings &s)
{
  const OvPath bundle(s.launcherFolder, CA_BUNDLE_FILE);
  // Without the bundle file the client's certificate settings stay as they are. With it, the hosts
  // must be registered before doJob sends its first request.
  if (!ov_file_exists(bundle))
    return;
  OvHttp::Client *client = OvHttp::getClient();
  for (const std::string &host : s.build->mirrorHosts)
    client->setCaBundle(host, bundle.text());
  // The override host brought by ovpmaster.blk serves the same certificates.
  if (!s.packageServerHost.empty())
    client->setCaBundle(hostOnly(s.packageServerHost), bundle.text());
}
} // namespace

void UpdatingJob::doJob()
{
  if (settings.appId.empty())
  {
    logdbg("ERROR Application ID not specified");
    setStatus(STATUS_NO_APP_ID);
    return;
  }
  logdbg("Gui app ID is: %s", settings.appId.c_str());
  logdbg("Gui app version is %s", settings.localVersion.c_str());
  registerCaBundles(settings);
  OvHttpFields fields = {{"app_id", settings.appId}, {"ver", settings.localVersion}};
  send_stat_counter("started_get_version_request", 1);

  OvBytes answer;
  {
    OvHttpSimpleCb cb(answer);
    const std::string url = apply_package_server_host(settings, settings.build->packageServerUrl + "/launcher/version.php");
    OvFallbackRequest *request = new OvFallbackRequest(settings.fallbackHosts, settings.packageServerIp, true);
    // Only a request that failed to start is deleted here; once get succeeds, this code no longer
    // frees it.
    if (request->get(url, fields, &cb))
      waitForRequest(*this, cb);
    else
      delete request;
    if (!cb.succeeded())
    {
      logdbg("HTTP ERROR: failed to check latest launcher version");
      setStatus(STATUS_VERSION_CHECK_FAILED);
      return;
    }
  }
  send_stat_counter("get_version_request_success", 1);
  const std::string newest = ov_trim(std::string(answer.begin(), answer.end()));
  if (!isVersionText(newest))
  {
    logdbg("Unexpected version answer of %u bytes", unsigned(answer.size()));
    logdbg("HTTP ERROR: failed to check latest launcher version");
    setStatus(STATUS_VERSION_CHECK_FAILED);
    return;
  }
  // The versions are compared for equality, not order: with "1.0.5" installed, an answer of
  // "1.0.4" also leads to a download.
  if (newest.empty() || newest == settings.localVersion)
  {
    logdbg("No new version available");
    if (!file_exists_limited(OvPath(settings.launcherFolder, UPDATE_LOOP_MARKER)))
    {
      initPaths();
      verifyInstall();
      setStatus(STATUS_NOTHING_TO_DO);
      return;
    }
    logdbg("UPDATE LOOP DEBUG MODE: Will update launcher anyway. To turn off this mode remove file \"%s\" from "
           "launcher directory",
      UPDATE_LOOP_MARKER);
  }
  logdbg("A new %s version %s available (current is %s)", settings.appId.c_str(), newest.c_str(),
    settings.localVersion.c_str());
  if (ov_file_exists(settings.packagePath) && ov_delete_file(settings.packagePath))
    logdbg("Removed old %s file (probably the old version of bootrel left it here)", settings.packagePath.c_str());

  send_stat_counter("started_download_request", 1);
  fields.emplace("consist", "1");
  answer.clear();
  {
    OvHttpSimpleCb cb(answer);
    const std::string url = apply_package_server_host(settings, settings.build->packageServerUrl + "/launcher/update.php");
    OvpmasterGetFile *fetch = new OvpmasterGetFile(UPDATE_FETCH_RETRIES, settings.fallbackHosts, settings.packageServerIp);
    if (fetch->get(url, fields, &cb))
      waitForRequest(*this, cb);
    else
      delete fetch;
    if (!cb.succeeded())
    {
      logdbg("HTTP ERROR: failed to fetch launcher update URL, curl error: %d", cb.errorCode());
      setStatus(STATUS_NO_UPDATE_URL);
      return;
    }
  }
  // The size is tested first because memcmp reads four bytes. A zip with no entries begins with
  // its end record, "PK\x05\x06", so it is refused here too.
  if (answer.size() <= 3 || memcmp(answer.data(), "PK\x03\x04", 4) != 0)
  {
    logdbg("ERROR: downloaded package is not a valid zip archive");
    setStatus(STATUS_ARCHIVE_CORRUPTED);
    return;
  }
  // The digest came from the same server as the archive: only the maker's
  // signature says that code which will run is the maker's.
  if (!verify_zip_buffer_sign(answer.data(), answer.size(), archive_sign_key()))
  {
    logdbg("ERROR: downloaded package is not signed by the maker");
    setStatus(STATUS_ARCHIVE_CORRUPTED);
    return;
  }
  send_stat_counter("download_request_success", 1);
  // The buffer is moved so that applyUpdate owns the only copy and can free it early. It also sets
  // the final status, hence the ignored result.
  applyUpdate(std::move(answer));
}
} // namespace bootrel
