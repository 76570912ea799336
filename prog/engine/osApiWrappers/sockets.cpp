// BSD sockets behind the engine's socket convention. OS failures arrive as
// errno values and are translated into the Windows Sockets numbers the
// engine's callers know; the translation table is the one place that pairs
// the two.
#include <osApiWrappers/kvl_hostNames.h>
#include <osApiWrappers/kvl_sockets.h>
#include <util/kvl_fatal.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A count, not a flag: each successful init adds one and a shutdown takes one away, so users of
// the library can nest.
int g_socket_library_initialized = 0;

namespace
{
// Kept per thread, like errno, so one thread's failure does not overwrite another's.
thread_local int last_socket_error = 0;

constexpr int WSA_HOST_NOT_FOUND = 11001;
constexpr int WSA_TRY_AGAIN = 11002;
constexpr int WSA_NO_RECOVERY = 11003;
constexpr int WSA_NO_DATA = 11004;
constexpr size_t MAX_HOST_TEXT = 256;

// Searched in both directions. EAGAIN needs no row because on Linux it has the same value as
// EWOULDBLOCK.
const struct
{
  int err, wsa;
} ERRNO_TO_WSA[] = {
  {EINTR, 10004}, {EBADF, 10009}, {EACCES, 10013}, {EFAULT, 10014}, {EINVAL, 10022}, {EMFILE, 10024},
  {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {EALREADY, 10037}, {ENOTSOCK, 10038}, {EDESTADDRREQ, 10039},
  {EMSGSIZE, 10040}, {EPROTOTYPE, 10041}, {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043},
  {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},
  {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050}, {ENETUNREACH, 10051}, {ENETRESET, 10052},
  {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {ENOBUFS, 10055}, {EISCONN, 10056}, {ENOTCONN, 10057},
  {ESHUTDOWN, 10058}, {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065},
};

int wsa_from_errno(int err)
{
  for (const auto &e : ERRNO_TO_WSA)
    if (e.err == err)
      return e.wsa;
  // A value without a row is passed on unchanged.
  return err;
}

// Returns 0 for a code without a row, which os_socket_error_str takes as "not found".
int errno_from_wsa(int wsa)
{
  for (const auto &e : ERRNO_TO_WSA)
    if (e.wsa == wsa)
      return e.err;
  return 0;
}

int wsa_from_gai(int rc)
{
  switch (rc)
  {
    case EAI_NONAME: return WSA_HOST_NOT_FOUND;
    case EAI_AGAIN: return WSA_TRY_AGAIN;
    case EAI_NODATA: return WSA_NO_DATA;
    case EAI_FAMILY: return OS_SOCKET_ERR_AF_NOT_SUPPORTED;
    // EAI_SYSTEM leaves the real reason in errno, so this has to run before another call changes
    // it.
    case EAI_SYSTEM: return wsa_from_errno(errno);
    default: return WSA_NO_RECOVERY;
  }
}

void store_error(int code) { os_socket_set_last_error(code); }
// Returns -1 so that a caller can record the error and leave in one statement.
int fail(int code)
{
  store_error(code);
  return -1;
}
int fail(OsSocket &s, int code)
{
  store_error(code);
  // Copied back from the stored value, not from code, so that the socket gets the same would-block
  // translation as the thread.
  s.lastError = last_socket_error;
  return -1;
}
// Reads errno, so it must directly follow the call that failed.
int fail_errno(OsSocket &s) { return fail(s, wsa_from_errno(errno)); }

void assert_if_sockets_not_initialized()
{
  KVL_ASSERTF(g_socket_library_initialized > 0, "Socket library has not been initialized, call os_sockets_init() before");
}

// An unknown family gives 0, which no size falls below; callers have to check the family
// themselves.
size_t min_size(int family)
{
  switch (family)
  {
    case OS_SOCKET_AF_INET: return sizeof(sockaddr_in);
    case OS_SOCKET_AF_INET6: return sizeof(sockaddr_in6);
    case OS_SOCKET_AF_UNIX: return sizeof(sockaddr_un);
    default: return 0;
  }
}

// Whatever is not IPv4 or IPv6 comes out as AF_UNIX, so callers rule out other values first.
int os_family(int family) { return family == OS_SOCKET_AF_INET ? AF_INET : family == OS_SOCKET_AF_INET6 ? AF_INET6 : AF_UNIX; }

// A complete decimal number up to 65535.
bool parse_port(const char *s, uint16_t &port)
{
  if (!*s)
    return false;
  unsigned v = 0;
  for (; *s; s++)
  {
    if (*s < '0' || *s > '9')
      return false;
    v = v * 10 + unsigned(*s - '0');
    // Testing after each digit keeps v small: it is at most 65535 * 10 + 9 = 655359 here and
    // cannot overflow, however long the text.
    if (v > 65535)
      return false;
  }
  port = uint16_t(v);
  return true;
}
} // namespace

// A constructor has no return value, so a failed open shows as a negative handle with the reason
// in lastError.
OsSocket::OsSocket(int family, int type, bool open_now) : family(family), type(type)
{
  if (open_now)
  {
    handle = os_socket_create(family, type);
    if (handle < 0)
      lastError = last_socket_error;
  }
}

int os_sockets_init()
{
  // Opens and closes a datagram socket as a probe that sockets work at all. If it fails, the count
  // stays as it was.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0)
    return fail(wsa_from_errno(errno));
  close(fd);
  g_socket_library_initialized++;
  return 0;
}

int os_sockets_shutdown()
{
  assert_if_sockets_not_initialized();
  // Tested again after the assertion, so that the count does not go below zero where execution
  // continues.
  if (g_socket_library_initialized > 0)
    g_socket_library_initialized--;
  return 0;
}

int os_socket_create(int family, int type)
{
  assert_if_sockets_not_initialized();
  // Other families are known to the address functions, but sockets are created for IPv4 alone.
  // os_socket_connect relies on this for its address length.
  if (family != OS_SOCKET_AF_INET)
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  int fd;
  if (type == OS_SOCKET_TYPE_STREAM)
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  else if (type == OS_SOCKET_TYPE_DGRAM)
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  else
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  if (fd < 0)
    return fail(wsa_from_errno(errno));
  return fd;
}

int os_socket_open(OsSocket &s)
{
  // An open handle is closed first, since overwriting it would leak the descriptor.
  if (s.handle >= 0)
    os_socket_close(s);
  s.handle = os_socket_create(s.family, s.type);
  if (s.handle < 0)
  {
    s.lastError = last_socket_error;
    return -1;
  }
  return 0;
}

int os_socket_close(OsSocket &s)
{
  // Closing a closed socket returns -1 but records no error.
  if (s.handle < 0)
    return -1;
  int rc = close(s.handle);
  // Forgotten even if close failed: Linux has released the number by then, and a second close
  // could hit a descriptor opened since.
  s.handle = -1;
  return rc == 0 ? 0 : fail_errno(s);
}

int os_socket_connect(OsSocket &s, const sockaddr *addr)
{
  if (s.handle < 0 || !addr)
    return fail(s, OS_SOCKET_ERR_INVALID_ARG);
  // On a non-blocking socket a connection still being set up also returns -1, with EINPROGRESS,
  // which the table turns into 10036.
  return connect(s.handle, addr, sizeof(sockaddr_in)) == 0 ? 0 : fail_errno(s);
}

int os_socket_send(OsSocket &s, const void *data, size_t length, int flags)
{
  if (s.handle < 0)
    return fail(s, OS_SOCKET_ERR_INVALID_ARG);
  // No SIGPIPE: a peer that went away is an error code like any other.
  int os_flags = MSG_NOSIGNAL;
  if (flags & OS_SOCKET_SEND_DONTROUTE)
    os_flags |= MSG_DONTROUTE;
  if (flags & OS_SOCKET_SEND_OOB)
    os_flags |= MSG_OOB;
  ssize_t n = send(s.handle, data, length, os_flags);
  // The count may be smaller than length; sending the rest is up to the caller.
  return n >= 0 ? int(n) : fail_errno(s);
}

int os_socket_set_nonblocking(OsSocket &s, int option, int value)
{
  if (option != OS_SOCKET_OPT_NONBLOCKING)
    return fail(s, OS_SOCKET_ERR_INVALID_ARG);
  // The current flags are read first so that changing O_NONBLOCK leaves the others alone.
  int fl = fcntl(s.handle, F_GETFL);
  if (fl < 0)
    return fail_errno(s);
  fl = value ? fl | O_NONBLOCK : fl & ~O_NONBLOCK;
  return fcntl(s.handle, F_SETFL, fl) == 0 ? 0 : fail_errno(s);
}

int os_socket_last_error() { return last_socket_error; }

// The one place that writes the thread's error. It folds the Windows would-block number into the
// engine's own code, so callers compare against a single value.
void os_socket_set_last_error(int code)
{
  last_socket_error = code == OS_SOCKET_ERR_WSA_WOULD_BLOCK ? OS_SOCKET_ERR_WOULD_BLOCK : code;
}

const char *os_socket_error_str(int code, char *buf, size_t len)
{
  // Undoes the folding of os_socket_set_last_error, because the table knows only the Windows
  // number. The family code and the resolver codes are handled apart, before the table is asked.
  if (code == OS_SOCKET_ERR_WOULD_BLOCK)
    code = OS_SOCKET_ERR_WSA_WOULD_BLOCK;
  const char *text = nullptr;
  if (code == OS_SOCKET_ERR_AF_NOT_SUPPORTED)
    text = strerror(EAFNOSUPPORT);
  else if (code == WSA_HOST_NOT_FOUND)
    text = gai_strerror(EAI_NONAME);
  else if (code == WSA_TRY_AGAIN)
    text = gai_strerror(EAI_AGAIN);
  else if (code == WSA_NO_RECOVERY)
    text = gai_strerror(EAI_FAIL);
  else if (code == WSA_NO_DATA)
    text = gai_strerror(EAI_NODATA);
  else if (int err = errno_from_wsa(code))
    text = strerror(err);
  int sprintf_result_len_ = text ? snprintf(buf, len, "%s", text) : snprintf(buf, len, "Unknown error %d", code);
  // The buffer must hold the whole text and its terminating zero; a cut text trips the assertion.
  KVL_ASSERT((unsigned)sprintf_result_len_ < (unsigned)len);
  return buf;
}

int os_socket_addr_init(sockaddr *addr, size_t size, int family)
{
  if (!addr || (family != OS_SOCKET_AF_INET && family != OS_SOCKET_AF_INET6) || size < min_size(family))
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  // Only the family is written; address and port keep what the buffer held.
  addr->sa_family = sa_family_t(os_family(family));
  return 0;
}

int os_socket_addr_get_family(const sockaddr *addr, size_t size)
{
  // The comma expression stores the error and then yields OS_SOCKET_AF_NONE in place of fail's -1.
  if (!addr || size < sizeof(sa_family_t))
    return fail(OS_SOCKET_ERR_INVALID_ARG), OS_SOCKET_AF_NONE;
  int family;
  switch (addr->sa_family)
  {
    case AF_INET: family = OS_SOCKET_AF_INET; break;
    case AF_INET6: family = OS_SOCKET_AF_INET6; break;
    case AF_UNIX: family = OS_SOCKET_AF_UNIX; break;
    case 0:
      // A zero family in a buffer of 16 bytes or more counts as an address not set yet and stores
      // no error; a shorter one is an invalid argument.
      if (size > 15)
        return OS_SOCKET_AF_NONE;
      return fail(OS_SOCKET_ERR_INVALID_ARG), OS_SOCKET_AF_NONE;
    default: return fail(OS_SOCKET_ERR_AF_NOT_SUPPORTED), OS_SOCKET_AF_NONE;
  }
  if (size < min_size(family))
    return fail(OS_SOCKET_ERR_INVALID_ARG), OS_SOCKET_AF_NONE;
  return family;
}

int os_socket_addr_set_port(sockaddr *addr, size_t size, uint16_t port)
{
  switch (os_socket_addr_get_family(addr, size))
  {
    case OS_SOCKET_AF_INET: reinterpret_cast<sockaddr_in *>(addr)->sin_port = htons(port); return 0;
    case OS_SOCKET_AF_INET6: reinterpret_cast<sockaddr_in6 *>(addr)->sin6_port = htons(port); return 0;
    case OS_SOCKET_AF_UNIX: return 0;
    default:
      // The one case in which the family query stored no error, so it is recorded here. A Unix
      // address has no port and succeeds unchanged.
      if (addr && addr->sa_family == 0 && size > 15)
        return fail(OS_SOCKET_ERR_AF_NOT_SUPPORTED);
      return -1;
  }
}

int os_socket_addr_from_string(int family, const char *text, sockaddr *addr, size_t size)
{
  if (!text || !*text || !addr)
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  if (family != OS_SOCKET_AF_INET && family != OS_SOCKET_AF_INET6)
    return fail(OS_SOCKET_ERR_AF_NOT_SUPPORTED);
  if (size < min_size(family))
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  memset(addr, 0, size);
  // Must be set before resolve_hostname, which takes the wanted family from the address itself.
  addr->sa_family = sa_family_t(os_family(family));

  const char *sep = nullptr;
  if (family == OS_SOCKET_AF_INET)
    sep = strchr(text, ':');
  else if (const char *close = strchr(text, ']'); close && close[1] == ':')
    sep = close + 1;

  // An IPv6 host may come in brackets, with or without a port.
  const char *host = text;
  // For "[::1]:80" the separator is at index 5, so the length is 5 and drops to 3 once the
  // brackets are removed.
  size_t host_len = sep ? size_t(sep - text) : strlen(text);
  if (family == OS_SOCKET_AF_INET6 && host_len >= 2 && host[0] == '[' && host[host_len - 1] == ']')
  {
    host++;
    host_len -= 2;
  }
  // A plain host goes straight to the resolver, whose error code is kept; the port stays 0.
  if (!sep && host == text)
    return resolve_hostname(text, addr, size) ? 0 : -1;

  uint16_t port = 0;
  if (host_len == 0 || host_len >= MAX_HOST_TEXT || (sep && !parse_port(sep + 1, port)))
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  char host_text[MAX_HOST_TEXT];
  memcpy(host_text, host, host_len);
  host_text[host_len] = 0;
  // The port comes second because a name lookup overwrites the whole address. A failure on this
  // path is reported as an invalid argument, replacing the resolver's code.
  if (!resolve_hostname(host_text, addr, size) || os_socket_addr_set_port(addr, size, port) != 0)
    return fail(OS_SOCKET_ERR_INVALID_ARG);
  return 0;
}

// The caller sets sa_family beforehand. A numeric address is converted in place without a lookup
// and leaves the port alone; a name is looked up, and the first result replaces the whole
// structure.
bool resolve_hostname(const char *str, sockaddr *addr, size_t addr_len)
{
  KVL_ASSERT_RETURN(str, false);
  KVL_ASSERT_RETURN(*str, false);
  KVL_ASSERT_RETURN(addr, false);
  KVL_ASSERT_RETURN(addr->sa_family == AF_INET || addr->sa_family == AF_INET6, false);
  KVL_ASSERT_RETURN(addr_len >= ((addr->sa_family == AF_INET) ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)), false);

  void *dest = addr->sa_family == AF_INET ? static_cast<void *>(&reinterpret_cast<sockaddr_in *>(addr)->sin_addr)
                                          : static_cast<void *>(&reinterpret_cast<sockaddr_in6 *>(addr)->sin6_addr);
  if (inet_pton(addr->sa_family, str, dest) == 1)
    return true;

  addrinfo hints{};
  hints.ai_family = addr->sa_family;
  addrinfo *result = nullptr;
  int rescode = kvl_getaddrinfo(str, nullptr, &hints, &result);
  // Exactly one of an error code and a result list is expected; both or neither fails the call.
  KVL_ASSERT_RETURN(!rescode != !result, false);
  if (rescode != 0)
  {
    store_error(wsa_from_gai(rescode));
    return false;
  }
  bool ok = result->ai_family == addr->sa_family;
  KVL_ASSERT(result->ai_family == addr->sa_family);
  // Copied before the list is freed, because ai_addr belongs to it.
  if (ok)
    memcpy(addr, result->ai_addr, addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  freeaddrinfo(result);
  return ok;
}
