// The engine's socket layer over BSD sockets (IPv4 sockets only).
//
// Every wrapper returns -1 (or false) on failure and throws nothing; the
// failure's engine error code goes to the calling thread's last socket
// error and, for calls on an OsSocket, to the object's lastError too.
// Engine error codes are the Windows Sockets numbers (10022 invalid
// argument, 10061 connection refused, ...), except would-block, which is
// stored as 11, and an unsupported address family, stored as 102.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct sockaddr;

enum
{
  OS_SOCKET_AF_NONE = 0,
  OS_SOCKET_AF_INET = 1,
  OS_SOCKET_AF_INET6 = 2,
  OS_SOCKET_AF_UNIX = 3,
};
enum
{
  OS_SOCKET_TYPE_STREAM = 0, // TCP
  OS_SOCKET_TYPE_DGRAM = 1,  // UDP
};
enum
{
  OS_SOCKET_SEND_DONTROUTE = 1,
  OS_SOCKET_SEND_OOB = 2,
};
enum
{
  OS_SOCKET_OPT_NONBLOCKING = 0,
};
enum
{
  OS_SOCKET_ERR_WOULD_BLOCK = 11,
  OS_SOCKET_ERR_AF_NOT_SUPPORTED = 102,
  OS_SOCKET_ERR_INVALID_ARG = 10022,
  OS_SOCKET_ERR_WSA_WOULD_BLOCK = 10035,
};

struct OsSocket
{
  int handle = -1;   // the OS socket; -1 when closed
  int lastError = 0; // engine code of the last failure on this object
  int family = OS_SOCKET_AF_INET;
  int type = OS_SOCKET_TYPE_STREAM;

  OsSocket(int family, int type, bool open_now);
};

// Counts initialisations; each successful init needs one shutdown.
int os_sockets_init();
int os_sockets_shutdown();
extern int g_socket_library_initialized;

// The OS socket, or -1.
int os_socket_create(int family, int type);
int os_socket_open(OsSocket &s);
// -1 when there was no handle or closing failed; the handle is -1 after.
int os_socket_close(OsSocket &s);
int os_socket_connect(OsSocket &s, const sockaddr *addr);
// Bytes sent to the connected peer, or -1 (11 when it would block).
int os_socket_send(OsSocket &s, const void *data, size_t length, int flags);
// One datagram to an IPv4 address; bytes sent, or -1 (11 when it would block).
int os_socket_sendto(OsSocket &s, const sockaddr *addr, const void *data, size_t length);
int os_socket_set_nonblocking(OsSocket &s, int option, int value);

int os_socket_last_error();
// Stores a Windows Sockets code as the thread's last error (10035 as 11).
void os_socket_set_last_error(int code);
// The system's text for an engine code ("Unknown error %d" when it has none).
const char *os_socket_error_str(int code, char *buf, size_t size);

int os_socket_addr_init(sockaddr *addr, size_t size, int family);
int os_socket_addr_get_family(const sockaddr *addr, size_t size);
int os_socket_addr_set_port(sockaddr *addr, size_t size, uint16_t port);
// "host", "host:port" (IPv4) or "[host]:port" (IPv6); a host name is looked
// up. The address is cleared first.
int os_socket_addr_from_string(int family, const char *text, sockaddr *addr, size_t size);
// Fills an address whose family is already set: numeric text directly,
// a name through the resolver.
bool resolve_hostname(const char *str, sockaddr *addr, size_t addr_len);
