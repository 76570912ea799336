#include <osApiWrappers/kvl_hostNames.h>

#include <netinet/in.h>
#include <string.h>
#include <strings.h>

namespace
{
// True when `name` (without its trailing dot, `len` bytes) is `label` or ends
// in "." + `label`.
bool is_or_below(const char *name, size_t len, const char *label)
{
  const size_t n = strlen(label);
  if (len < n || strncasecmp(name + len - n, label, n) != 0)
    return false;
  return len == n || name[len - n - 1] == '.';
}
} // namespace

KvHostNameKind kvl_host_name_kind(const char *name)
{
  if (!name)
    return KV_HOST_NAME_ORDINARY;
  size_t len = strlen(name);
  if (len > 0 && name[len - 1] == '.')
    len--;
  if (is_or_below(name, len, "localhost"))
    return KV_HOST_NAME_LOOPBACK;
  if (is_or_below(name, len, "invalid"))
    return KV_HOST_NAME_INVALID;
  return KV_HOST_NAME_ORDINARY;
}

bool kvl_loopback_address(int family, sockaddr *addr, size_t addr_len)
{
  if (family == AF_INET && addr_len >= sizeof(sockaddr_in))
  {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    memcpy(addr, &in, sizeof(in));
    return true;
  }
  if (family == AF_INET6 && addr_len >= sizeof(sockaddr_in6))
  {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    memcpy(addr, &in6, sizeof(in6));
    return true;
  }
  return false;
}
