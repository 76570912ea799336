// Name pre-resolution through the client's own DNS servers, so that a
// transfer does not depend on the system resolver. One c-ares channel per
// lookup, driven with poll(2) (select cannot watch descriptors above 1024),
// lives only for the call; the c-ares library is initialised once per
// process. The addresses found are kept for a minute, as libcurl keeps a
// name it resolved itself, so a run of requests to one host asks once.
#pragma once

#include "ov_text.h"

class OvCares
{
public:
  // libcurl resolve entries "host:port:a1,a2" for the URLs' hosts: one per
  // distinct host and port (the URL's own port, else its scheme's), holding
  // every IPv4 address the servers gave. Each query waits 1000 ms and is
  // tried twice; a failed host logs "%s: %s" (URL, c-ares' reason) and gets
  // no entry. No entries without URLs or servers or when c-ares cannot
  // start. Any thread; blocking.
  static OvStringList lookup(const OvStringList &urls, const OvStringSet &servers);
  // `lookup` of one URL, answered without a query from the addresses that
  // the same servers gave for its host within the last minute. Failed
  // lookups are not kept, so each one is tried and logged again.
  static OvStringList lookupCached(const std::string &url, const OvStringSet &servers);
};
