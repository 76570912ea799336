// The interface slots of the platform, partner and short-token logins: each
// checks its arguments (2), builds the channel's request values and runs one
// channel login, synchronously or with the caller's handle.
#include "ov_channelLogin.h"
#include "ov_sessionEnter.h"

#include <string.h>

namespace
{
// Puts "1" under the name when the flag is on and adds nothing when it is off, so an off flag is a
// missing field and not a "0". With known = false, for example, loginSteamWith builds a request
// that has no "known" field at all.
void set_flag(OvHttpFields &fields, const char *name, bool on)
{
  if (on)
    fields.insert_or_assign(name, std::string("1"));
}

// Null and empty text both leave the field out. The test must come before the assignment, because
// assigning a null character pointer to a std::string is undefined.
void set_optional(OvHttpFields &fields, const char *name, const char *text)
{
  if (ov_given(text))
    fields[name] = text;
}
} // namespace

// The channel slots of this source end here. The table row of the channel supplies the kind, and
// enter runs its protocol on it; the result pointer is null, so callers learn the status and
// nothing else. The request is captured by reference, and enter runs the build step before it
// returns, with or without a handle, which is why callers may pass a local. An action that runs on
// after an asynchronous call must not refer back to that local.
uint32_t OvSession::channelLogin(OvChannel which, OvAsyncHandle *handle, const OvChannelRequest &request)
{
  const OvLoginChannel &row = ov_login_channel(which);
  // The first lambda runs while enter holds the session lock, so it should do no more than
  // construct the action; the second runs after the lock is released. The static_cast holds
  // because enter hands the second lambda the very action the first one made. When the slot of the
  // kind is taken, neither runs and OV_ST_BUSY comes back.
  return enter(row.kind, handle, nullptr,
    [&](IOvmira2Cb *cb, bool with_address) { return new ChannelLoginAction(this, row, cb, with_address); },
    [&](AsyncAction *a) { return static_cast<ChannelLoginAction *>(a)->buildRequest(request); });
}

// A null handle selects the blocking form. The code and game_id must be non-empty; a null language
// is sent as an empty "lang", while a null or empty title is left out altogether. The issuer
// travels as decimal text, so 256 becomes "256".
uint32_t OvSession::loginPsnWith(OvAsyncHandle *handle, const char *code, const char *game_id, int32_t issuer,
  const char *language, const char *title)
{
  if (!ov_given(code) || !ov_given(game_id))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"code", code}, {"lang", ov_text_of(language)}, {"issuer", std::to_string(issuer)}};
  set_optional(request.fields, "title", title);
  request.game = game_id;
  {
    // Both timeouts are copied under one hold of the lock. The block must end before channelLogin,
    // because enter takes the same lock and, without a handle, waits for the login to finish;
    // keeping the guard alive that long would block other threads that need the lock.
    OvCritSecGuard guard(lock);
    request.connectTimeout = psnConnectTimeout;
    request.totalTimeout = psnTotalTimeout;
  }
  return channelLogin(OvChannel::Psn, handle, request);
}

uint32_t OvSession::loginPsn(const char *code, const char *game_id, int32_t issuer, const char *language,
  const char *title)
{
  return loginPsnWith(nullptr, code, game_id, issuer, language, title);
}

// The handle is tested here because loginPsnWith reads null as a request for the blocking form.
// Without the test, an asynchronous call with no handle would wait for the whole login instead of
// returning OV_ST_BAD_ARGS. The other slots that choose with "handle ?" rely on the same rule.
uint32_t OvSession::loginPsnAsync(const char *code, const char *game_id, int32_t issuer, const char *language,
  OvAsyncHandle *handle, const char *title)
{
  return handle ? loginPsnWith(handle, code, game_id, issuer, language, title) : uint32_t(OV_ST_BAD_ARGS);
}

// The ticket is raw bytes with a length, so it needs both a non-null pointer and a length above
// zero. Unlike the PSN login, this one refuses a null or empty language; app_id is passed on
// unchecked.
uint32_t OvSession::loginSteamWith(OvAsyncHandle *handle, bool use_token, const uint8_t *ticket, uint32_t length,
  int32_t app_id, const char *nick_text, const char *language, bool known)
{
  if (!ticket || !length || !ov_given(nick_text) || !ov_given(language))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  // The "token" field is present either way: it holds the session's current token when use_token
  // is set and an empty text otherwise.
  request.fields = {{"token", use_token ? currentToken() : std::string()}, {"app_id", std::to_string(app_id)},
    {"lang", language}, {"nick", nick_text}};
  set_flag(request.fields, "known", known);
  // The range covers ticket[0] to ticket[length - 1], so a length of 4 takes bytes 0 to 3. A zero
  // byte inside the ticket does not cut it short, as it would if the ticket were passed as a C
  // string like the other values.
  request.parts["code"] = OvHttp::HttpReq::Part{std::string(), OvBytes(ticket, ticket + length)};
  return channelLogin(OvChannel::Steam, handle, request);
}

uint32_t OvSession::loginSteam(bool use_token, const uint8_t *ticket, uint32_t length, int32_t app_id,
  const char *nick_text, const char *language, bool known)
{
  return loginSteamWith(nullptr, use_token, ticket, length, app_id, nick_text, language, known);
}

uint32_t OvSession::loginSteamAsync(bool use_token, const uint8_t *ticket, uint32_t length, int32_t app_id,
  const char *nick_text, const char *language, bool known, OvAsyncHandle *handle)
{
  return handle ? loginSteamWith(handle, use_token, ticket, length, app_id, nick_text, language, known)
                : uint32_t(OV_ST_BAD_ARGS);
}

// All four texts are required, and one missing text refuses the call before a request is built.
// The game_id goes into request.game and not among the fields, as in the PSN, Switch and Epic
// logins.
uint32_t OvSession::loginDmmWith(OvAsyncHandle *handle, const char *dmm_id, const char *dmm_token, const char *app_id,
  const char *game_id)
{
  if (!ov_given(dmm_id) || !ov_given(dmm_token) || !ov_given(app_id) || !ov_given(game_id))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"dmm_id", dmm_id}, {"dmm_token", dmm_token}, {"app_id", app_id}};
  request.game = game_id;
  return channelLogin(OvChannel::Dmm, handle, request);
}

uint32_t OvSession::loginDmm(uintptr_t, const char *dmm_id, const char *dmm_token, const char *app_id,
  const char *game_id)
{
  return loginDmmWith(nullptr, dmm_id, dmm_token, app_id, game_id);
}

uint32_t OvSession::loginDmmAsync(uintptr_t, const char *dmm_id, const char *dmm_token, const char *app_id,
  const char *game_id, OvAsyncHandle *handle)
{
  return handle ? loginDmmWith(handle, dmm_id, dmm_token, app_id, game_id) : uint32_t(OV_ST_BAD_ARGS);
}

// This login fills headers and no fields. Only the authorization is required, and its text is used
// as given, with no "Bearer " put in front. A null signature still produces a "Signature" header,
// with an empty value.
uint32_t OvSession::loginXboxWith(OvAsyncHandle *handle, const char *authorization, const char *signature)
{
  if (!ov_given(authorization))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.headers = {{"Authorization", authorization}, {"Signature", ov_text_of(signature)}};
  return channelLogin(OvChannel::Xbox, handle, request);
}

uint32_t OvSession::loginXbox(const char *authorization, const char *signature)
{
  return loginXboxWith(nullptr, authorization, signature);
}

uint32_t OvSession::loginXboxAsync(const char *authorization, const char *signature, OvAsyncHandle *handle)
{
  return handle ? loginXboxWith(handle, authorization, signature) : uint32_t(OV_ST_BAD_ARGS);
}

void OvSession::getXboxLoginUrl(std::string &out) { out = url(31); }

// Each call makes a new string object and the session keeps no pointer to it here, so the receiver
// owns it and has to release it.
IOvmira2String *OvSession::getXboxLoginUrlString() { return new OvSessionString(url(31)); }

// The id_token and nick_text may be empty but not null, since both are turned into std::string;
// game_id must also have text in it.
uint32_t OvSession::loginNSwitchWith(OvAsyncHandle *handle, const char *id_token, const char *nick_text,
  const char *game_id)
{
  if (!id_token || !nick_text || !ov_given(game_id))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  // The Switch reports no language the services know.
  request.fields = {{"nick", nick_text}, {"lang", "en-US"}};
  // The prefix is wrapped in std::string first because two character pointers cannot be joined
  // with +. An id_token of "abc" gives the header value "Bearer abc".
  request.headers = {{"Authorization", std::string("Bearer ") + id_token}};
  request.game = game_id;
  return channelLogin(OvChannel::NSwitch, handle, request);
}

uint32_t OvSession::loginNSwitch(const char *id_token, const char *nick_text, const char *game_id)
{
  return loginNSwitchWith(nullptr, id_token, nick_text, game_id);
}

uint32_t OvSession::loginNSwitchAsync(const char *id_token, const char *nick_text, const char *game_id,
  OvAsyncHandle *handle)
{
  return handle ? loginNSwitchWith(handle, id_token, nick_text, game_id) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::loginEpicWith(OvAsyncHandle *handle, const char *epic_token, const char *game_id)
{
  if (!ov_given(epic_token) || !ov_given(game_id))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"epic_token", epic_token}};
  request.game = game_id;
  return channelLogin(OvChannel::Epic, handle, request);
}

uint32_t OvSession::loginEpic(const char *epic_token, const char *game_id)
{
  return loginEpicWith(nullptr, epic_token, game_id);
}

uint32_t OvSession::loginEpicAsync(const char *epic_token, const char *game_id, OvAsyncHandle *handle)
{
  return handle ? loginEpicWith(handle, epic_token, game_id) : uint32_t(OV_ST_BAD_ARGS);
}

// Serves the channels whose request is a single required text. The async_form flag tells an
// intended blocking call, which has no handle, from an asynchronous call whose caller passed null;
// from the handle alone the two look the same, and the second would block instead of being
// refused.
uint32_t OvSession::loginOneField(OvChannel which, const char *field, const char *value, OvAsyncHandle *handle,
  bool async_form)
{
  if (!ov_given(value) || (async_form && !handle))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{field, value}};
  return channelLogin(which, handle, request);
}

uint32_t OvSession::loginApple(const char *id_token)
{
  return loginOneField(OvChannel::Apple, "id_token", id_token, nullptr, false);
}

// Passing true makes a null handle an argument error, while the blocking twin passes null with
// false. The other pairs built on loginOneField must keep these two arguments matched in the same
// way.
uint32_t OvSession::loginAppleAsync(const char *id_token, OvAsyncHandle *handle)
{
  return loginOneField(OvChannel::Apple, "id_token", id_token, handle, true);
}

// Only the code is required; a null or empty firebase_id is left out of the request and does not
// refuse the login.
uint32_t OvSession::loginGooglePlayWith(OvAsyncHandle *handle, const char *code, const char *firebase_id)
{
  if (!ov_given(code))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"code", code}};
  set_optional(request.fields, "firebase_id", firebase_id);
  return channelLogin(OvChannel::GooglePlay, handle, request);
}

uint32_t OvSession::loginGooglePlay(const char *code, const char *firebase_id)
{
  return loginGooglePlayWith(nullptr, code, firebase_id);
}

uint32_t OvSession::loginGooglePlayAsync(const char *code, OvAsyncHandle *handle, const char *firebase_id)
{
  return handle ? loginGooglePlayWith(handle, code, firebase_id) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::loginFacebookWith(OvAsyncHandle *handle, const char *fb_token, bool limited)
{
  if (!ov_given(fb_token))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"fb_token", fb_token}};
  set_flag(request.fields, "limited", limited);
  return channelLogin(OvChannel::Facebook, handle, request);
}

uint32_t OvSession::loginFacebook(const char *fb_token, bool limited)
{
  return loginFacebookWith(nullptr, fb_token, limited);
}

uint32_t OvSession::loginFacebookAsync(const char *fb_token, bool limited, OvAsyncHandle *handle)
{
  return handle ? loginFacebookWith(handle, fb_token, limited) : uint32_t(OV_ST_BAD_ARGS);
}

// The login is signed with the session's firebaseKey, so it is refused with OV_ST_BAD_ARGS while
// that key is empty, even when the caller's arguments are good.
uint32_t OvSession::loginFirebaseWith(OvAsyncHandle *handle, const char *firebase_id, bool known)
{
  std::string key;
  {
    // The key is copied so that hashing and the login itself run without the lock, which enter
    // takes for itself later.
    OvCritSecGuard guard(lock);
    key = firebaseKey;
  }
  if (!ov_given(firebase_id) || key.empty())
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  // The key comes first and the id follows with no separator: key "K1" and id "u7" give "K1u7".
  // The hex SHA-1 of that text becomes "sign". The request carries the id and the signature but
  // not the key, and changing the order or adding a separator would change the signature.
  const std::string signed_text = key + firebase_id;
  request.fields = {{"firebase_id", firebase_id},
    {"sign", ov_sha1_hex((const uint8_t *)signed_text.data(), signed_text.size())}};
  set_flag(request.fields, "known", known);
  return channelLogin(OvChannel::Firebase, handle, request);
}

uint32_t OvSession::loginFirebase(const char *firebase_id, bool known)
{
  return loginFirebaseWith(nullptr, firebase_id, known);
}

uint32_t OvSession::loginFirebaseAsync(const char *firebase_id, OvAsyncHandle *handle, bool known)
{
  return loginFirebaseWith(handle, firebase_id, known);
}

// Neither the caller's id nor the key is put in the request. The id is hashed, and the signature
// is then made over the hash. As with Firebase, an empty session key refuses the login.
uint32_t OvSession::loginGuestWith(OvAsyncHandle *handle, const char *guest_id, const char *nick_text, bool known)
{
  // Shorter ids are too easy to guess to stand for a device.
  const size_t min_guest_id = 10;
  std::string key;
  {
    OvCritSecGuard guard(lock);
    key = guestKey;
  }
  // The order matters: ov_given rules out null before strlen reads the text. An id of 9 characters
  // is refused and one of 10 passes; strlen counts bytes, so a character that takes several bytes
  // counts more than once.
  if (!ov_given(guest_id) || strlen(guest_id) < min_guest_id || key.empty())
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  // The hash is 40 hex characters whatever the length of the id, and this text is what goes out as
  // "guest_id".
  const std::string hashed = ov_sha1_hex((const uint8_t *)guest_id, strlen(guest_id));
  // The signature covers the key followed by the hex text of the hash, not the raw id. The
  // "guest_id" field and the signed text must therefore use the same string, letter case included.
  const std::string signed_text = key + hashed;
  request.fields = {{"guest_id", hashed}, {"sign", ov_sha1_hex((const uint8_t *)signed_text.data(), signed_text.size())}};
  set_optional(request.fields, "nick", nick_text);
  set_flag(request.fields, "known", known);
  return channelLogin(OvChannel::Guest, handle, request);
}

uint32_t OvSession::loginGuest(const char *guest_id, const char *nick_text, bool known)
{
  return loginGuestWith(nullptr, guest_id, nick_text, known);
}

uint32_t OvSession::loginGuestAsync(const char *guest_id, OvAsyncHandle *handle, const char *nick_text, bool known)
{
  return loginGuestWith(handle, guest_id, nick_text, known);
}

uint32_t OvSession::loginSamsung(const char *samsung_token)
{
  return loginOneField(OvChannel::Samsung, "samsung_token", samsung_token, nullptr, false);
}

uint32_t OvSession::loginSamsungAsync(const char *samsung_token, OvAsyncHandle *handle)
{
  return loginOneField(OvChannel::Samsung, "samsung_token", samsung_token, handle, true);
}

// The bearer text goes only into the Authorization header and the request has no fields, which is
// why loginOneField cannot serve this channel. The async_form flag has the same role as there.
uint32_t OvSession::loginExternalWith(OvAsyncHandle *handle, const char *bearer, bool async_form)
{
  if (!ov_given(bearer) || (async_form && !handle))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.headers = {{"Authorization", std::string("Bearer ") + bearer}};
  return channelLogin(OvChannel::External, handle, request);
}

uint32_t OvSession::loginExternal(const char *bearer) { return loginExternalWith(nullptr, bearer, false); }

uint32_t OvSession::loginExternalAsync(const char *bearer, OvAsyncHandle *handle)
{
  return loginExternalWith(handle, bearer, true);
}

uint32_t OvSession::loginHuawei(const char *hw_token)
{
  return loginOneField(OvChannel::Huawei, "hw_token", hw_token, nullptr, false);
}

uint32_t OvSession::loginHuaweiAsync(const char *hw_token, OvAsyncHandle *handle)
{
  return loginOneField(OvChannel::Huawei, "hw_token", hw_token, handle, true);
}

uint32_t OvSession::loginNvidia(const char *nvidia_token)
{
  return loginOneField(OvChannel::Nvidia, "nvidia_token", nvidia_token, nullptr, false);
}

uint32_t OvSession::loginNvidiaAsync(const char *nvidia_token, OvAsyncHandle *handle)
{
  return loginOneField(OvChannel::Nvidia, "nvidia_token", nvidia_token, handle, true);
}

// Both texts are required, and client_id is sent under the name "vk_client_id".
uint32_t OvSession::loginVkWith(OvAsyncHandle *handle, const char *vk_token, const char *client_id)
{
  if (!ov_given(vk_token) || !ov_given(client_id))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"vk_token", vk_token}, {"vk_client_id", client_id}};
  return channelLogin(OvChannel::Vk, handle, request);
}

uint32_t OvSession::loginVk(const char *vk_token, const char *client_id)
{
  return loginVkWith(nullptr, vk_token, client_id);
}

uint32_t OvSession::loginVkAsync(const char *vk_token, const char *client_id, OvAsyncHandle *handle)
{
  return handle ? loginVkWith(handle, vk_token, client_id) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::loginStoken(const char *stoken)
{
  return loginOneField(OvChannel::Stoken, "stoken", stoken, nullptr, false);
}

uint32_t OvSession::loginStokenAsync(const char *stoken, OvAsyncHandle *handle)
{
  return loginOneField(OvChannel::Stoken, "stoken", stoken, handle, true);
}

uint32_t OvSession::loginSsoStokenWith(OvAsyncHandle *handle, const char *stoken, bool async_form)
{
  if (!ov_given(stoken) || (async_form && !handle))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  // The fixed "format" field is the reason this login has its own method: loginOneField, which
  // serves the plain stoken login, can send only one field.
  request.fields = {{"stoken", stoken}, {"format", "auth"}};
  return channelLogin(OvChannel::SsoStoken, handle, request);
}

uint32_t OvSession::loginSsoStoken(const char *stoken) { return loginSsoStokenWith(nullptr, stoken, false); }

uint32_t OvSession::loginSsoStokenAsync(const char *stoken, OvAsyncHandle *handle)
{
  return loginSsoStokenWith(handle, stoken, true);
}

uint32_t OvSession::loginKongZhong(const char *kz_token)
{
  return loginOneField(OvChannel::KongZhong, "kz_token", kz_token, nullptr, false);
}

uint32_t OvSession::loginKongZhongAsync(const char *kz_token, OvAsyncHandle *handle)
{
  return loginOneField(OvChannel::KongZhong, "kz_token", kz_token, handle, true);
}

// The ticket must have text, the nick is optional, and wegame_id is not checked, so 0 is passed on
// like any other number.
uint32_t OvSession::loginWegameWith(OvAsyncHandle *handle, uint64_t wegame_id, const char *ticket,
  const char *nick_text)
{
  if (!ov_given(ticket))
    return OV_ST_BAD_ARGS;
  OvChannelRequest request;
  request.fields = {{"ticket", ticket}, {"wegame_id", std::to_string(wegame_id)}};
  set_optional(request.fields, "nick", nick_text);
  // The id is handed over twice, as decimal text among the fields and as a number here. Both must
  // come from the same argument, or the request and the number kept beside it would disagree.
  request.wegameId = wegame_id;
  return channelLogin(OvChannel::Wegame, handle, request);
}

uint32_t OvSession::loginWegame(uint64_t wegame_id, const char *ticket, const char *nick_text)
{
  return loginWegameWith(nullptr, wegame_id, ticket, nick_text);
}

uint32_t OvSession::loginWegameAsync(uint64_t wegame_id, const char *ticket, OvAsyncHandle *handle,
  const char *nick_text)
{
  return handle ? loginWegameWith(handle, wegame_id, ticket, nick_text) : uint32_t(OV_ST_BAD_ARGS);
}
