// The version and package-description entry methods and their item
// procedure slots. The local description of a project is the download
// engine's file, "<project>.ovp" in the game folder.
#include "ov_sessionEnter.h"
#include "ov_versionAction.h"

#include "ov_file.h"

namespace
{
// Starts the requests that check a project's version, fetch its package description or ask for its
// version text. Slots that take a folder first derive the path of the local description from
// folder and project; the others work from the project name and tag. Blocking and asynchronous
// slots share helpers where they have steps in common, and these lead through a call method to
// enter. A blocking answer comes back as a yes or no, an OvBinary or a text, depending on the
// request.
typedef OvFallbackGroup G;
// urlId, actionId, fallback group, needs login
const OvActionKind kind_check_version{3, 8, G::PackageServer, false};
// Reads as URL 4, action 9 and no fallback group; like the other kinds in this table it needs no
// login.
const OvActionKind kind_get_ovp{4, 9, G::None, false};
const OvActionKind kind_get_ovp_version{5, 10, G::None, false};
// The two kinds with the PackageServer group are used with ov_fallback_maker and those with None
// with ov_plain_maker, so group and maker should be changed together.
const OvActionKind kind_get_version{22, 26, G::PackageServer, false};
const OvActionKind kind_check_newer_ovp{28, 32, G::None, false};
} // namespace

uint32_t OvSession::callCheckVersion(OvAsyncHandle *handle, const OvPath &ovp_path, const std::string &project,
  const std::string &tag, void **result)
{
  return enter(kind_check_version, handle, result, ov_fallback_maker<CheckVersionAction>(this, kind_check_version),
    [&](AsyncAction *a) { return static_cast<CheckVersionAction *>(a)->buildRequest(ovp_path, project, tag); });
}

uint32_t OvSession::callGetVersion(OvAsyncHandle *handle, const std::string &project, const std::string &tag,
  int32_t connect_timeout, int32_t total_timeout, void **result)
{
  return enter(kind_get_version, handle, result, ov_fallback_maker<GetVersionAction>(this, kind_get_version),
    [&](AsyncAction *a) {
      // Both timeouts are int32_t and a swapped pair would compile; the connect timeout comes
      // first.
      return static_cast<GetVersionAction *>(a)->buildRequest(project, tag, connect_timeout, total_timeout);
    });
}

uint32_t OvSession::callGetOvp(OvAsyncHandle *handle, const std::string &project, const std::string &tag,
  void **result)
{
  return enter(kind_get_ovp, handle, result, ov_plain_maker<GetOvpAction>(this, kind_get_ovp),
    [&](AsyncAction *a) { return static_cast<GetOvpAction *>(a)->buildRequest(project, tag); });
}

uint32_t OvSession::callCheckNewerOvp(OvAsyncHandle *handle, const OvPath &ovp_path, const std::string &project,
  const std::string &tag, void **result)
{
  return enter(kind_check_newer_ovp, handle, result, ov_plain_maker<CheckNewerOvpAction>(this, kind_check_newer_ovp),
    [&](AsyncAction *a) { return static_cast<CheckNewerOvpAction *>(a)->buildRequest(ovp_path, project, tag); });
}

// The path is the whole input here; neither project name nor tag is passed to the action.
uint32_t OvSession::callGetOvpVersion(OvAsyncHandle *handle, const OvPath &ovp_path, void **result)
{
  return enter(kind_get_ovp_version, handle, result, ov_plain_maker<GetOvpVersionAction>(this, kind_get_ovp_version),
    [&](AsyncAction *a) { return static_cast<GetOvpVersionAction *>(a)->buildRequest(ovp_path); });
}

// Shared by the four checkVersion slots. The caller supplies a handle for the asynchronous form or
// newer for the blocking one; with neither, the answer would have nowhere to go and the call is
// refused.
uint32_t OvSession::checkVersionWith(OvAsyncHandle *handle, const char *folder, const char *project, const char *tag,
  bool *newer)
{
  if (!ov_given(folder) || !ov_given(project) || (handle == nullptr && newer == nullptr))
    return OV_ST_BAD_ARGS;
  const OvPath ovp = ov_ovp_path(OvPath(folder), project);
  // A missing local description ends the call before any request is made. In the asynchronous form
  // too, OV_ST_NOT_FOUND is the return value of the slot.
  if (!ov_file_exists(ovp))
    return OV_ST_NOT_FOUND;
  void *result = nullptr;
  const uint32_t code = callCheckVersion(handle, ovp, project, ov_text_of(tag), handle ? nullptr : &result);
  // The answer lies in whether a result came back: OV_ST_OK with a null result sets false, with a
  // non-null one true. On any other code *newer keeps its old value, so callers must look at the
  // code first.
  if (newer && code == OV_ST_OK)
    *newer = result != nullptr;
  return code;
}

uint32_t OvSession::checkVersionAsync(const char *folder, const char *project, OvAsyncHandle *handle)
{
  return handle ? checkVersionWith(handle, folder, project, "", nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::checkVersion(const char *folder, const char *project, bool *newer)
{
  // A null newer is caught in checkVersionWith, because the handle is null as well.
  return checkVersionWith(nullptr, folder, project, "", newer);
}

// The tag is mandatory here; a check without one goes through checkVersionAsync, which passes an
// empty text in its place.
uint32_t OvSession::checkVersionTagAsync(const char *folder, const char *project, const char *tag,
  OvAsyncHandle *handle)
{
  if (!ov_given(tag) || !handle)
    return OV_ST_BAD_ARGS;
  return checkVersionWith(handle, folder, project, tag, nullptr);
}

uint32_t OvSession::checkVersionTag(const char *folder, const char *project, const char *tag, bool *newer)
{
  return ov_given(tag) ? checkVersionWith(nullptr, folder, project, tag, newer) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::ovpVersionWith(OvAsyncHandle *handle, const char *folder, const char *project,
  IOvmira2Binary **out)
{
  if (!ov_given(folder) || !ov_given(project) || (handle == nullptr && out == nullptr))
    return OV_ST_BAD_ARGS;
  const OvPath ovp = ov_ovp_path(OvPath(folder), project);
  if (!ov_file_exists(ovp))
    return OV_ST_NOT_FOUND;
  void *result = nullptr;
  const uint32_t code = callGetOvpVersion(handle, ovp, handle ? nullptr : &result);
  // The template argument names the class the untyped result is turned back into, so it has to
  // match what the action produces. In the asynchronous form both result and out are null at this
  // point.
  return ov_hand_result<OvBinary>(code, result, out);
}

uint32_t OvSession::getOvpVersionAsync(const char *folder, const char *project, OvAsyncHandle *handle)
{
  return handle ? ovpVersionWith(handle, folder, project, nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::getOvpVersion(const char *folder, const char *project, IOvmira2Binary **out)
{
  return ovpVersionWith(nullptr, folder, project, out);
}

uint32_t OvSession::getOvpAsync(const char *project, OvAsyncHandle *handle)
{
  if (!ov_given(project) || !handle)
    return OV_ST_BAD_ARGS;
  // The empty string stands for no tag; getOvpTagAsync insists on a given one.
  return callGetOvp(handle, project, std::string(), nullptr);
}

uint32_t OvSession::getOvp(const char *project, IOvmira2Binary **out)
{
  if (!ov_given(project) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_result<OvBinary>(callGetOvp(nullptr, project, std::string(), &result), result, out);
}

uint32_t OvSession::getOvpTagAsync(const char *project, const char *tag, OvAsyncHandle *handle)
{
  if (!ov_given(project) || !ov_given(tag) || !handle)
    return OV_ST_BAD_ARGS;
  return callGetOvp(handle, project, tag, nullptr);
}

uint32_t OvSession::getOvpTag(const char *project, const char *tag, IOvmira2Binary **out)
{
  if (!ov_given(project) || !ov_given(tag) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_result<OvBinary>(callGetOvp(nullptr, project, tag, &result), result, out);
}

uint32_t OvSession::checkNewerOvpAsync(const char *folder, const char *project, const char *tag,
  OvAsyncHandle *handle)
{
  if (!ov_given(folder) || !ov_given(project) || !handle)
    return OV_ST_BAD_ARGS;
  // Unlike checkVersionWith, this does not test whether the file exists, so the path reaches the
  // action even when there is no local description. The tag is optional.
  return callCheckNewerOvp(handle, ov_ovp_path(OvPath(folder), project), project, ov_text_of(tag), nullptr);
}

uint32_t OvSession::checkNewerOvp(const char *folder, const char *project, const char *tag, IOvmira2Binary **out)
{
  if (!ov_given(folder) || !ov_given(project) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  // The path is a temporary that lives until this statement ends, which covers the whole blocking
  // call.
  const uint32_t code =
    callCheckNewerOvp(nullptr, ov_ovp_path(OvPath(folder), project), project, ov_text_of(tag), &result);
  return ov_hand_result<OvBinary>(code, result, out);
}

// Shared by the three getVersion slots, which check the project name before coming here; the tag
// may be missing.
uint32_t OvSession::versionWith(OvAsyncHandle *handle, const char *project, const char *tag, void **result)
{
  int32_t connect_timeout, total_timeout;
  {
    // Both timeouts are read under one guard so that they form a pair, and the block releases the
    // lock before the request starts. Otherwise a slow answer would hold up other users of the
    // lock.
    OvCritSecGuard guard(lock);
    connect_timeout = versionConnectTimeout;
    total_timeout = versionTotalTimeout;
  }
  return callGetVersion(handle, project, ov_text_of(tag), connect_timeout, total_timeout, result);
}

uint32_t OvSession::getVersionAsync(const char *project, const char *tag, OvAsyncHandle *handle)
{
  if (!ov_given(project) || !handle)
    return OV_ST_BAD_ARGS;
  return versionWith(handle, project, tag, nullptr);
}

uint32_t OvSession::getVersion(const char *project, const char *tag, std::string &out)
{
  if (!ov_given(project))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = versionWith(nullptr, project, tag, &result);
  // On failure out keeps its earlier content, so an unchanged text is no sign of success; the code
  // decides.
  return ov_copy_text(code, result, out);
}

uint32_t OvSession::getVersionString(const char *project, const char *tag, IOvmira2String **out)
{
  if (!ov_given(project) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = versionWith(nullptr, project, tag, &result);
  return ov_hand_text(code, result, out);
}
