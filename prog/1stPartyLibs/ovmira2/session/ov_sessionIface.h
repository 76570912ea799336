// The account session as its callers see it: the session table, the user and
// item procedure tables and the record of an asynchronous call.
//
// Every slot may be called from any thread. A synchronous slot waits for its
// action without a time limit of its own (the transfer's time-outs bound
// it); an asynchronous slot answers 0 and reports later through the handle's
// callback, on the request's thread, or on the caller's thread before the
// slot returns for the kinds that send nothing. Texts passed in are copied;
// results handed out belong to the receiver. Codes: ov_answerStatus.h.
#pragma once

#include "ov_apiAnswer.h"
#include "ov_sessionResults.h"

#include <stdint.h>
#include <string>

class IOvmira2Cb
{
public:
  // Once per asynchronous action, before its done event is set. `action` is
  // the handle's second word (which may not be written yet); `result`'s
  // meaning depends on the operation (a result object the callback then
  // owns, a pointer to a number, or null).
  virtual void onDone(uint32_t action_id, void *action, uint32_t status, void *result) = 0;

protected:
  ~IOvmira2Cb() = default;
};

// Owned by the caller. `action` is written only when the call answers 0 and
// stays valid until the next entry call after the action ended.
struct OvAsyncHandle
{
  IOvmira2Cb *callback = nullptr;
  void *action = nullptr;
};

class IOvmira2UserProc
{
public:
  virtual uint32_t getBasicUserInfo(IOvmira2UserInfo **out) = 0;
  virtual uint32_t getBasicUserInfoAsync(OvAsyncHandle *handle) = 0;
  virtual uint32_t getBasicUserInfo2(IOvmira2UserInfo **out) = 0;
  virtual uint32_t getBasicUserInfo2Async(OvAsyncHandle *handle) = 0;
  // Adds tags to the user; the answer's tag list replaces the session's.
  virtual uint32_t tagUser(const char *tag) = 0;
  virtual uint32_t tagUserAsync(const char *tag, OvAsyncHandle *handle) = 0;
  // Duplicates collapse; any null or empty tag answers 2.
  virtual uint32_t tagUserList(const char *const *tags, uint32_t count) = 0;
  virtual uint32_t tagUserListAsync(const char *const *tags, uint32_t count, OvAsyncHandle *handle) = 0;

protected:
  ~IOvmira2UserProc() = default;
};

class IOvmira2ItemProc
{
public:
  // The asynchronous form's result points at a process-wide count that the
  // next purchase-count answer overwrites.
  virtual uint32_t getPurchCount(const char *item_id, int32_t *count) = 0;
  virtual uint32_t getPurchCountAsync(const char *item_id, OvAsyncHandle *handle) = 0;
  virtual uint32_t getMultiPurchCount(const char *const *item_ids, uint32_t count, IOvmira2ItemPurchases **out) = 0;
  virtual uint32_t getMultiPurchCountAsync(const char *const *item_ids, uint32_t count, OvAsyncHandle *handle) = 0;
  // The payment-method code selects the "pay" value; other codes send none.
  virtual uint32_t purchase(const char *item_id, int32_t pay_code) = 0;
  virtual uint32_t purchaseAsync(const char *item_id, int32_t pay_code, OvAsyncHandle *handle) = 0;
  virtual uint32_t getItemInfo(const char *item_id, IOvmira2ItemInfo **out) = 0;
  virtual uint32_t getItemInfoAsync(const char *item_id, OvAsyncHandle *handle) = 0;
  // Opens the item's page in the browser, logged in on our own hosts.
  virtual uint32_t openItemPage(const char *item_id) = 0;
  virtual uint32_t openItemPageAsync(const char *item_id, OvAsyncHandle *handle) = 0;
  virtual uint32_t getMultiItemInfo(const char *const *item_ids, uint32_t count, IOvmira2ItemsInfo **out) = 0;
  virtual uint32_t getMultiItemInfoAsync(const char *const *item_ids, uint32_t count, OvAsyncHandle *handle) = 0;
  // 7 without the project's package description in the folder. The check
  // reports whether the server's version differs from the local one: the
  // callback's result, or `newer`, is non-null / true then.
  virtual uint32_t checkVersionAsync(const char *folder, const char *project, OvAsyncHandle *handle) = 0;
  virtual uint32_t checkVersion(const char *folder, const char *project, bool *newer) = 0;
  virtual uint32_t checkVersionTagAsync(const char *folder, const char *project, const char *tag,
    OvAsyncHandle *handle) = 0;
  virtual uint32_t checkVersionTag(const char *folder, const char *project, const char *tag, bool *newer) = 0;
  // The local description's version as bytes without a terminating zero.
  virtual uint32_t getOvpVersionAsync(const char *folder, const char *project, OvAsyncHandle *handle) = 0;
  virtual uint32_t getOvpVersion(const char *folder, const char *project, IOvmira2Binary **out) = 0;
  // The package server's description of a project (and tag).
  virtual uint32_t getOvpAsync(const char *project, OvAsyncHandle *handle) = 0;
  virtual uint32_t getOvp(const char *project, IOvmira2Binary **out) = 0;
  virtual uint32_t getOvpTagAsync(const char *project, const char *tag, OvAsyncHandle *handle) = 0;
  virtual uint32_t getOvpTag(const char *project, const char *tag, IOvmira2Binary **out) = 0;
  // A newer description than the local one, when the server has one.
  virtual uint32_t checkNewerOvpAsync(const char *folder, const char *project, const char *tag,
    OvAsyncHandle *handle) = 0;
  virtual uint32_t checkNewerOvp(const char *folder, const char *project, const char *tag, IOvmira2Binary **out) = 0;
  // The server's version text of a project (and tag).
  virtual uint32_t getVersionAsync(const char *project, const char *tag, OvAsyncHandle *handle) = 0;
  virtual uint32_t getVersion(const char *project, const char *tag, std::string &out) = 0;
  virtual uint32_t getVersionString(const char *project, const char *tag, IOvmira2String **out) = 0;
  virtual uint32_t tencentBuyGoldAsync(uint32_t gold, OvAsyncHandle *handle) = 0;
  virtual uint32_t tencentBuyGold(uint32_t gold) = 0;
  // Asked once per session; the callback's result points at the value.
  virtual uint32_t tencentPaymentConfAsync(OvAsyncHandle *handle) = 0;
  virtual uint32_t tencentPaymentConf(float *value) = 0;
  // A null out place answers 2, as a missing text does.
  virtual uint32_t googlePurchaseAsync(const char *purchase, bool acknowledge, OvAsyncHandle *handle) = 0;
  virtual uint32_t googlePurchase(const char *purchase, bool acknowledge, IOvmira2GooglePurchaseInfo **out) = 0;
  virtual uint32_t huaweiPurchaseAsync(const char *purchase, bool acknowledge, OvAsyncHandle *handle) = 0;
  virtual uint32_t huaweiPurchase(const char *purchase, bool acknowledge, IOvmira2GooglePurchaseInfo **out) = 0;
  virtual uint32_t applePurchaseAsync(const char *receipt, OvAsyncHandle *handle) = 0;
  // The store's transaction id.
  virtual uint32_t applePurchase(const char *receipt, std::string &out) = 0;
  virtual uint32_t applePurchaseInfo(const char *receipt, IOvmira2GooglePurchaseInfo **out) = 0;

protected:
  ~IOvmira2ItemProc() = default;
};

class IOvmira2Session
{
public:
  virtual void release() = 0;
  virtual IOvmira2UserProc *getUserProc() = 0;
  virtual IOvmira2ItemProc *getItemProc() = 0;
  // Null for a null action.
  virtual IOvmira2Answer *getAnswer(void *action) = 0;
  virtual uint32_t getState() = 0;
  virtual uint32_t setIntParam(uint32_t id, int32_t value) = 0;
  virtual uint32_t setParam(uint32_t id, const char *text) = 0;
  virtual uint32_t setFallbackHosts(uint32_t id, const char *const *texts, uint32_t count) = 0;

  virtual uint32_t login(const char *login, const char *password, bool client, const char *game) = 0;
  virtual uint32_t loginAsync(const char *login, const char *password, bool client, OvAsyncHandle *handle,
    const char *game) = 0;
  virtual uint32_t twoStepLogin(const char *login, const char *password, const char *code, bool client) = 0;
  virtual uint32_t twoStepLoginAsync(const char *login, const char *password, const char *code, bool client,
    OvAsyncHandle *handle) = 0;

  virtual uint32_t loginPsn(const char *code, const char *game, int32_t issuer, const char *language,
    const char *title) = 0;
  virtual uint32_t loginPsnAsync(const char *code, const char *game, int32_t issuer, const char *language,
    OvAsyncHandle *handle, const char *title) = 0;
  // The ticket's bytes are read during the call only.
  virtual uint32_t loginSteam(bool use_token, const uint8_t *ticket, uint32_t length, int32_t app_id,
    const char *nick, const char *language, bool known) = 0;
  virtual uint32_t loginSteamAsync(bool use_token, const uint8_t *ticket, uint32_t length, int32_t app_id,
    const char *nick, const char *language, bool known, OvAsyncHandle *handle) = 0;
  // The first word is not read.
  virtual uint32_t loginDmm(uintptr_t unused, const char *dmm_id, const char *dmm_token, const char *app_id,
    const char *game) = 0;
  virtual uint32_t loginDmmAsync(uintptr_t unused, const char *dmm_id, const char *dmm_token, const char *app_id,
    const char *game, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginXbox(const char *authorization, const char *signature) = 0;
  virtual uint32_t loginXboxAsync(const char *authorization, const char *signature, OvAsyncHandle *handle) = 0;
  virtual void getXboxLoginUrl(std::string &out) = 0;
  virtual IOvmira2String *getXboxLoginUrlString() = 0;
  // The id token may be empty but not null.
  virtual uint32_t loginNSwitch(const char *id_token, const char *nick, const char *game) = 0;
  virtual uint32_t loginNSwitchAsync(const char *id_token, const char *nick, const char *game,
    OvAsyncHandle *handle) = 0;
  virtual uint32_t loginEpic(const char *epic_token, const char *game) = 0;
  virtual uint32_t loginEpicAsync(const char *epic_token, const char *game, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginApple(const char *id_token) = 0;
  virtual uint32_t loginAppleAsync(const char *id_token, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginGooglePlay(const char *code, const char *firebase_id) = 0;
  virtual uint32_t loginGooglePlayAsync(const char *code, OvAsyncHandle *handle, const char *firebase_id) = 0;
  virtual uint32_t loginFacebook(const char *fb_token, bool limited) = 0;
  virtual uint32_t loginFacebookAsync(const char *fb_token, bool limited, OvAsyncHandle *handle) = 0;
  // 2 while the Firebase signing key is not set; a null handle runs the
  // asynchronous form as the synchronous one.
  virtual uint32_t loginFirebase(const char *firebase_id, bool known) = 0;
  virtual uint32_t loginFirebaseAsync(const char *firebase_id, OvAsyncHandle *handle, bool known) = 0;
  // 2 while the guest signing key is not set or the id is shorter than 10.
  virtual uint32_t loginGuest(const char *guest_id, const char *nick, bool known) = 0;
  virtual uint32_t loginGuestAsync(const char *guest_id, OvAsyncHandle *handle, const char *nick, bool known) = 0;
  virtual uint32_t loginSamsung(const char *samsung_token) = 0;
  virtual uint32_t loginSamsungAsync(const char *samsung_token, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginExternal(const char *bearer) = 0;
  virtual uint32_t loginExternalAsync(const char *bearer, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginHuawei(const char *hw_token) = 0;
  virtual uint32_t loginHuaweiAsync(const char *hw_token, OvAsyncHandle *handle) = 0;
  // Also leaves the game's status file for its cloud client.
  virtual uint32_t loginNvidia(const char *nvidia_token) = 0;
  virtual uint32_t loginNvidiaAsync(const char *nvidia_token, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginVk(const char *vk_token, const char *client_id) = 0;
  virtual uint32_t loginVkAsync(const char *vk_token, const char *client_id, OvAsyncHandle *handle) = 0;

  virtual uint32_t loginToken(const char *token) = 0;
  virtual uint32_t loginTokenAsync(const char *token, OvAsyncHandle *handle) = 0;

  virtual uint32_t loginStoken(const char *stoken) = 0;
  virtual uint32_t loginStokenAsync(const char *stoken, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginSsoStoken(const char *stoken) = 0;
  virtual uint32_t loginSsoStokenAsync(const char *stoken, OvAsyncHandle *handle) = 0;

  // The gsid a web login is started with.
  virtual uint32_t getWebLoginSessionId(std::string &out) = 0;
  virtual uint32_t getWebLoginSessionIdString(IOvmira2String **out) = 0;
  // A null handle runs the call as getWebLoginSessionId.
  virtual uint32_t getWebLoginSessionIdAsync(OvAsyncHandle *handle) = 0;
  // Opens the login portal with the gsid in the browser and waits for the
  // user to log in there; a web login still running is stopped first.
  virtual uint32_t webLogin(const char *gsid) = 0;
  virtual uint32_t webLoginAsync(const char *gsid, OvAsyncHandle *handle) = 0;
  virtual uint32_t loginKongZhong(const char *kz_token) = 0;
  virtual uint32_t loginKongZhongAsync(const char *kz_token, OvAsyncHandle *handle) = 0;
  // Through the Tencent client's proxy library (20 without one). A null
  // handle runs the call synchronously.
  virtual uint32_t loginTencent() = 0;
  virtual uint32_t loginTencentAsync(OvAsyncHandle *handle) = 0;
  virtual uint32_t loginWegame(uint64_t wegame_id, const char *ticket, const char *nick) = 0;
  virtual uint32_t loginWegameAsync(uint64_t wegame_id, const char *ticket, OvAsyncHandle *handle,
    const char *nick) = 0;

  // Nothing sets this value: always 0.
  virtual int32_t getTencentValue() = 0;
  virtual void getTencentAppData(std::string &out) = 0;
  virtual IOvmira2String *getTencentAppDataString() = 0;
  // The slots do not look into the ticket; a null one with a length is 2.
  virtual uint32_t getSteamLinkToken(const uint8_t *ticket, uint32_t length, int32_t app_id, std::string &out) = 0;
  virtual uint32_t getSteamLinkTokenString(const uint8_t *ticket, uint32_t length, int32_t app_id,
    IOvmira2String **out) = 0;
  virtual uint32_t getSteamLinkTokenAsync(const uint8_t *ticket, uint32_t length, int32_t app_id,
    OvAsyncHandle *handle) = 0;
  virtual uint32_t xboxLink(const char *login, const char *authorization, const char *signature) = 0;
  virtual uint32_t xboxLinkAsync(const char *login, const char *authorization, const char *signature,
    OvAsyncHandle *handle) = 0;
  virtual void getXboxLinkUrl(std::string &out) = 0;
  virtual IOvmira2String *getXboxLinkUrlString() = 0;
  virtual void getToken(std::string &out) = 0;
  virtual IOvmira2String *getTokenString() = 0;
  virtual void getJwt(std::string &out) = 0;
  virtual IOvmira2String *getJwtString() = 0;
  virtual void getCountry(std::string &out) = 0;
  virtual IOvmira2String *getCountryString() = 0;
  virtual int64_t getTokenExpiry() = 0;
  virtual int64_t getTokenExp() = 0;
  virtual uint32_t renewToken() = 0;
  // A null handle runs the call as renewToken.
  virtual uint32_t renewTokenAsync(OvAsyncHandle *handle) = 0;
  // 4 without a jwt, even while logged in.
  virtual uint32_t renewJwt() = 0;
  // A null handle runs the call as renewJwt.
  virtual uint32_t renewJwtAsync(OvAsyncHandle *handle) = 0;
  // A null handle runs the call as getTwoStepCode.
  virtual uint32_t getTwoStepCodeAsync(OvAsyncHandle *handle) = 0;
  // The service's message about the code it sent; 0xffff without the ids of
  // a "2STEP" answer.
  virtual uint32_t getTwoStepCode(std::string &out) = 0;
  virtual uint32_t getTwoStepCodeString(IOvmira2String **out) = 0;
  // The web site's page `return_url`, logged in. The host override (or the
  // return URL's host) is used only when it is the web site or a service
  // host.
  virtual uint32_t getLoggedUrl(const char *return_url, std::string &out, const char *host_override) = 0;
  virtual uint32_t getLoggedUrlString(const char *return_url, IOvmira2String **out, const char *host_override) = 0;
  virtual uint32_t getLoggedUrlAsync(const char *return_url, OvAsyncHandle *handle, const char *host_override) = 0;
  // The login portal's single-sign-on URL; the host override is not used.
  virtual uint32_t getSsoLoggedUrl(const char *return_url, std::string &out, const char *host_override,
    const char *service) = 0;
  virtual uint32_t getSsoLoggedUrlString(const char *return_url, IOvmira2String **out, const char *host_override,
    const char *service) = 0;
  virtual uint32_t getSsoLoggedUrlAsync(const char *return_url, OvAsyncHandle *handle, const char *host_override,
    const char *service) = 0;
  // The partner's page signed for the logged-in account; 2 while the
  // partner's signing key is not set.
  virtual uint32_t getKongZhongLoggedUrl(const char *page_url, std::string &out) = 0;
  virtual uint32_t getKongZhongLoggedUrlString(const char *page_url, IOvmira2String **out) = 0;
  virtual uint32_t getKongZhongLoggedUrlAsync(const char *page_url, OvAsyncHandle *handle) = 0;
  virtual uint32_t ssoGetShortToken(std::string &out) = 0;
  virtual uint32_t ssoGetShortTokenString(IOvmira2String **out) = 0;
  virtual uint32_t ssoGetShortTokenAsync(OvAsyncHandle *handle) = 0;
  virtual uint32_t getStoken(std::string &out) = 0;
  virtual uint32_t getStokenString(IOvmira2String **out) = 0;
  virtual uint32_t getStokenAsync(OvAsyncHandle *handle) = 0;
  virtual uint32_t getOpenIdJwt(std::string &out) = 0;
  virtual uint32_t getOpenIdJwtString(IOvmira2String **out) = 0;
  virtual uint32_t getOpenIdJwtAsync(OvAsyncHandle *handle) = 0;

  virtual bool hasTwoStepIds() = 0;
  virtual bool hasJnPass() = 0;
  virtual bool hasVTR() = 0;
  virtual bool hasTwoStepEmail() = 0;
  virtual int32_t getEshopError() = 0;
  virtual void getEshopMsg(std::string &out) = 0;
  virtual IOvmira2String *getEshopMsgString() = 0;
  virtual void getDistr(std::string &out) = 0;
  virtual bool hasPsnPlus() = 0;
  virtual bool hasGamePass() = 0;
  virtual int32_t getFcm() = 0;
  virtual void getLoginMsg(std::string &out) = 0;
  // The login name only while an answer's "fcm" was 0 or more.
  virtual void getLoginIfFcm(std::string &out) = 0;

protected:
  ~IOvmira2Session() = default;
};
