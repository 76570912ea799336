// Host names that no resolver is asked about: "localhost" and every name
// below it are this machine's loopback, and names below "invalid" do not
// exist (the special-use names of RFC 6761). A machine without /etc/hosts
// would otherwise send them to DNS: it could fail to reach itself, and a
// lookup of a name that cannot exist would leave the machine.
#pragma once

#include <sys/socket.h>

enum KvHostNameKind
{
  KV_HOST_NAME_ORDINARY, // ask the resolver
  KV_HOST_NAME_LOOPBACK, // 127.0.0.1 or ::1
  KV_HOST_NAME_INVALID,  // never resolves
};

// The kind of a host name; letter case and one trailing dot do not matter.
KvHostNameKind kvl_host_name_kind(const char *name);

// Writes the loopback address of `family` (AF_INET or AF_INET6) into `addr`
// as a whole socket address with port 0; false for another family or a
// buffer too small.
bool kvl_loopback_address(int family, sockaddr *addr, size_t addr_len);
