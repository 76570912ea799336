// Name pre-resolution through the client's own DNS servers, so that a
// transfer does not depend on the system resolver. One c-ares channel per
// lookup, driven with poll(2) (select cannot watch descriptors above 1024),
// lives only for the call; the c-ares library is initialised once per
// process.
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
};
