// A stand-in for the Epic Online Services SDK, built only for the tests. It
// appends one line per call to the file $FAKE_EOS_LOG with the options it
// was given. Configured by environment:
//   FAKE_EOS_INIT_RESULT=N   EOS_Initialize answers N
//   FAKE_EOS_LOGIN_RESULT=N  the login completes with result N
//   FAKE_EOS_LOGIN_GATE=F    the login completes at the first tick once the file F exists
//   FAKE_EOS_TOKEN_RESULT=N  EOS_Auth_CopyUserAuthToken answers N and no token
// Without a gate the login completes at the first tick after EOS_Auth_Login.
#include "../../eos_sdk_abi.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The C linkage keeps the names unmangled and the visibility exports them, so they can be found by
// name in the loaded library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// An unset variable reads as 0, the result for success, so the fake succeeds unless told
// otherwise.
int envInt(const char *name)
{
  const char *v = getenv(name);
  return v ? atoi(v) : 0;
}

// Passing null to printf's %s is undefined, so a missing text is written out as "(null)".
const char *text(const char *s) { return s ? s : "(null)"; }

// The file is opened for appending and closed on every call, so a line is on disk for the test to
// read as soon as the call returns.
void record(const char *fmt, ...)
{
  const char *path = getenv("FAKE_EOS_LOG");
  if (!path)
    return;
  if (FILE *f = fopen(path, "a"))
  {
    va_list a;
    va_start(a, fmt);
    vfprintf(f, fmt, a);
    va_end(a);
    fputc('\n', f);
    fclose(f);
  }
}

// Only the addresses matter: they serve as handles, and comparing against them shows whether the
// caller passed the right one back.
int platform, auth, ecom, account;
// Non-null while a login waits for a tick to complete it.
eossdk::LoginCompleteFn pendingLogin = nullptr;
void *pendingClientData = nullptr;
eossdk::AuthToken token;
} // namespace

FAKE_EXPORT eossdk::EResult EOS_Initialize(const eossdk::InitializeOptions *o)
{
  record("EOS_Initialize api=%d product=%s version=%s", o->apiVersion, text(o->productName), text(o->productVersion));
  return envInt("FAKE_EOS_INIT_RESULT");
}

FAKE_EXPORT eossdk::HPlatform EOS_Platform_Create(const eossdk::PlatformOptions *o)
{
  record("EOS_Platform_Create api=%d product=%s sandbox=%s deployment=%s client=%s secret=%s server=%d",
    o->apiVersion, text(o->productId), text(o->sandboxId), text(o->deploymentId), text(o->clientCredentials.clientId),
    text(o->clientCredentials.clientSecret), o->isServer);
  return &platform;
}

FAKE_EXPORT eossdk::HAuth EOS_Platform_GetAuthInterface(eossdk::HPlatform p) { return p == &platform ? &auth : nullptr; }

FAKE_EXPORT eossdk::HEcom EOS_Platform_GetEcomInterface(eossdk::HPlatform p) { return p == &platform ? &ecom : nullptr; }

FAKE_EXPORT void EOS_Auth_Login(eossdk::HAuth a, const eossdk::LoginOptions *o, void *client_data,
  eossdk::LoginCompleteFn completion)
{
  record("EOS_Auth_Login auth=%d api=%d credentials=%d token=%s type=%d scope=%d", a == &auth, o->apiVersion,
    o->credentials->apiVersion, text(o->credentials->token), o->credentials->type, o->scopeFlags);
  // The callback is only stored, so it never runs inside the login call itself.
  pendingLogin = completion;
  pendingClientData = client_data;
}

FAKE_EXPORT void EOS_Platform_Tick(eossdk::HPlatform p)
{
  // Looked at on every tick, so a test can hold the login back and create the file later.
  const char *gate = getenv("FAKE_EOS_LOGIN_GATE");
  if (p != &platform || !pendingLogin || (gate && access(gate, F_OK) != 0))
    return;
  const eossdk::LoginCallbackInfo info = {envInt("FAKE_EOS_LOGIN_RESULT"), pendingClientData, &account, nullptr, nullptr,
    nullptr, nullptr};
  const eossdk::LoginCompleteFn completion = pendingLogin;
  // Cleared before the callback runs, so one login completes once and a new login begun inside the
  // callback would not be wiped out.
  pendingLogin = nullptr;
  record("login completes %d", info.resultCode);
  completion(&info);
}

FAKE_EXPORT eossdk::EResult EOS_EpicAccountId_ToString(eossdk::EpicAccountId id, char *out, int32_t *length)
{
  record("EOS_EpicAccountId_ToString length=%d", *length);
  snprintf(out, size_t(*length), "%s", id == &account ? "fake-account-7" : "unknown");
  return eossdk::SUCCESS;
}

FAKE_EXPORT eossdk::EResult EOS_Auth_CopyUserAuthToken(eossdk::HAuth a, const eossdk::CopyUserAuthTokenOptions *o,
  eossdk::EpicAccountId id, eossdk::AuthToken **out)
{
  record("EOS_Auth_CopyUserAuthToken auth=%d api=%d account=%d", a == &auth, o->apiVersion, id == &account);
  // Returns before `out` is written, so a failing copy leaves the caller nothing to release.
  if (const int r = envInt("FAKE_EOS_TOKEN_RESULT"))
    return r;
  token = {};
  token.accessToken = "fake-access-token";
  // The fractions let the tests see how the caller turns the lifetime into whole seconds.
  token.expiresIn = 7200.9;
  token.refreshToken = "fake-refresh-token";
  token.refreshExpiresIn = 28800.5;
  *out = &token;
  return eossdk::SUCCESS;
}

// Nothing is freed, as the token is a static object; the record shows 1 when the same pointer came
// back.
FAKE_EXPORT void EOS_Auth_Token_Release(eossdk::AuthToken *t) { record("EOS_Auth_Token_Release %d", t == &token); }

FAKE_EXPORT void EOS_Platform_Release(eossdk::HPlatform p) { record("EOS_Platform_Release %d", p == &platform); }

FAKE_EXPORT eossdk::EResult EOS_Shutdown()
{
  record("EOS_Shutdown");
  // Drops a login still waiting, so a tick after a later start can't call back with old client
  // data.
  pendingLogin = nullptr;
  return eossdk::SUCCESS;
}
