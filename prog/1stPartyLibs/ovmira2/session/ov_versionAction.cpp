/*
 * Asks the package server for version texts and package descriptions, and reads the version of a
 * description on disk. Each answer is first tested for a status word and only then as content,
 * because the server sends both as plain bytes. Content that fails its check is rejected, so that
 * another attempt can follow. OvpmasterAction shares its file request between the starting,
 * cancelling and answering code, and requestLock guards that pointer.
 */
#include "ov_versionAction.h"

#include "ov_bencode.h"
#include "ov_file.h"

namespace
{
// What ov_plain_status answers when no status word begins the body.
constexpr uint32_t NO_STATUS_WORD = 0xfffe;
// Retries of a package-server file request.
constexpr int32_t FILE_RETRIES = 5;
} // namespace

std::string ov_read_ovp_version(const OvPath &path)
{
  OvBytes bytes;
  OvBencode reader;
  if (!ov_read_file(path, bytes) || !reader.parseBuffer(bytes))
    return std::string();
  // A missing member reads as a null value, which becomes the same empty text as an unreadable
  // file.
  const OvParserVal &version = reader.root.getMember("ovp").getMember("version");
  return version.isNull() ? std::string() : version.getStr();
}

bool ov_version_text_ok(const OvBytes &body)
{
  // Versions are short printable texts; anything else is an error page.
  const size_t max_version = 32;
  if (body.empty() || body.size() > max_version)
    return false;
  for (uint8_t b : body)
    if (b < 0x20 || b > 0x7f)
      return false;
  return true;
}

bool ov_is_package_description(const OvBytes &body)
{
  OvBencode reader;
  return reader.parseBuffer(body) && reader.root.getMember("ovp").isDict();
}

void OvSession::CommonVersionAction::onAnswer(const char *, const OvBytes &body)
{
  // Status words must be tested first: "DONE" is short and printable and would otherwise be
  // accepted as a version.
  const uint32_t code = ov_plain_status(body, NO_STATUS_WORD);
  if (code != NO_STATUS_WORD)
    return finish(code, nullptr);
  if (!ov_version_text_ok(body))
    return rejectAnswer();
  finish(OV_ST_OK, handleVersion(std::string(body.begin(), body.end())));
}

bool OvSession::CheckVersionAction::buildRequest(const OvPath &ovp_path, const std::string &project,
  const std::string &tag)
{
  ovpPath = ovp_path;
  return startGet(session->url(22), OvHttpFields{{"proj", project}, {"tag", tag}});
}

void *OvSession::CheckVersionAction::handleVersion(const std::string &version)
{
  // The result is a number stored in the pointer itself, so the receiver must neither follow nor
  // free it. A missing local version is empty and cannot equal an accepted text, which has at
  // least one byte.
  return reinterpret_cast<void *>(uintptr_t(ov_read_ovp_version(ovpPath) == version ? 0 : 0xffff));
}

bool OvSession::GetVersionAction::buildRequest(const std::string &project, const std::string &tag,
  int32_t connect_timeout, int32_t total_timeout)
{
  OvHttpFields fields{{"proj", project}};
  if (!tag.empty())
    fields["tag"] = tag;
  return startGetLimits(session->url(22), fields, connect_timeout, total_timeout);
}

void *OvSession::GetVersionAction::handleVersion(const std::string &version) { return new OvSessionString(version); }

bool OvSession::OvpmasterAction::startFileGet(const std::string &url, const OvHttpFields &fields)
{
  OvStringList hosts;
  std::string address;
  session->fallbackData(OvFallbackGroup::PackageServer, session->packageAddressAllowed(), hosts, address);
  OvpmasterGetFile *file = new OvpmasterGetFile(FILE_RETRIES, hosts, address);
  {
    OvCritSecGuard guard(requestLock);
    // Published before the request starts, so that cancel and onAnswer can reach it from the first
    // moment.
    fileRequest = file;
  }
  OvHttp::Handle handle = file->get(url, fields, this);
  if (!handle)
  {
    {
      OvCritSecGuard guard(requestLock);
      // Nothing was started, so the pointer is cleared under the lock before the object is
      // deleted; cancel then cannot touch freed memory.
      fileRequest = nullptr;
    }
    delete file;
  }
  return started(handle);
}

void OvSession::OvpmasterAction::cancel()
{
  OvCritSecGuard guard(requestLock);
  if (fileRequest)
    fileRequest->cancel();
}

void OvSession::OvpmasterAction::onFinish(const char *url)
{
  {
    OvCritSecGuard guard(requestLock);
    // From here on cancel finds no request to act on. The lock is released before the base class
    // goes on with the finish.
    fileRequest = nullptr;
  }
  AsyncHttpAction::onFinish(url);
}

void OvSession::OvpmasterAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = ov_plain_status(body, NO_STATUS_WORD);
  if (code != NO_STATUS_WORD)
    return finish(code, nullptr);
  // An empty body ends the action at once, while a non-empty body that is no description goes back
  // to the file request as a failed attempt and leaves the action unfinished here.
  if (body.empty())
    return finish(OV_ST_FAIL, nullptr);
  if (!ov_is_package_description(body))
  {
    OvCritSecGuard guard(requestLock);
    if (fileRequest)
      fileRequest->rejectAnswer();
    return;
  }
  finish(OV_ST_OK, new OvBinary(body));
}

bool OvSession::GetOvpAction::buildRequest(const std::string &project, const std::string &tag)
{
  return startFileGet(session->url(4), OvHttpFields{{"proj", project}, {"tag", tag}, {"consist", "1"}});
}

bool OvSession::CheckNewerOvpAction::buildRequest(const OvPath &ovp_path, const std::string &project,
  const std::string &tag)
{
  // The "ver" field is sent in either case; it is empty when the file is missing or holds no
  // readable version.
  const std::string version = ov_file_exists(ovp_path) ? ov_read_ovp_version(ovp_path) : std::string();
  return startFileGet(session->url(28), OvHttpFields{{"proj", project}, {"tag", tag}, {"ver", version}});
}

bool OvSession::GetOvpVersionAction::buildRequest(const OvPath &ovp_path)
{
  const std::string version = ov_read_ovp_version(ovp_path);
  if (version.empty())
    finish(OV_ST_NOT_FOUND, nullptr);
  else
    finish(OV_ST_OK, new OvBinary(OvBytes(version.begin(), version.end())));
  // Everything was answered from disk, so the action is completed here and not by a request.
  markDone();
  return true;
}
