// The Epic integration: when the Epic Games launcher started the launcher
// with an exchange code, the Epic Online Services SDK is loaded on a thread
// of its own, initialised with the product identifiers the scripts gave,
// the user is logged in with the code and the SDK is ticked until the
// launcher's worker threads are stopped at shutdown. Scripts ask whether
// the login succeeded and fetch the user's token.
//
// All SDK work runs on the Epic thread; the login completes there during a
// tick. The main thread only reads the login state and copies tokens, under
// the Epic lock. The client secret, the exchange code and the tokens are
// never logged.
#pragma once

#include <ov_path.h>

#include <stdint.h>
#include <string>

// The SDK library, looked for beside the executable.
constexpr const char *EPIC_SDK_LIBRARY = "libEOSSDK-Linux-Shipping.so";
// A file check or library load that takes longer counts as failed.
constexpr uint32_t EPIC_LOAD_LIMIT_MS = 3000;
// The Epic thread ticks the SDK at least this often.
constexpr uint32_t EPIC_TICK_PERIOD_MS = 50;

// The six texts the scripts give (setEpicApi), in this order; empty until set.
enum EpicConfigText
{
  EPIC_PRODUCT_NAME,
  EPIC_PRODUCT_ID,
  EPIC_SANDBOX_ID,
  EPIC_DEPLOYMENT_ID,
  EPIC_CLIENT_ID,
  EPIC_CLIENT_SECRET,
  EPIC_CONFIG_TEXTS
};
// Main thread.
std::string *epic_configuration();

// Main thread: marks the launcher as started from Epic and hands the SDK's
// thread, with copies of the code and the texts, to the launcher's thread
// list. `sdk_folder` holds the SDK library (the executable's folder).
void start_epic(const std::string &exchange_code, const std::string *config, const OvPath &sdk_folder);
// Whether start_epic was called.
bool epic_launched();
// Any thread: an Epic account has logged in.
bool epic_is_logged_in();
// Any thread: the logged-in user's token text (the access token when
// `access`, else the refresh token) and its lifetime in whole seconds. False
// (outputs untouched) without a login or when the SDK gives no token.
bool epic_copy_auth_token(std::string &text, int &expires_in, bool access);
// The refresh token of the logged-in user; empty without one.
std::string get_epic_token();
