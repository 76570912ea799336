// Host names that no resolver is asked about: "localhost" and every name
// below it are this machine's loopback, and names below "invalid" do not
// exist (the special-use names of RFC 6761). A machine without /etc/hosts
// would otherwise send them to DNS: it could fail to reach itself, and a
// lookup of a name that cannot exist would leave the machine.
#pragma once

#include <netdb.h>

enum KvHostNameKind
{
  KV_HOST_NAME_ORDINARY, // ask the resolver
  KV_HOST_NAME_LOOPBACK, // 127.0.0.1, or ::1 where IPv6 is asked for
  KV_HOST_NAME_INVALID,  // never resolves
};

// The kind of a host name; letter case and one trailing dot do not matter.
KvHostNameKind kvl_host_name_kind(const char *name);

// getaddrinfo with the names above answered here: the same results, error
// codes and ownership (freeaddrinfo frees the list); any thread.
int kvl_getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **result);
