// The login and user-info entry methods of the session and the interface
// slots that lead to them. The slots check their arguments first (2) and
// copy the texts.
#include "ov_loginAction.h"
#include "ov_sessionEnter.h"
#include "ov_tencentLogin.h"
#include "ov_tokenAction.h"

namespace
{
typedef OvFallbackGroup G;
// urlId, actionId, fallback group, needs login
const OvActionKind kind_login{0, 1, G::AccountHostsAndAddress, false};
// The first number of a kind is the index of its slot in the session's actions, so two kinds with
// the same urlId would refuse each other as busy. This kind and kind_basic_userinfo2 use slots 1
// and 11 and can therefore run side by side. A true last value makes enter answer OV_ST_NEED_LOGIN
// while nobody is logged in.
const OvActionKind kind_basic_userinfo{1, 2, G::None, true};
const OvActionKind kind_renew_token{7, 12, G::AccountAddress, true};
const OvActionKind kind_basic_userinfo2{11, 16, G::None, true};
const OvActionKind kind_token_login{13, 18, G::AccountHostsAndAddress, false};
const OvActionKind kind_two_step_login{19, 23, G::AccountHostsAndAddress, false};
const OvActionKind kind_web_login{39, 42, G::AccountHosts, false};
const OvActionKind kind_tencent_login{21, 25, G::AccountHosts, false};

} // namespace

namespace
{
// Makes the login action `A` of `kind` for `enter`.
template <class A>
auto login_maker(OvSession *session, const OvActionKind &kind, bool psn_restricted = false)
{
  // The closure is called after login_maker has returned, so psn_restricted has to be captured by
  // value. The kind is captured by reference and must outlive the closure, which holds for the
  // namespace constants passed here.
  return [=, &kind](IOvmira2Cb *cb, bool with_address) {
    A *action = new A(session, kind.urlId, kind.actionId, cb, kind.group, with_address);
    // Set inside the maker, which enter calls under the session lock, so the flag is in place
    // before the action is stored in its slot and before its request is built.
    action->checkPsnRestricted = psn_restricted;
    return action;
  };
}
} // namespace

// The texts are captured by reference, which works because enter runs the build step before it
// returns, also with a handle. The true given to login_maker turns on checkPsnRestricted; of the
// logins here only this one and the two-step login do so.
uint32_t OvSession::callLogin(OvAsyncHandle *handle, const std::string &login_name, const std::string &password,
  bool client, const std::string &game_id, void **result)
{
  return enter(kind_login, handle, result, login_maker<LoginAction>(this, kind_login, true), [&](AsyncAction *a) {
    return static_cast<LoginAction *>(a)->buildRequest(login_name, password, client, game_id);
  });
}

uint32_t OvSession::callTwoStepLogin(OvAsyncHandle *handle, const std::string &login_name,
  const std::string &password, const std::string &code, bool client, void **result)
{
  return enter(kind_two_step_login, handle, result, login_maker<TwoStepLoginAction>(this, kind_two_step_login, true),
    [&](AsyncAction *a) { return static_cast<TwoStepLoginAction *>(a)->buildRequest(login_name, password, code, client); });
}

uint32_t OvSession::callTokenLogin(OvAsyncHandle *handle, const std::string &token_text, void **result)
{
  return enter(kind_token_login, handle, result, login_maker<TokenLoginAction>(this, kind_token_login),
    [&](AsyncAction *a) { return static_cast<TokenLoginAction *>(a)->buildRequest(token_text); });
}

uint32_t OvSession::callWebLogin(OvAsyncHandle *handle, const std::string &gsid, void **result)
{
  return enter(kind_web_login, handle, result, login_maker<WebLoginAction>(this, kind_web_login),
    [&](AsyncAction *a) { return static_cast<WebLoginAction *>(a)->buildRequest(gsid); });
}

uint32_t OvSession::webLogin(const char *gsid)
{
  if (!ov_given(gsid))
    return OV_ST_BAD_ARGS;
  // The slot is dealt with before callWebLogin, because enter refuses with OV_ST_BUSY when it
  // finds an action there. The arguments are checked earlier still, so a bad call does not disturb
  // a web login that is under way. The other logins here make no such call and report the busy
  // slot to the caller.
  stopAction(kind_web_login.urlId);
  return callWebLogin(nullptr, gsid, nullptr);
}

uint32_t OvSession::webLoginAsync(const char *gsid, OvAsyncHandle *handle)
{
  if (!ov_given(gsid) || !handle)
    return OV_ST_BAD_ARGS;
  stopAction(kind_web_login.urlId);
  return callWebLogin(handle, gsid, nullptr);
}

// Takes no input from the caller, so there is nothing to check or copy. If the build step does not
// start a request, enter returns the status the action holds at that point.
uint32_t OvSession::callTencentLogin(OvAsyncHandle *handle, void **result)
{
  return enter(kind_tencent_login, handle, result, login_maker<TencentLoginAction>(this, kind_tencent_login),
    [&](AsyncAction *a) { return static_cast<TencentLoginAction *>(a)->buildRequest(); });
}

uint32_t OvSession::loginTencent() { return callTencentLogin(nullptr, nullptr); }

uint32_t OvSession::loginTencentAsync(OvAsyncHandle *handle) { return callTencentLogin(handle, nullptr); }

// Uses its own maker because login_maker also writes checkPsnRestricted and so fits only actions
// that have that member. The constructor arguments are the same.
uint32_t OvSession::callRenewToken(OvAsyncHandle *handle, const std::string &token_text, void **result)
{
  const OvActionKind &kind = kind_renew_token;
  return enter(kind, handle, result,
    [&](IOvmira2Cb *cb, bool with_address) {
      return new RenewTokenAction(this, kind.urlId, kind.actionId, cb, kind.group, with_address);
    },
    [&](AsyncAction *a) { return static_cast<RenewTokenAction *>(a)->buildRequest(token_text); });
}

// Copies the user's values under one hold of the lock, so the object shows a single moment of the
// session and not a mix of two users. It is newly allocated, and the caller takes charge of it.
OvBasicUserInfo *OvSession::userInfoNow()
{
  OvCritSecGuard guard(lock);
  return new OvBasicUserInfo(loginName, nick, nickOrig, nickSfx, token, userId, tags, meta);
}

// Shared by both user-info kinds, which differ only in the numbers taken from the kind. The
// snapshot is made in the build step, after enter has confirmed the login and released the lock,
// so userInfoNow can take the lock itself and a refused call allocates nothing.
uint32_t OvSession::callUserInfo(const OvActionKind &kind, OvAsyncHandle *handle, void **result)
{
  return enter(kind, handle, result,
    [&](IOvmira2Cb *cb, bool) { return new BasicUserinfoAction(this, kind.urlId, kind.actionId, cb); },
    [&](AsyncAction *a) { return static_cast<BasicUserinfoAction *>(a)->buildRequest(userInfoNow()); });
}

uint32_t OvSession::callBasicUserinfo(OvAsyncHandle *handle, void **result)
{
  return callUserInfo(kind_basic_userinfo, handle, result);
}

uint32_t OvSession::callBasicUserinfo2(OvAsyncHandle *handle, void **result)
{
  return callUserInfo(kind_basic_userinfo2, handle, result);
}

// The game_id is optional: null becomes an empty text, since a std::string cannot be built from
// null. The name and password must have text in them.
uint32_t OvSession::login(const char *login_name, const char *password, bool client, const char *game_id)
{
  if (!ov_given(login_name) || !ov_given(password))
    return OV_ST_BAD_ARGS;
  return callLogin(nullptr, login_name, password, client, ov_text_of(game_id), nullptr);
}

uint32_t OvSession::loginAsync(const char *login_name, const char *password, bool client, OvAsyncHandle *handle,
  const char *game_id)
{
  if (!ov_given(login_name) || !ov_given(password) || !handle)
    return OV_ST_BAD_ARGS;
  return callLogin(handle, login_name, password, client, ov_text_of(game_id), nullptr);
}

uint32_t OvSession::twoStepLogin(const char *login_name, const char *password, const char *code, bool client)
{
  if (!ov_given(login_name) || !ov_given(password) || !ov_given(code))
    return OV_ST_BAD_ARGS;
  return callTwoStepLogin(nullptr, login_name, password, code, client, nullptr);
}

uint32_t OvSession::twoStepLoginAsync(const char *login_name, const char *password, const char *code, bool client,
  OvAsyncHandle *handle)
{
  if (!ov_given(login_name) || !ov_given(password) || !ov_given(code) || !handle)
    return OV_ST_BAD_ARGS;
  return callTwoStepLogin(handle, login_name, password, code, client, nullptr);
}

uint32_t OvSession::loginToken(const char *token_text)
{
  if (!ov_given(token_text))
    return OV_ST_BAD_ARGS;
  return callTokenLogin(nullptr, token_text, nullptr);
}

uint32_t OvSession::loginTokenAsync(const char *token_text, OvAsyncHandle *handle)
{
  if (!ov_given(token_text) || !handle)
    return OV_ST_BAD_ARGS;
  return callTokenLogin(handle, token_text, nullptr);
}

// The token is read before enter looks at the login state. With nobody logged in, enter answers
// OV_ST_NEED_LOGIN and the text read here is never used.
uint32_t OvSession::renewToken() { return callRenewToken(nullptr, currentToken(), nullptr); }

uint32_t OvSession::renewTokenAsync(OvAsyncHandle *handle) { return callRenewToken(handle, currentToken(), nullptr); }

// The callers pass either a handle or an out pointer, never both. With a handle enter returns
// before there is a result to store, so an out pointer given beside it would receive null.
uint32_t OvSession::userInfo(bool second, OvAsyncHandle *handle, IOvmira2UserInfo **out)
{
  void *result = nullptr;
  const uint32_t code = second ? callBasicUserinfo2(handle, out ? &result : nullptr)
                               : callBasicUserinfo(handle, out ? &result : nullptr);
  // On any other status *out keeps the value it had, so callers must look at the status before
  // using it. The cast goes to the concrete class first, which lets the compiler do the conversion
  // to the interface pointer.
  if (out && code == OV_ST_OK)
    *out = static_cast<OvBasicUserInfo *>(result);
  return code;
}

// A missing out pointer is refused before anything is sent, since a blocking call has no other way
// to deliver the object.
uint32_t OvSession::getBasicUserInfo(IOvmira2UserInfo **out)
{
  return out ? userInfo(false, nullptr, out) : OV_ST_BAD_ARGS;
}

// The handle test keeps a null handle from turning this into a blocking call whose result nobody
// receives. The same test guards getBasicUserInfo2Async.
uint32_t OvSession::getBasicUserInfoAsync(OvAsyncHandle *handle)
{
  return handle ? userInfo(false, handle, nullptr) : OV_ST_BAD_ARGS;
}

uint32_t OvSession::getBasicUserInfo2(IOvmira2UserInfo **out)
{
  return out ? userInfo(true, nullptr, out) : OV_ST_BAD_ARGS;
}

uint32_t OvSession::getBasicUserInfo2Async(OvAsyncHandle *handle)
{
  return handle ? userInfo(true, handle, nullptr) : OV_ST_BAD_ARGS;
}
