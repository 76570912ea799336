// The token, two-step and web-login entry methods and their interface
// slots: the copy forms (C) hand out a text, the object forms (O) a new
// OvSessionString, the asynchronous forms (A) the string to the callback.
#include "ov_sessionEnter.h"
#include "ov_tokenAction.h"

#include <time.h>

namespace
{
// Runs the session's token, logged-URL, two-step-code and account-linking requests through a
// common path. A public slot checks its arguments, reads the current token or JWT where the
// request needs one, and uses the matching call method, which hands enter a constant action kind,
// a maker for the action object and a builder that fills its request. Blocking slots that return a
// text pass a null handle and the address of a local result, then turn that result into the
// caller's text with ov_copy_text or ov_hand_text. Asynchronous calls pass the handle and a null
// result, so nothing is left to convert afterwards.
typedef OvFallbackGroup G;
// urlId, actionId, fallback group, needs login
const OvActionKind kind_logged_url{15, 20, G::None, true};
const OvActionKind kind_get_stoken{17, 22, G::None, true};
// Reads as URL 29, action 33, no fallback group and no login needed, so a code can be asked for
// before anyone is logged in.
const OvActionKind kind_two_step_code{29, 33, G::None, false};
const OvActionKind kind_sso_logged_url{33, 37, G::None, true};
const OvActionKind kind_sso_short_token{36, 39, G::None, true};
const OvActionKind kind_web_login_gsid{38, 41, G::None, false};
const OvActionKind kind_renew_jwt{42, 44, G::None, true};
const OvActionKind kind_open_id_jwt{53, 55, G::None, true};
// The one kind in this table with a fallback group; callSteamLinkToken therefore forwards the
// with_address flag to the action.
const OvActionKind kind_steam_link{26, 30, G::AccountAddress, true};
// URL id 32 is also written out in getXboxLinkUrl and getXboxLinkUrlString, so a change here has
// to be made there too.
const OvActionKind kind_xbox_link{32, 36, G::None, false};
const OvActionKind kind_partner_logged_url{44, 46, G::None, true};
} // namespace

// Moves the text of a finished blocking call into out and returns code unchanged. The pointer is
// taken by reference because callers fill and pass result within one argument list: the arguments
// may be evaluated in either order, and a by-value pointer could be read while still null. When
// the code is not OV_ST_OK or no text came back, out keeps its earlier content.
uint32_t ov_copy_text(uint32_t code, void *const &result, std::string &out)
{
  // A void pointer has to go back to the class it was stored as before it becomes an interface
  // pointer; casting straight to IOvmira2String would skip any base-class adjustment of the
  // address. Results of another class must not be passed here.
  IOvmira2String *text = static_cast<IOvmira2String *>(static_cast<OvSessionString *>(result));
  // The length goes along with the pointer, so a text with zero bytes inside is copied whole.
  if (code == OV_ST_OK && text)
    out.assign(text->c_str(), text->length());
  // The text is released whatever the code was, because no caller touches result after this
  // function. The copy has to come first, as c_str() is valid only until the release.
  if (text)
    text->release();
  return code;
}

// The builder captures its arguments by reference and callers pass temporaries such as
// currentToken(), so enter has to run it before returning. The same holds for the builders of the
// other call methods.
uint32_t OvSession::callGetStoken(OvAsyncHandle *handle, const std::string &token_text, const std::string &jwt_text,
  void **result)
{
  // Maker and builder must name the same action class: the static_cast is unchecked, and changing
  // one of them alone would run buildRequest on an object of the wrong type.
  return enter(kind_get_stoken, handle, result, ov_plain_maker<GetStokenAction>(this, kind_get_stoken),
    [&](AsyncAction *a) { return static_cast<GetStokenAction *>(a)->buildRequest(token_text, jwt_text); });
}

uint32_t OvSession::callSsoGetShortToken(OvAsyncHandle *handle, const std::string &token_text, void **result)
{
  return enter(kind_sso_short_token, handle, result, ov_plain_maker<SsoGetShortTokenAction>(this, kind_sso_short_token),
    [&](AsyncAction *a) { return static_cast<SsoGetShortTokenAction *>(a)->buildRequest(token_text); });
}

uint32_t OvSession::callGetOpenIdJwt(OvAsyncHandle *handle, const std::string &jwt_text, void **result)
{
  return enter(kind_open_id_jwt, handle, result, ov_plain_maker<GetOpenIdJwtAction>(this, kind_open_id_jwt),
    [&](AsyncAction *a) { return static_cast<GetOpenIdJwtAction *>(a)->buildRequest(jwt_text); });
}

uint32_t OvSession::callGetTwoStepCode(OvAsyncHandle *handle, void **result)
{
  return enter(kind_two_step_code, handle, result, ov_plain_maker<GetTwoStepCodeAction>(this, kind_two_step_code),
    [&](AsyncAction *a) { return static_cast<GetTwoStepCodeAction *>(a)->buildRequest(); });
}

uint32_t OvSession::callWebLoginSessionId(OvAsyncHandle *handle, void **result)
{
  return enter(kind_web_login_gsid, handle, result, ov_plain_maker<WebLoginSessionIdAction>(this, kind_web_login_gsid),
    [&](AsyncAction *a) { return static_cast<WebLoginSessionIdAction *>(a)->buildRequest(); });
}

uint32_t OvSession::callLoggedUrl(OvAsyncHandle *handle, const std::string &token_text, const std::string &return_url,
  const std::string &host_override, void **result)
{
  return enter(kind_logged_url, handle, result, ov_plain_maker<LoggedUrlAction>(this, kind_logged_url),
    [&](AsyncAction *a) {
      // All three texts are std::string, so the compiler does not notice a swapped pair; the order
      // is token, return URL, host override.
      return static_cast<LoggedUrlAction *>(a)->buildRequest(token_text, return_url, host_override);
    });
}

uint32_t OvSession::callSsoLoggedUrl(OvAsyncHandle *handle, const std::string &token_text,
  const std::string &return_url, const std::string &service_name, void **result)
{
  return enter(kind_sso_logged_url, handle, result, ov_plain_maker<SsoLoggedUrlAction>(this, kind_sso_logged_url),
    [&](AsyncAction *a) {
      // The third text is the service name here, where callLoggedUrl has the host override.
      return static_cast<SsoLoggedUrlAction *>(a)->buildRequest(token_text, return_url, service_name);
    });
}

uint32_t OvSession::callRenewJwt(OvAsyncHandle *handle, const std::string &jwt_text, void **result)
{
  const OvActionKind &kind = kind_renew_jwt;
  // This maker is written out because the action's last constructor argument is fixed to false;
  // the flag the maker is called with is ignored.
  return enter(kind, handle, result,
    [&](IOvmira2Cb *cb, bool) { return new RenewJwtAction(this, kind.urlId, kind.actionId, cb, kind.group, false); },
    [&](AsyncAction *a) { return static_cast<RenewJwtAction *>(a)->buildRequest(jwt_text); });
}

uint32_t OvSession::renewJwt()
{
  // One copy serves both the empty test and the request, so a JWT replaced in between cannot make
  // the two disagree.
  const std::string current = currentJwt();
  // Without a JWT the answer is OV_ST_NEED_LOGIN and no request is made. The null result means
  // that the caller gets the status code but not the renewed JWT.
  return current.empty() ? uint32_t(OV_ST_NEED_LOGIN) : callRenewJwt(nullptr, current, nullptr);
}

// A null handle is not refused: the call is then the same as renewJwt.
uint32_t OvSession::renewJwtAsync(OvAsyncHandle *handle)
{
  const std::string current = currentJwt();
  return current.empty() ? uint32_t(OV_ST_NEED_LOGIN) : callRenewJwt(handle, current, nullptr);
}

uint32_t OvSession::getWebLoginSessionId(std::string &out)
{
  void *result = nullptr;
  return ov_copy_text(callWebLoginSessionId(nullptr, &result), result, out);
}

uint32_t OvSession::getWebLoginSessionIdString(IOvmira2String **out)
{
  // Tested before the call, so that no request is made whose text could not be handed over.
  if (!out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callWebLoginSessionId(nullptr, &result), result, out);
}

// A null handle turns this into the blocking form: the text is dropped and the status code
// returned. getTwoStepCodeAsync does the same, while slots such as getStokenAsync answer
// OV_ST_BAD_ARGS.
uint32_t OvSession::getWebLoginSessionIdAsync(OvAsyncHandle *handle)
{
  if (handle)
    return callWebLoginSessionId(handle, nullptr);
  std::string ignored;
  return getWebLoginSessionId(ignored);
}

uint32_t OvSession::getTwoStepCodeAsync(OvAsyncHandle *handle)
{
  if (handle)
    return callGetTwoStepCode(handle, nullptr);
  std::string ignored;
  return getTwoStepCode(ignored);
}

uint32_t OvSession::getTwoStepCode(std::string &out)
{
  void *result = nullptr;
  return ov_copy_text(callGetTwoStepCode(nullptr, &result), result, out);
}

uint32_t OvSession::getTwoStepCodeString(IOvmira2String **out)
{
  if (!out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callGetTwoStepCode(nullptr, &result), result, out);
}

// The return URL has to pass ov_given before a request is made; host_override is optional and goes
// through ov_text_of unchecked.
uint32_t OvSession::getLoggedUrl(const char *return_url, std::string &out, const char *host_override)
{
  if (!ov_given(return_url))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_copy_text(callLoggedUrl(nullptr, currentToken(), return_url, ov_text_of(host_override), &result), result,
    out);
}

uint32_t OvSession::getLoggedUrlString(const char *return_url, IOvmira2String **out, const char *host_override)
{
  if (!ov_given(return_url) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callLoggedUrl(nullptr, currentToken(), return_url, ov_text_of(host_override), &result), result,
    out);
}

uint32_t OvSession::getLoggedUrlAsync(const char *return_url, OvAsyncHandle *handle, const char *host_override)
{
  // The handle is required because the result pointer below is null: without either, the URL could
  // not reach the caller.
  if (!ov_given(return_url) || !handle)
    return OV_ST_BAD_ARGS;
  return callLoggedUrl(handle, currentToken(), return_url, ov_text_of(host_override), nullptr);
}

// Of the two trailing texts only service_name reaches the request; the unnamed one holds its place
// in the argument list and is not read.
uint32_t OvSession::getSsoLoggedUrl(const char *return_url, std::string &out, const char *, const char *service_name)
{
  if (!ov_given(return_url))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_copy_text(callSsoLoggedUrl(nullptr, currentToken(), return_url, ov_text_of(service_name), &result),
    result, out);
}

uint32_t OvSession::getSsoLoggedUrlString(const char *return_url, IOvmira2String **out, const char *,
  const char *service_name)
{
  if (!ov_given(return_url) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callSsoLoggedUrl(nullptr, currentToken(), return_url, ov_text_of(service_name), &result),
    result, out);
}

uint32_t OvSession::getSsoLoggedUrlAsync(const char *return_url, OvAsyncHandle *handle, const char *,
  const char *service_name)
{
  if (!ov_given(return_url) || !handle)
    return OV_ST_BAD_ARGS;
  return callSsoLoggedUrl(handle, currentToken(), return_url, ov_text_of(service_name), nullptr);
}

uint32_t OvSession::ssoGetShortToken(std::string &out)
{
  void *result = nullptr;
  return ov_copy_text(callSsoGetShortToken(nullptr, currentToken(), &result), result, out);
}

uint32_t OvSession::ssoGetShortTokenString(IOvmira2String **out)
{
  if (!out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callSsoGetShortToken(nullptr, currentToken(), &result), result, out);
}

uint32_t OvSession::ssoGetShortTokenAsync(OvAsyncHandle *handle)
{
  return handle ? callSsoGetShortToken(handle, currentToken(), nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::getStoken(std::string &out)
{
  void *result = nullptr;
  return ov_copy_text(callGetStoken(nullptr, currentToken(), currentJwt(), &result), result, out);
}

uint32_t OvSession::getStokenString(IOvmira2String **out)
{
  if (!out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callGetStoken(nullptr, currentToken(), currentJwt(), &result), result, out);
}

uint32_t OvSession::getStokenAsync(OvAsyncHandle *handle)
{
  return handle ? callGetStoken(handle, currentToken(), currentJwt(), nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

// Works from the JWT alone, without the token. The JWT is not tested here as it is in renewJwt, so
// an empty one is passed on to the call method.
uint32_t OvSession::getOpenIdJwt(std::string &out)
{
  void *result = nullptr;
  return ov_copy_text(callGetOpenIdJwt(nullptr, currentJwt(), &result), result, out);
}

uint32_t OvSession::getOpenIdJwtString(IOvmira2String **out)
{
  if (!out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  return ov_hand_text(callGetOpenIdJwt(nullptr, currentJwt(), &result), result, out);
}

uint32_t OvSession::getOpenIdJwtAsync(OvAsyncHandle *handle)
{
  return handle ? callGetOpenIdJwt(handle, currentJwt(), nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::callSteamLinkToken(OvAsyncHandle *handle, const std::string &token_text, const OvBytes &ticket,
  int32_t app_id, void **result)
{
  const OvActionKind &kind = kind_steam_link;
  // The flag the maker receives is passed to the action together with the AccountAddress group;
  // callRenewJwt fixes the same argument to false.
  return enter(kind, handle, result,
    [&](IOvmira2Cb *cb, bool with_address) {
      return new SteamLinkTokenAction(this, kind.urlId, kind.actionId, cb, kind.group, with_address);
    },
    [&](AsyncAction *a) { return static_cast<SteamLinkTokenAction *>(a)->buildRequest(token_text, ticket, app_id); });
}

uint32_t OvSession::callXboxLink(OvAsyncHandle *handle, const std::string &login_name,
  const std::string &authorization, const std::string &signature, void **result)
{
  return enter(kind_xbox_link, handle, result, ov_plain_maker<XboxLinkAction>(this, kind_xbox_link),
    [&](AsyncAction *a) {
      return static_cast<XboxLinkAction *>(a)->buildRequest(login_name, authorization, signature);
    });
}

// Builds its request from values kept in the session and the caller's page URL, not from the
// token. With an empty key it returns before enter, and bit 0 of getState() picks the code: state
// 5 gives OV_ST_BAD_ARGS, state 4 gives OV_ST_NEED_LOGIN.
uint32_t OvSession::callKongZhongLoggedUrl(OvAsyncHandle *handle, const std::string &page_url, void **result)
{
  std::string account, code, key;
  uint64_t wegame = 0;
  {
    // One guard covers all four copies, so they are read as a set. The block ends it before
    // getState and enter are called, which keeps the lock from being held through the request.
    OvCritSecGuard guard(lock);
    account = loginName;
    wegame = wegameValue;
    code = channelCode;
    key = partnerSignKey;
  }
  // Without the partner's key no page would accept the URL.
  if (key.empty())
    return getState() & 1 ? uint32_t(OV_ST_BAD_ARGS) : uint32_t(OV_ST_NEED_LOGIN);
  return enter(kind_partner_logged_url, handle, result,
    ov_plain_maker<KongZhongLoggedUrlAction>(this, kind_partner_logged_url),
    [&](AsyncAction *a) {
      // The time is taken when the builder runs, so it belongs to the request being built and not
      // to the moment the slot was called.
      return static_cast<KongZhongLoggedUrlAction *>(a)->buildRequest(account, wegame, page_url, code, key,
        int64_t(time(nullptr)));
    });
}

namespace
{
// A ticket the Steam link slots take as given: a null one with a length
// is no ticket at all.
bool ticket_given(const uint8_t *ticket, uint32_t length) { return ticket || length == 0; }
} // namespace

uint32_t OvSession::getSteamLinkToken(const uint8_t *ticket, uint32_t length, int32_t app_id, std::string &out)
{
  // A null ticket of length 0 passes and becomes empty bytes; a null ticket of length 16 is
  // refused, as the range below would read from a null address.
  if (!ticket_given(ticket, length))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  // The call has its own statement, so result is filled before the next line reads it.
  const uint32_t code = callSteamLinkToken(nullptr, currentToken(), OvBytes(ticket, ticket + length), app_id, &result);
  return ov_copy_text(code, result, out);
}

uint32_t OvSession::getSteamLinkTokenString(const uint8_t *ticket, uint32_t length, int32_t app_id,
  IOvmira2String **out)
{
  if (!ticket_given(ticket, length) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callSteamLinkToken(nullptr, currentToken(), OvBytes(ticket, ticket + length), app_id, &result);
  return ov_hand_text(code, result, out);
}

uint32_t OvSession::getSteamLinkTokenAsync(const uint8_t *ticket, uint32_t length, int32_t app_id,
  OvAsyncHandle *handle)
{
  if (!ticket_given(ticket, length) || !handle)
    return OV_ST_BAD_ARGS;
  // The bytes are a temporary that ends with this statement, so the action needs its own copy of
  // whatever it uses after enter returns.
  return callSteamLinkToken(handle, currentToken(), OvBytes(ticket, ticket + length), app_id, nullptr);
}

// Reports through the status code alone, hence the null result. Login name and authorization are
// required, while the signature may be left out.
uint32_t OvSession::xboxLink(const char *login_name, const char *authorization, const char *signature)
{
  if (!ov_given(login_name) || !ov_given(authorization))
    return OV_ST_BAD_ARGS;
  return callXboxLink(nullptr, login_name, authorization, ov_text_of(signature), nullptr);
}

uint32_t OvSession::xboxLinkAsync(const char *login_name, const char *authorization, const char *signature,
  OvAsyncHandle *handle)
{
  if (!ov_given(login_name) || !ov_given(authorization) || !handle)
    return OV_ST_BAD_ARGS;
  return callXboxLink(handle, login_name, authorization, ov_text_of(signature), nullptr);
}

// Asks url() for the address of kind_xbox_link instead of running an action, so there is no status
// code to return.
void OvSession::getXboxLinkUrl(std::string &out) { out = url(32); }

// The new object belongs to the caller, who ends it through release().
IOvmira2String *OvSession::getXboxLinkUrlString() { return new OvSessionString(url(32)); }

uint32_t OvSession::getKongZhongLoggedUrl(const char *page_url, std::string &out)
{
  if (!ov_given(page_url))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callKongZhongLoggedUrl(nullptr, page_url, &result);
  return ov_copy_text(code, result, out);
}

uint32_t OvSession::getKongZhongLoggedUrlString(const char *page_url, IOvmira2String **out)
{
  if (!ov_given(page_url) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callKongZhongLoggedUrl(nullptr, page_url, &result);
  return ov_hand_text(code, result, out);
}

uint32_t OvSession::getKongZhongLoggedUrlAsync(const char *page_url, OvAsyncHandle *handle)
{
  if (!ov_given(page_url) || !handle)
    return OV_ST_BAD_ARGS;
  // The account values are collected during this call, so a later change in the session does not
  // alter what is passed to the builder.
  return callKongZhongLoggedUrl(handle, page_url, nullptr);
}
