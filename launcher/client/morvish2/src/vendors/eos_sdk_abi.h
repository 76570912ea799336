// What the launcher uses of the Epic Online Services SDK, shared with the
// tests' stand-in for it: the option and result records at the API versions
// the launcher asks for, and the exported functions, found by their plain
// names (the Linux library exports them undecorated). Records the launcher
// only fills with zeros keep those fields as untyped pointers.
#pragma once

#include <stdint.h>

namespace eossdk
{
using EResult = int32_t;
using Bool = int32_t;
using HPlatform = void *;
using HAuth = void *;
using HEcom = void *;
using EpicAccountId = void *;

// The launcher treats any other result as a failure.
constexpr EResult SUCCESS = 0;

// The version tells the library which fields it may read, so it belongs to the record below. A
// higher number without the added fields would let the library read past the record's end.
constexpr int32_t INITIALIZE_API_VERSION = 4;
// The library finds the fields by offset, so their order and types are fixed and unused ones have
// to stay. On 64-bit Linux the 4-byte apiVersion is followed by 4 bytes of padding, and the next
// pointer starts at 8.
struct InitializeOptions
{
  int32_t apiVersion;
  void *allocateMemoryFunction;
  void *reallocateMemoryFunction;
  void *releaseMemoryFunction;
  const char *productName;
  const char *productVersion;
  void *reserved;
  void *systemInitializeOptions;
  void *overrideThreadAffinity;
};

constexpr int32_t PLATFORM_OPTIONS_API_VERSION = 13;
struct ClientCredentials
{
  const char *clientId;
  const char *clientSecret;
};
// clientCredentials lies inside the record, not behind a pointer: on 64-bit Linux it takes the
// bytes from 32 to 48, with isServer right after it.
struct PlatformOptions
{
  int32_t apiVersion;
  void *reserved;
  const char *productId;
  const char *sandboxId;
  ClientCredentials clientCredentials;
  Bool isServer;
  const char *encryptionKey;
  const char *overrideCountryCode;
  const char *overrideLocaleCode;
  const char *deploymentId;
  uint64_t flags;
  const char *cacheDirectory;
  uint32_t tickBudgetInMilliseconds;
  const void *rtcOptions;
  void *integratedPlatformOptionsContainer;
  const void *systemSpecificOptions;
  double *taskNetworkTimeoutSeconds;
};

constexpr int32_t CREDENTIALS_API_VERSION = 4;
constexpr int32_t LOGIN_CREDENTIAL_EXCHANGE_CODE = 1;
// For an exchange code the launcher fills token and leaves id null.
struct AuthCredentials
{
  int32_t apiVersion;
  const char *id;
  const char *token;
  int32_t type;
  void *systemAuthCredentialsOptions;
  int32_t externalType;
};

constexpr int32_t LOGIN_API_VERSION = 3;
constexpr int32_t AUTH_SCOPE_BASIC_PROFILE = 1;
struct LoginOptions
{
  int32_t apiVersion;
  const AuthCredentials *credentials;
  int32_t scopeFlags;
  uint64_t loginFlags;
};

// Handed to the login's completion function. localUserId is the id that later token copies pass
// back; it is kept only when resultCode is SUCCESS.
struct LoginCallbackInfo
{
  EResult resultCode;
  void *clientData;
  EpicAccountId localUserId;
  const void *pinGrantInfo;
  void *continuanceToken;
  const void *accountFeatureRestrictedInfo;
  EpicAccountId selectedAccountId;
};
using LoginCompleteFn = void (*)(const LoginCallbackInfo *info);

constexpr int32_t COPY_USER_AUTH_TOKEN_API_VERSION = 1;
struct CopyUserAuthTokenOptions
{
  int32_t apiVersion;
};

// Allocated by the library and given back through TokenReleaseFn. The strings belong to the
// record, so they have to be copied before that.
struct AuthToken
{
  int32_t apiVersion;
  const char *app;
  const char *clientId;
  EpicAccountId accountId;
  const char *accessToken;
  double expiresIn;
  const char *expiresAt;
  int32_t authType;
  const char *refreshToken;
  double refreshExpiresIn;
  const char *refreshExpiresAt;
};

using InitializeFn = EResult (*)(const InitializeOptions *options);
using PlatformCreateFn = HPlatform (*)(const PlatformOptions *options);
using GetAuthInterfaceFn = HAuth (*)(HPlatform platform);
using GetEcomInterfaceFn = HEcom (*)(HPlatform platform);
using AuthLoginFn = void (*)(HAuth auth, const LoginOptions *options, void *client_data, LoginCompleteFn completion);
using AccountIdToStringFn = EResult (*)(EpicAccountId id, char *out, int32_t *in_out_length);
using CopyUserAuthTokenFn = EResult (*)(HAuth auth, const CopyUserAuthTokenOptions *options, EpicAccountId id,
  AuthToken **out_token);
using TokenReleaseFn = void (*)(AuthToken *token);
using PlatformTickFn = void (*)(HPlatform platform);
using PlatformReleaseFn = void (*)(HPlatform platform);
using ShutdownFn = EResult (*)();
} // namespace eossdk
