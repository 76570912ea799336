// The script module "korvel.http": requests answered through a callback,
// an event-bus event or a Future, downloads into files, aborts.
//
// Every callback, event and settlement reaches the script on the VM's
// thread; the client must be polled on that thread (no poll thread).
#pragma once

#include <velorn.h>

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

class SqModules;
namespace httprequests
{
struct AsyncRequestParams;
}

namespace bindvelorn
{
// Builds the module in the manager's VM and registers it as "korvel.http".
void bind_korvel_http(SqModules *module_mgr);
// Ends the module's use of the VM before it closes: httpRequest records let
// go of their closures (their requests run on), httpFetch requests are
// aborted and awaited for at most 5000 ms, the host set is dropped.
void http_vm_shutdown(HSQUIRRELVM vm);
// Limits the VM's requests to these hosts, on every redirect too; empty:
// any host again.
void set_http_allowed_hosts(HSQUIRRELVM vm, const std::vector<std::string> &hosts);
// The largest answer body httpRequest and httpFetch hold in memory (1 GiB
// until set); a longer one ends the request HTTP_FAILED. For requests
// started after the call.
void set_http_max_body_bytes(uint64_t bytes);
// 0 when the URL may be requested, else the raised error's result.
SQRESULT check_http_url(HSQUIRRELVM vm, const char *url);
// Reads the parameter table at idx; every text the parameters point to
// lives in texts, which the caller keeps for the life of the request.
// False after an error was raised.
bool parse_http_params(HSQUIRRELVM vm, SQInteger idx, httprequests::AsyncRequestParams &params,
  std::deque<std::string> &texts);
} // namespace bindvelorn
