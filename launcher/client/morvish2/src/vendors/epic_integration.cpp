// The SDK binding (library handle, export addresses found on first use, the
// platform and its interfaces) belongs to the Epic thread; the account id,
// and the handles the main thread's token copies use, change only under the
// Epic lock. The export addresses are atomics because a token copy on the
// main thread may look one up while the Epic thread uses another.
#include "epic_integration.h"

#include "eos_sdk_abi.h"
#include "script_host.h"

#include <ov_hangable.h>
#include <ov_threads.h>
#include <util/kvl_log.h>

#include <atomic>
#include <dlfcn.h>

namespace
{
// What a call to a missing export answers in place of the SDK's result.
constexpr eossdk::EResult MISSING_EXPORT_RESULT = 0x7FFFFFFF;
// The account id's text: a buffer of 64 bytes, one kept for the terminator.
constexpr int ACCOUNT_ID_TEXT_SIZE = 64;

// Indexes both EOS_EXPORT_NAMES and EpicState::exports, so a new entry goes before
// EOS_EXPORT_COUNT and its name at the same place in the list. A name out of place would call one
// function through another's signature.
enum EosExport
{
  EOS_INITIALIZE,
  EOS_PLATFORM_CREATE,
  EOS_PLATFORM_GET_AUTH_INTERFACE,
  EOS_PLATFORM_GET_ECOM_INTERFACE,
  EOS_AUTH_LOGIN,
  EOS_EPIC_ACCOUNT_ID_TO_STRING,
  EOS_AUTH_COPY_USER_AUTH_TOKEN,
  EOS_AUTH_TOKEN_RELEASE,
  EOS_PLATFORM_TICK,
  EOS_PLATFORM_RELEASE,
  EOS_SHUTDOWN,
  EOS_EXPORT_COUNT
};

const char *const EOS_EXPORT_NAMES[EOS_EXPORT_COUNT] = {"EOS_Initialize", "EOS_Platform_Create",
  "EOS_Platform_GetAuthInterface", "EOS_Platform_GetEcomInterface", "EOS_Auth_Login", "EOS_EpicAccountId_ToString",
  "EOS_Auth_CopyUserAuthToken", "EOS_Auth_Token_Release", "EOS_Platform_Tick", "EOS_Platform_Release", "EOS_Shutdown"};

struct EpicState
{
  OvCritSec lock; // the Epic lock
  eossdk::EpicAccountId accountId = nullptr;
  eossdk::HAuth auth = nullptr;
  // Set by start_epic and left set by the shutdown: it tells that a start was asked for, not that
  // the SDK runs.
  std::atomic<bool> launched{false};
  std::atomic<void *> library{nullptr};
  std::atomic<void *> exports[EOS_EXPORT_COUNT] = {};
  eossdk::HPlatform platform = nullptr;
  eossdk::HEcom ecom = nullptr;
};

EpicState &epic()
{
  static EpicState s;
  return s;
}

// Null (logged) when the bound library lacks it.
template <class Fn>
Fn eos(EosExport which)
{
  // Two threads that both miss the cached address look up the same name and store the same result,
  // so no lock is needed. A failed lookup stores null, so the next call searches and logs again.
  // Without a library the answer is null and nothing is logged.
  EpicState &s = epic();
  void *address = s.exports[which].load(std::memory_order_acquire);
  void *library = s.library.load(std::memory_order_acquire);
  if (!address && library)
  {
    address = dlsym(library, EOS_EXPORT_NAMES[which]);
    if (!address)
      logdbg("Couldn't find %s in %s", EOS_EXPORT_NAMES[which], EPIC_SDK_LIBRARY);
    s.exports[which].store(address, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(address);
}

// The SDK calls this from the platform's tick, on the Epic thread, with the outcome of the login
// that epicApiLogin sent. A failed login leaves the stored id as it was.
void epicLoginComplete(const eossdk::LoginCallbackInfo *info)
{
  if (!info)
    return;
  if (info->resultCode == eossdk::SUCCESS)
  {
    char text[ACCOUNT_ID_TEXT_SIZE] = {};
    int32_t length = ACCOUNT_ID_TEXT_SIZE - 1;
    if (auto toString = eos<eossdk::AccountIdToStringFn>(EOS_EPIC_ACCOUNT_ID_TO_STRING))
      toString(info->localUserId, text, &length);
    logdbg("Epic Online Services login complete, user %s", text);
  }
  EpicState &s = epic();
  OvCritSecGuard guard(s.lock);
  if (info->resultCode != eossdk::SUCCESS)
    logdbg("Couldn't login in Epic Online Services, error %d", int(info->resultCode));
  else
    s.accountId = info->localUserId;
}

// Goes from the SDK to the platform to its two interfaces, each step needing the one before. False
// can leave a part set up, which run then takes down with epicApiShutdown. The records hold
// pointers into config, which belongs to the thread object and outlives these calls.
bool epicApiInit(const std::string *config)
{
  EpicState &s = epic();
  eossdk::InitializeOptions init = {};
  init.apiVersion = eossdk::INITIALIZE_API_VERSION;
  init.productName = config[EPIC_PRODUCT_NAME].c_str();
  init.productVersion = "1.0";
  const auto initialize = eos<eossdk::InitializeFn>(EOS_INITIALIZE);
  // A missing export takes the same way as an SDK error, since 0x7FFFFFFF is not SUCCESS.
  const eossdk::EResult r = initialize ? initialize(&init) : MISSING_EXPORT_RESULT;
  if (r != eossdk::SUCCESS)
  {
    logdbg("Couldn't initialize Epic Online Services, error %d", int(r));
    return false;
  }
  logdbg("Epic Online Services initalized");

  eossdk::PlatformOptions options = {};
  options.apiVersion = eossdk::PLATFORM_OPTIONS_API_VERSION;
  options.productId = config[EPIC_PRODUCT_ID].c_str();
  options.sandboxId = config[EPIC_SANDBOX_ID].c_str();
  options.clientCredentials = {config[EPIC_CLIENT_ID].c_str(), config[EPIC_CLIENT_SECRET].c_str()};
  options.deploymentId = config[EPIC_DEPLOYMENT_ID].c_str();
  const auto create = eos<eossdk::PlatformCreateFn>(EOS_PLATFORM_CREATE);
  s.platform = create ? create(&options) : nullptr;
  if (!s.platform)
  {
    logdbg("Couldn't initialize Epic Online Services platform");
    return false;
  }
  logdbg("Epic Online Services platform initalized");

  const auto getAuth = eos<eossdk::GetAuthInterfaceFn>(EOS_PLATFORM_GET_AUTH_INTERFACE);
  const auto getEcom = eos<eossdk::GetEcomInterfaceFn>(EOS_PLATFORM_GET_ECOM_INTERFACE);
  eossdk::HAuth auth = getAuth ? getAuth(s.platform) : nullptr;
  s.ecom = getEcom ? getEcom(s.platform) : nullptr;
  // Both interfaces are tried and logged before giving up, so one log shows all that is missing.
  if (!auth)
    logdbg("Couldn't initialize Epic Online Services Auth");
  if (!s.ecom)
    logdbg("Couldn't initialize Epic Online Economy");
  {
    OvCritSecGuard guard(s.lock);
    s.auth = auth;
  }
  if (!auth || !s.ecom)
    return false;
  logdbg("Epic Online Services Auth initalized");
  return true;
}

// `library` is the handle the Epic thread loaded, or null.
bool epicApiLoad(void *library, const std::string *config)
{
  EpicState &s = epic();
  if (!library)
  {
    library = dlopen(EPIC_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
      const char *error = dlerror();
      logdbg("Couldn't load library %s, error message: %s", EPIC_SDK_LIBRARY, error ? error : "");
      return false;
    }
  }
  // Stored before the initialisation, because eos() looks nothing up without it and
  // epicApiShutdown returns at once when it is null.
  s.library.store(library, std::memory_order_release);
  return epicApiInit(config);
}

// True means only that there was a code and an auth interface to log in with; the outcome comes
// later to epicLoginComplete.
bool epicApiLogin(const std::string &exchange_code)
{
  EpicState &s = epic();
  if (exchange_code.empty())
    return false;
  OvCritSecGuard guard(s.lock);
  if (!s.auth)
    return false;
  logdbg("Logging in Epic Online Services with exchange token...");
  eossdk::AuthCredentials credentials = {};
  credentials.apiVersion = eossdk::CREDENTIALS_API_VERSION;
  credentials.token = exchange_code.c_str();
  credentials.type = eossdk::LOGIN_CREDENTIAL_EXCHANGE_CODE;
  eossdk::LoginOptions options = {};
  options.apiVersion = eossdk::LOGIN_API_VERSION;
  options.credentials = &credentials;
  options.scopeFlags = eossdk::AUTH_SCOPE_BASIC_PROFILE;
  if (auto login = eos<eossdk::AuthLoginFn>(EOS_AUTH_LOGIN))
    login(s.auth, &options, nullptr, epicLoginComplete);
  return true;
}

// Lets the SDK do its pending work; the login's completion arrives through here. Does nothing
// without a platform.
void epicApiTick()
{
  EpicState &s = epic();
  if (!s.platform)
    return;
  if (auto tick = eos<eossdk::PlatformTickFn>(EOS_PLATFORM_TICK))
    tick(s.platform);
}

// The login and the handles go before the SDK does, so a token copy on the
// main thread never reaches a shut-down SDK; the library is unloaded after.
void epicApiShutdown(bool release_platform)
{
  EpicState &s = epic();
  void *library = s.library.load(std::memory_order_acquire);
  if (!library)
    return;
  {
    // epic_copy_auth_token holds this lock during its SDK calls, so taking it waits for a copy in
    // progress; a later one finds no account and stops.
    OvCritSecGuard guard(s.lock);
    s.accountId = nullptr;
    s.auth = nullptr;
  }
  if (release_platform && s.platform)
    if (auto release = eos<eossdk::PlatformReleaseFn>(EOS_PLATFORM_RELEASE))
      release(s.platform);
  if (auto shutdown = eos<eossdk::ShutdownFn>(EOS_SHUTDOWN))
    shutdown();
  logdbg("Epic Online Services shutdown");
  s.platform = nullptr;
  s.ecom = nullptr;
  s.library.store(nullptr, std::memory_order_release);
  // The addresses lie in the library that is about to be unloaded; a kept one would be called
  // after dlclose.
  for (std::atomic<void *> &address : s.exports)
    address.store(nullptr, std::memory_order_release);
  dlclose(library);
}

// Takes the SDK from load to shutdown on one thread. It keeps its own copies of the exchange code
// and the texts, so the caller's may change or go once it is made.
class EpicInitAsync final : public OvBetterThread
{
public:
  EpicInitAsync(const std::string &exchange_code, const std::string *texts, const OvPath &sdk_folder) :
    OvBetterThread("Epic API helper"), exchangeCode(exchange_code), sdkPath(ov_path_join(sdk_folder, EPIC_SDK_LIBRARY))
  {
    for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
      config[i] = texts[i];
  }
  // Stops and waits here, while the members that run uses still exist; in the base class's
  // destructor they would be gone.
  ~EpicInitAsync() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }

  void run() override
  {
    void *library = nullptr;
    if (stopEvent.isSet() || !loadSdk(library))
      return;
    if (!epicApiLoad(library, config))
    {
      logdbg("Couldn't init Epic API");
      epicApiShutdown(true);
      return;
    }
    logdbg("Epic API initialized");
    // A stop that came during the initialisation still shuts the SDK down.
    if (!stopEvent.isSet())
    {
      epicApiLogin(exchangeCode);
      while (!stopEvent.isSet())
      {
        epicApiTick();
        // A stop ends the wait early, so the shutdown is not held up by a full period.
        stopEvent.wait(EPIC_TICK_PERIOD_MS);
      }
    }
    epicApiShutdown(false);
  }

private:
  // True with a loaded library when the thread was not stopped meanwhile.
  bool loadSdk(void *&library)
  {
    // Each of the two steps has its own time limit, and running out of it is treated like a
    // missing file or a failed load.
    bool exists = false;
    if (!ov_file_exists_timed(sdkPath, exists, EPIC_LOAD_LIMIT_MS) || !exists)
    {
      logdbg("%s doesn't exist", sdkPath.c_str());
      return false;
    }
    if (stopEvent.isSet())
      return false;
    if (!ov_load_library_timed(sdkPath, library, EPIC_LOAD_LIMIT_MS) || !library)
    {
      logdbg("Couldn't load %s", sdkPath.c_str());
      return false;
    }
    if (!stopEvent.isSet())
      return true;
    // The caller gets false and returns without a shutdown, so the handle has to be closed here.
    dlclose(library);
    library = nullptr;
    return false;
  }

  std::string exchangeCode;
  std::string config[EPIC_CONFIG_TEXTS];
  OvPath sdkPath;
};
} // namespace

std::string *epic_configuration()
{
  // One array for the whole process, handed out for writing as well, with EPIC_PRODUCT_NAME and
  // its fellows as indices. A thread started with it keeps the texts as they were then.
  static std::string texts[EPIC_CONFIG_TEXTS];
  return texts;
}

void start_epic(const std::string &exchange_code, const std::string *config, const OvPath &sdk_folder)
{
  epic().launched = true;
  launcher_threads().add(new EpicInitAsync(exchange_code, config, sdk_folder));
}

bool epic_launched() { return epic().launched; }

bool epic_is_logged_in()
{
  EpicState &s = epic();
  OvCritSecGuard guard(s.lock);
  return s.accountId != nullptr;
}

bool epic_copy_auth_token(std::string &text, int &expires_in, bool access)
{
  // The lock is held to the end, so auth and accountId stay valid through the SDK call. When the
  // answer is false, text and expires_in are untouched.
  EpicState &s = epic();
  OvCritSecGuard guard(s.lock);
  if (!s.accountId)
    return false;
  const eossdk::CopyUserAuthTokenOptions options = {eossdk::COPY_USER_AUTH_TOKEN_API_VERSION};
  eossdk::AuthToken *token = nullptr;
  const auto copy = eos<eossdk::CopyUserAuthTokenFn>(EOS_AUTH_COPY_USER_AUTH_TOKEN);
  const eossdk::EResult r = copy ? copy(s.auth, &options, s.accountId, &token) : MISSING_EXPORT_RESULT;
  if (r != eossdk::SUCCESS || !token)
  {
    logdbg("Couldn't get Epic Online Services token, error %d", int(r));
    return false;
  }
  // The texts belong to the token, so the wanted one is copied before the release below. An absent
  // text becomes an empty one.
  const char *wanted = access ? token->accessToken : token->refreshToken;
  text = wanted ? wanted : "";
  // The conversion cuts the fraction off: 7199.9 becomes 7199.
  expires_in = int(access ? token->expiresIn : token->refreshExpiresIn);
  if (auto release = eos<eossdk::TokenReleaseFn>(EOS_AUTH_TOKEN_RELEASE))
    release(token);
  return true;
}

std::string get_epic_token()
{
  std::string token;
  int expiresIn = 0;
  // Asks for the refresh token, not the access token; a failed copy gives an empty text.
  return epic_copy_auth_token(token, expiresIn, false) ? token : std::string();
}
