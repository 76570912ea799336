// The module's records of requests in flight, one list per kind, and the
// host sets of the VMs that have one. Only the VMs' thread touches them.
#pragma once

#include "httpUrlCheck.h"

#include <asyncHTTPClient.h>
#include <vbind/vbindObject.h>
#include <velorn.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bindvelorn
{
// One httpRequest: the closure and context are held until the VM shuts
// down (then null), the event name and the parameter texts until delivery.
struct RequestRecord
{
  HSQUIRRELVM vm = nullptr;
  Vbind::Object callback, context;
  std::string respEventId;
  std::deque<std::string> texts;
  httprequests::RequestState *handle = nullptr;
};

// One httpFetch: the outcome is copied here on whatever thread delivers it,
// then settled on the VM's thread.
struct FetchCtx
{
  HSQUIRRELVM holder = nullptr;
  Vbind::Object future; // null once released
  int status = 0, httpCode = 0;
  std::vector<char> body;
  std::vector<std::pair<std::string, std::string>> headers;
  httprequests::RequestState *handle = nullptr;
  // Left behind by a VM shutdown that timed out: its delivery frees it and
  // posts nothing.
  std::atomic<bool> abandoned{false};
};

struct HttpModuleState
{
  std::vector<std::unique_ptr<RequestRecord>> activeRequests;
  std::vector<std::unique_ptr<FetchCtx>> activeFetches;
  std::map<HSQUIRRELVM, HostSet> allowedHosts;
  uint64_t maxBodyBytes = uint64_t(1) << 30;
};
// Made on the first bind and never destroyed: requests still running at
// exit are delivered after static destructors may have run.
HttpModuleState &module_state();

// Pushes the response table: "status", "http_code", "headers" (when any)
// and "body" (a blob, when not empty).
void push_response_table(HSQUIRRELVM vm, int status, int http_code, std::span<const char> body,
  const std::vector<std::pair<std::string, std::string>> &headers);

// The redirect filter of a request the VM starts: every hop must pass the
// VM's host check. Empty for a VM without a host set. The filter holds its
// own copy of the set, so any thread may run it.
std::function<bool(const char *)> http_redirect_filter(HSQUIRRELVM vm);

// The download function of the module.
SQInteger http_download(HSQUIRRELVM vm);
} // namespace bindvelorn
