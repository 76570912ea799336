// httpDownload: a GET streamed chunk by chunk into a temporary file beside
// the target, which replaces the target only after a 2xx answer. A failed,
// aborted or non-2xx download leaves the target as it was and no
// temporary file behind. Progress and completion are event-bus events.
//
// A download has no whole-transfer time-out (files may be large), so a
// stall ends it instead: fewer than 64 bytes a second for the stall time
// ("stallTimeoutMs", 10 s unless given) fails it.
#include "httpModuleState.h"
#include <velorn/korvelHttp.h>

#include <asyncHTTPClient.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_files.h>
#include <sqstdaux.h>
#include <velorn/sqEventBus.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace bindvelorn
{
namespace
{
constexpr SQInteger DEFAULT_UPDATE_PERIOD_MS = 500;
// As long as a request may take by default.
constexpr SQInteger DEFAULT_STALL_TIMEOUT_MS = 10000;
// libcurl counts the low-speed time in whole seconds.
constexpr SQInteger MIN_STALL_TIMEOUT_MS = 1000;
// The online library's low-speed limit of its requests.
constexpr int STALL_BYTES_PER_SECOND = 64;
const char PART_SUFFIX[] = ".part";

// Bytes an unprivileged writer may still put into the folder's file system;
// the largest value when it cannot be told.
uint64_t free_bytes_beside(const std::string &path)
{
  char folder[KVL_MAX_PATH];
  get_file_location(folder, path.c_str());
  struct statvfs fs;
  if (statvfs(*folder ? folder : ".", &fs) != 0)
    return UINT64_MAX;
  return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

struct DownloadState
{
  httprequests::RequestState *handle = nullptr;
  std::string id, doneEventId, progressEventId, filepath, partPath;
  bool preallocateFile = true;
  df_handle file = 0;
  int64_t contentLength = -1;
  int64_t downloaded = 0;
  int updatePeriodMs = int(DEFAULT_UPDATE_PERIOD_MS);
  int stallTimeoutMs = int(DEFAULT_STALL_TIMEOUT_MS);
  int64_t lastProgressMs = -1;
  bool failedWrite = false;
};

class ProgressEvent final : public DelayedAction
{
public:
  ProgressEvent(const DownloadState &s) : eventId(s.progressEventId), id(s.id), downloaded(s.downloaded) {}
  void performAction() override
  {
    sqeventbus::write_event_main_thread(eventId.c_str(), [&](sqeventbus::Value &v) {
      v.setInt("downloaded", SQInteger(downloaded));
      v.setStr("id", id.c_str());
    });
  }

private:
  std::string eventId, id;
  int64_t downloaded;
};

class DownloadCallback final : public httprequests::IAsyncHTTPCallback
{
public:
  explicit DownloadCallback(std::unique_ptr<DownloadState> s) : state(std::move(s)) {}
  DownloadState &getState() { return *state; }

  void onResponseHeaders(const httprequests::ResponseHeaders &headers) override
  {
    DownloadState &s = *state;
    if (s.downloaded > 0)
      return;
    const std::string_view *len = headers.find("Content-Length");
    if (!len)
      return;
    std::string text(*len);
    char *end = nullptr;
    long long n = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || n < 0)
      return;
    s.contentLength = n;
    // A length the disk cannot hold is not the file's: the download fails
    // when the disk fills up, without a sparse file of that size first.
    if (s.preallocateFile && n > 0 && uint64_t(n) > free_bytes_beside(s.partPath))
    {
      logwarn("httpDownload: %s announces %lld bytes, more than the disk holds; not preallocated", s.id.c_str(), n);
      return;
    }
    if (s.preallocateFile && n > 0)
    {
      df_seek_to(s.file, n - 1);
      char zero = 0;
      df_write(s.file, &zero, 1);
      df_seek_to(s.file, 0);
    }
  }

  bool onResponseData(std::span<const char> chunk) override
  {
    DownloadState &s = *state;
    if (s.failedWrite)
      return true;
    if (df_write(s.file, chunk.data(), int64_t(chunk.size())) != int64_t(chunk.size()))
    {
      logerr("Writing to the file failed, aborting download");
      s.failedWrite = true;
      httprequests::abort_request(s.handle);
      return true;
    }
    s.downloaded += int64_t(chunk.size());
    if (!s.progressEventId.empty())
    {
      int64_t now = get_time_msec_64();
      if (s.lastProgressMs < 0 || now - s.lastProgressMs >= s.updatePeriodMs)
      {
        s.lastProgressMs = now;
        add_delayed_action(new ProgressEvent(s), "http download progress");
      }
    }
    return true;
  }

  void onRequestDone(httprequests::RequestStatus status, int http_code, std::span<const char>,
    const httprequests::ResponseHeaders &) override
  {
    DownloadState &s = *state;
    df_close(s.file);
    s.file = 0;
    // A body shorter than the preallocated length is cut at what arrived.
    if (status == httprequests::SUCCESS && (http_code < 200 || http_code > 299))
      status = httprequests::FAILED;
    if (status == httprequests::SUCCESS && truncate(s.partPath.c_str(), off_t(s.downloaded)) != 0)
      status = httprequests::FAILED;
    if (status == httprequests::SUCCESS && !rename_file(s.partPath.c_str(), s.filepath.c_str()))
    {
      logerr("httpDownload: cannot move %s to %s", s.partPath.c_str(), s.filepath.c_str());
      status = httprequests::FAILED;
    }
    if (status != httprequests::SUCCESS)
      erase_file(s.partPath.c_str());
    sqeventbus::write_event_main_thread(s.doneEventId.c_str(), [&](sqeventbus::Value &v) {
      v.setInt("status", status);
      v.setInt("http_code", http_code);
      v.setStr("id", s.id.c_str());
      v.setInt("downloaded", SQInteger(s.downloaded));
    });
  }

  void release() override
  {
    if (state->file)
    {
      df_close(state->file);
      erase_file(state->partPath.c_str());
    }
    delete this;
  }

private:
  std::unique_ptr<DownloadState> state;
};

// The string slot `key` of the table at 2, or null; `ok` false when the
// slot holds something else and nulls are not allowed (or it is no string).
bool read_string(HSQUIRRELVM vm, const char *key, bool allow_null, std::string &out, bool &present)
{
  SQInteger top = sq_gettop(vm);
  sq_pushstring(vm, key, -1);
  present = false;
  bool ok = true;
  if (sq_get(vm, 2) >= 0 && sq_gettype(vm, -1) != OT_NULL)
  {
    const SQChar *s = nullptr;
    if (sq_gettype(vm, -1) == OT_STRING && sq_getstring(vm, -1, &s) >= 0)
    {
      out = s;
      present = true;
    }
    else
      ok = false;
  }
  else
    ok = allow_null;
  sq_settop(vm, top);
  return ok;
}

// An integer or bool slot of the table at 2; false when it holds another type.
bool read_typed(HSQUIRRELVM vm, const char *key, SQObjectType type, HSQOBJECT &out, bool &present)
{
  SQInteger top = sq_gettop(vm);
  sq_pushstring(vm, key, -1);
  present = false;
  bool ok = true;
  if (sq_get(vm, 2) >= 0 && sq_gettype(vm, -1) != OT_NULL)
  {
    ok = sq_gettype(vm, -1) == type;
    present = ok;
    sq_getstackobj(vm, -1, &out);
  }
  sq_settop(vm, top);
  return ok;
}
} // namespace

SQInteger http_download(HSQUIRRELVM vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "First (and only) argument must be a table");
  auto s = std::make_unique<DownloadState>();
  std::string url;
  bool present = false;
  if (!read_string(vm, "url", false, url, present) || !present)
    return sq_throwerror(vm, "Url is required and must be a string");
  if (check_http_url(vm, url.c_str()) < 0)
    return SQ_ERROR;
  if (!read_string(vm, "filepath", false, s->filepath, present) || !present)
    return sq_throwerror(vm, "Filepath is required and must be a string");
  char folder[KVL_MAX_PATH];
  get_file_location(folder, s->filepath.c_str());
  if (*folder && !dir_exists(folder))
    return sqstd_throwerrorf(vm, "Directory %s does not exist", folder);
  if (!read_string(vm, "doneEventId", false, s->doneEventId, present) || !present)
    return sq_throwerror(vm, "doneEventId is required and must be a string");
  if (!read_string(vm, "progressEventId", true, s->progressEventId, present))
    return sq_throwerror(vm, "progressEventId must be a string");
  if (!read_string(vm, "id", false, s->id, present) || !present)
    return sq_throwerror(vm, "id is required must be a string");
  HSQOBJECT o;
  if (!read_typed(vm, "updatePeriodMs", OT_INTEGER, o, present))
    return sq_throwerror(vm, "updatePeriodMs must be an integer");
  if (present)
    s->updatePeriodMs = int(std::min<SQInteger>(std::max<SQInteger>(o._unVal.nInteger, 0), INT_MAX));
  if (!read_typed(vm, "preallocateFile", OT_BOOL, o, present))
    return sq_throwerror(vm, "preallocateFile must be a bool");
  if (present)
    s->preallocateFile = o._unVal.nInteger != 0;
  if (!read_typed(vm, "stallTimeoutMs", OT_INTEGER, o, present))
    return sq_throwerror(vm, "stallTimeoutMs must be an integer");
  if (present)
    s->stallTimeoutMs = int(std::min<SQInteger>(std::max(o._unVal.nInteger, MIN_STALL_TIMEOUT_MS), INT_MAX - 999));
  // Opened last, so that no argument error leaves a file behind.
  s->partPath = s->filepath + PART_SUFFIX;
  s->file = df_open(s->partPath.c_str(), DF_WRITE | DF_CREATE);
  if (!s->file)
    return sqstd_throwerrorf(vm, "Failed to open file %s", s->partPath.c_str());

  httprequests::AsyncRequestParams params;
  params.url = url.c_str();
  params.reqType = httprequests::ReqType::GET;
  params.sendResultInMainThread = true;
  params.headers = {{"Content-Type", "application/octet-stream"}};
  params.lowSpeedLimit = STALL_BYTES_PER_SECOND;
  params.lowSpeedTime = (s->stallTimeoutMs + 999) / 1000;
  params.redirectFilter = http_redirect_filter(vm);
  auto *cb = new DownloadCallback(std::move(s));
  params.callback = cb;
  DownloadState &st = cb->getState();
  // Null only when the client has shut down, and the callback is gone then.
  httprequests::RequestState *handle = httprequests::async_request(params);
  if (handle)
    st.handle = handle;
  sq_pushinteger(vm, SQInteger(intptr_t(handle)));
  return 1;
}
} // namespace bindvelorn
