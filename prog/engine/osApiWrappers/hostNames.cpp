#include <osApiWrappers/kvl_hostNames.h>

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

int kvl_getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **result)
{
  switch (kvl_host_name_kind(name))
  {
    case KV_HOST_NAME_ORDINARY: return getaddrinfo(name, service, hints, result);
    case KV_HOST_NAME_INVALID: return EAI_NONAME;
    case KV_HOST_NAME_LOOPBACK: break;
  }
  // The library builds the list from the address text, so freeaddrinfo
  // frees it as any other.
  addrinfo numeric = hints ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(numeric.ai_family == AF_INET6 ? "::1" : "127.0.0.1", service, &numeric, result);
}
