// Which URLs a script may request: http and https only, parsed by libcurl
// (so "good:x@evil" names the host evil, as libcurl will connect to it),
// and, for a VM with a host set, only the hosts in it.
#pragma once

#include <string>
#include <unordered_set>

namespace bindvelorn
{
using HostSet = std::unordered_set<std::string>;

// True when the URL may be requested; otherwise the reason is in err.
// hosts null: any host.
bool http_url_allowed(const char *url, const HostSet *hosts, std::string &err);
} // namespace bindvelorn
