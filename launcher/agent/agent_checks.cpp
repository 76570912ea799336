// The version checks: one target at a time. The game part asks the package
// server through the online session (CheckVersion with the local package
// description, else GetVersion); the launcher part, for a target with a
// launcher id, asks the launcher version service over the target's hosts.
// An outdated game starts its launcher in the background, an outdated
// launcher its self-updater, unless a program runs from a target's folder.
#include "updater_agent.h"

#include "launcher_archive.h"

#include <ov_answerStatus.h>
#include <ov_file.h>
#include <ov_ovpmaster.h>
#include <ov_versionAction.h>
#include <util/kvl_log.h>

#include <vector>

namespace
{
constexpr uint32_t CHECK_VERSION_ACTION = 8;
constexpr uint32_t GET_VERSION_ACTION = 26;
// Session parameters: the game version URL, the package-server fallback
// address and its switch, the package-server fallback hosts.
constexpr uint32_t PARAM_GAME_VERSION_URL = 9;
constexpr uint32_t PARAM_OVPMASTER_FALLBACK_IP = 19;
constexpr uint32_t PARAM_USE_OVPMASTER_FALLBACK_IP = 18;
constexpr uint32_t FALLBACK_OVPMASTER_HOSTS = 45;
// CheckVersion's result when the server's version equals the local one.
constexpr uintptr_t VERSION_SAME = 0;

const char GAME_VERSION_PATH[] = "/ovitem/get_version.php";
const char LAUNCHER_VERSION_PATH[] = "/launcher/version.php";

std::string service_url(const std::string &host, const char *path) { return "https://" + host + path; }

// "<project>" or "<project> <tag>" in the log lines of a target.
std::string project_text(const AgentTarget &t) { return t.tag.empty() ? t.project : t.project + " " + t.tag; }
} // namespace

void UpdaterAgent::runCheckStep()
{
  if (checkIntervalTimer.isSignalled())
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    for (TargetEntry &e : targetTable)
      e.second.checked = false;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    bool due = false;
    for (const TargetEntry &e : targetTable)
      due = due || !e.second.checked;
    if (!due)
      return;
  }
  if (!findProcessesInFolder(nullptr, nullptr))
    return;
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  if (!checkTarget.checked)
    return;
  for (TargetEntry &e : targetTable)
    if (!e.second.checked)
    {
      checkFolder = e.first;
      checkTarget = e.second;
      gameAnswered = false;
      launcherAnswered = checkTarget.launcher.empty();
      checkGameVersion(e.second);
      if (!checkTarget.launcher.empty())
        checkLauncherVersion(checkTarget.launcher);
      return;
    }
}

OvPath UpdaterAgent::checkOvpPath()
{
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  return ov_ovp_path(checkFolder, checkTarget.project);
}

void UpdaterAgent::checkGameVersion(AgentTarget &record)
{
  // The session is the agent's one: its hosts are set for the target in the slot.
  const AgentTarget &t = checkTarget;
  session->setParam(PARAM_GAME_VERSION_URL, service_url(hostTable.text(t.host), GAME_VERSION_PATH).c_str());
  std::vector<const char *> hosts;
  for (uint32_t h : t.fallbackHosts)
    hosts.push_back(hostTable.text(h).c_str());
  session->setFallbackHosts(FALLBACK_OVPMASTER_HOSTS, hosts.empty() ? nullptr : hosts.data(), uint32_t(hosts.size()));
  if (t.address >= 0)
  {
    session->setParam(PARAM_OVPMASTER_FALLBACK_IP, hostTable.text(uint32_t(t.address)).c_str());
    session->setIntParam(PARAM_USE_OVPMASTER_FALLBACK_IP, 1);
  }
  else
    session->setIntParam(PARAM_USE_OVPMASTER_FALLBACK_IP, 0);
  const OvPath ovp = checkOvpPath();
  const std::string project = t.project, tag = t.tag;
  if (ov_file_exists(ovp))
  {
    IOvmira2ItemProc *items = session->getItemProc();
    const uint32_t code = tag.empty() ? items->checkVersionAsync(checkFolder.c_str(), project.c_str(), &versionHandle)
                                      : items->checkVersionTagAsync(checkFolder.c_str(), project.c_str(), tag.c_str(), &versionHandle);
    if (code != OV_ST_OK)
    {
      logdbg("Couldn't check version of %s, error %d", ovp.c_str(), int(code));
      finishCheckPart(CheckPart::Game);
      return;
    }
    record.checked = true;
    return;
  }
  logdbg("File %s doesn't exist", ovp.c_str());
  const uint32_t code = session->getItemProc()->getVersionAsync(project.c_str(), tag.c_str(), &versionHandle);
  if (code != OV_ST_OK)
  {
    if (!tag.empty())
      logdbg("Couldn't get remote version of %s %s, error %d (%s)", project.c_str(), tag.c_str(), int(code),
        ov_status_text(code, false));
    else
      logdbg("Couldn't get remote version of %s, error %d (%s)", project.c_str(), int(code), ov_status_text(code, false));
    finishCheckPart(CheckPart::Game);
    return;
  }
  record.checked = true;
}

void UpdaterAgent::checkLauncherVersion(const std::string &launcher)
{
  const AgentTarget &t = checkTarget;
  OvStringList hosts;
  for (uint32_t h : t.fallbackHosts)
    if (!hostTable.text(h).empty())
      hosts.push_back(hostTable.text(h));
  const std::string address = t.address >= 0 ? hostTable.text(uint32_t(t.address)) : std::string();
  OvFallbackRequest *request = new OvFallbackRequest(hosts, address, true);
  if (!request->get(service_url(hostTable.text(t.host), LAUNCHER_VERSION_PATH), OvHttpFields{{"app_id", launcher}}, this))
  {
    // Nothing will answer: the part ends now, or the slot would stay taken.
    delete request;
    logdbg("Couldn't ask the launcher version of %s", launcher.c_str());
    finishCheckPart(CheckPart::Launcher);
  }
}

void UpdaterAgent::onDone(uint32_t action_id, void *, uint32_t status, void *result)
{
  AgentTarget target;
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    target = checkTarget;
  }
  const std::string what = project_text(target);
  if (status != OV_ST_OK)
  {
    metrics.sendTargetMetric(target, status == OV_ST_NO_ITEM ? "version.error.NOITEM" : "version.error.ERROR");
    logdbg("Couldn't check version of %s, error %d (%s)", what.c_str(), int(status), ov_status_text(status, false));
  }
  else if (action_id == CHECK_VERSION_ACTION && reinterpret_cast<uintptr_t>(result) == VERSION_SAME)
  {
    metrics.sendTargetMetric(target, "version.current");
    logdbg("%s seems current", what.c_str());
  }
  else if (action_id == CHECK_VERSION_ACTION)
  {
    metrics.sendTargetMetric(target, "version.new");
    logdbg("Newer version of %s available", what.c_str());
    if (findProcessesInFolder(nullptr, nullptr))
      runTargetLauncher(target, false);
  }
  else if (action_id == GET_VERSION_ACTION && result && !ov_file_exists(checkOvpPath()))
  {
    metrics.sendTargetMetric(target, "version.restore_ovp");
    logdbg("Remote version available for %s and no local %s.ovp file found", what.c_str(), target.project.c_str());
    if (findProcessesInFolder(nullptr, nullptr))
      runTargetLauncher(target, false);
  }
  if (action_id == GET_VERSION_ACTION && result)
    static_cast<IOvmira2String *>(result)->release();
  finishCheckPart(CheckPart::Game);
}

bool UpdaterAgent::isAlive(const char *) { return !quitting.isSet(); }

void UpdaterAgent::onAnswer(const char *, const OvBytes &answer) { onLauncherVersionResult(answer); }

void UpdaterAgent::onFinish(const char *) { finishCheckPart(CheckPart::Launcher); }

void UpdaterAgent::onLauncherVersionResult(const OvBytes &answer)
{
  if (answer.empty() || answer[0] == 0)
    return;
  AgentTarget target;
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    target = checkTarget;
  }
  const std::string remote = ov_trim_buffer(answer);
  // A version is a short printable text; anything else is no answer of the
  // version service, and nothing is started on it.
  if (!ov_version_text_ok(OvBytes(remote.begin(), remote.end())))
  {
    logdbg("Unusable launcher version answer of %u bytes for %s", unsigned(answer.size()), target.launcher.c_str());
    return;
  }
  // The launcher's archive lies beside its program, which need not be in
  // the game folder.
  const std::string local = readLauncherVersion(ov_path_parent(target.execute.text()));
  if (remote == local && ov_file_exists(target.execute))
  {
    metrics.sendTargetMetric(target, "version.current_launcher");
    logdbg("%s seems current", target.launcher.c_str());
    return;
  }
  metrics.sendTargetMetric(target, "version.new_launcher");
  logdbg("Newer version %s of %s/%s available", remote.c_str(), target.launcher.c_str(), local.c_str());
  if (findProcessesInFolder(nullptr, nullptr))
    runLauncherUpdate(target, local);
}

void UpdaterAgent::finishCheckPart(CheckPart part)
{
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  (part == CheckPart::Game ? gameAnswered : launcherAnswered) = true;
  if (!gameAnswered || !launcherAnswered)
    return;
  checkTarget.checked = true;
  if (AgentTarget *t = findTarget(targetTable, checkFolder))
    t->lastCheck = services.clock->unixSeconds();
}
