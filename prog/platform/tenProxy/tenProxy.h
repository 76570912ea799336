// The Tencent login proxy: a library that the Tencent client installs and
// that the launcher loads by name at run time. Its export "Invoke" hands out
// a proxy object whose table of functions fills the QQ login record and the
// cyber-cafe sign. No library is named by default, so a build without the
// Tencent client has none; tests name a library of their own.
#pragma once

#include <stdint.h>

struct TenProxy;

// The proxy object's table; the entries the login uses, at their places.
struct TenProxyTable
{
  int (*getLoginInfo)(TenProxy *self, void *record); // 0: non-zero on success
  int (*init)(TenProxy *self);                       // 1: non-zero on success
  void *reserved2, *reserved3, *reserved4;
  void (*release5)(TenProxy *self); // 5, 6, 7: released in the order 7, 6, 5
  void (*release6)(TenProxy *self);
  void (*release7)(TenProxy *self);
  void *reserved8, *reserved9;
  // 10: the sign of `kind` into buffer; length in: capacity, out: bytes.
  int (*getSign)(TenProxy *self, int kind, void *buffer, uint32_t *length);
};

struct TenProxy
{
  const TenProxyTable *table;
};

// The library's export: `number` 1382 asks for the proxy object.
typedef void (*TenProxyInvoke)(int number, TenProxy **instance);
constexpr int TENPROXY_INVOKE_INSTANCE = 1382;
constexpr int TENPROXY_SIGN_CYBER_CAFE = 7;

// The QQ login record as the login reads it (little-endian).
constexpr uint32_t TENPROXY_RECORD_SIZE = 72832;
constexpr uint32_t TENPROXY_QQ_ID_AT = 16;
constexpr uint32_t TENPROXY_SIGN_LENGTH_AT = 64;
constexpr uint32_t TENPROXY_SIGN_AT = 65;
constexpr uint32_t TENPROXY_SERVER_COUNT_AT = 4720;
constexpr uint32_t TENPROXY_SERVER_HOST_AT = 5248; // up to 128 UTF-16 units, zero-terminated
constexpr uint32_t TENPROXY_SERVER_HOST_UNITS = 128;
constexpr uint32_t TENPROXY_SERVER_PORT_AT = 5504;
constexpr uint32_t TENPROXY_APP_DATA_LENGTH_AT = 5516;
constexpr uint32_t TENPROXY_APP_DATA_AT = 5520;

// The library to load; empty (the default) means there is none.
void tenproxy_set_library(const char *name);
// Loads the named library on the first call that finds it and keeps it
// until the process ends. False when no library is named or it cannot be
// loaded; otherwise true, with its "Invoke" (null when it has none). Any
// thread.
bool tenproxy_load(TenProxyInvoke *invoke);
