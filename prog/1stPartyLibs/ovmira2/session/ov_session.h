// OvSession: the account session, the one object through which a program
// talks to the four online services (account service, login portal, API
// service, package server).
//
// It owns the service URL table (59 ids, each of one host kind), the
// settings the program passes through the three setter slots, the login
// state the actions store, and one running-action slot per URL id, so that
// every kind of action runs at most once at a time. Each operation is an
// action (ov_sessionAction.h) that an entry method makes, stores in its slot
// and starts; the answer handlers run on the request threads and store login
// data through the setters below, which take the session lock.
//
// Hosts and fallback addresses are settings of the program's configuration:
// the session starts with placeholder hosts under ".invalid", which never
// resolve, and no fallback addresses, so nothing is sent to a real service
// before the program configures one. Settings are never logged when they are
// keys; URLs and hosts are.
//
// Locks: `lock` guards every member below it; no wait for an action happens
// under it.
#pragma once

#include "ov_answerStatus.h"
#include "ov_path.h"
#include "ov_sessionIface.h"
#include "ov_text.h"
#include "ov_threads.h"

#include <stdint.h>
#include <string>

constexpr int OV_URL_COUNT = 59;

enum class OvChannel;
struct OvChannelRequest;

enum class OvHostKind
{
  None,
  Account,
  Portal,
  Api,
  Ovpmaster,
};

struct OvUrlRow
{
  int id;
  OvHostKind kind;
  const char *path; // null: the host's root
};
extern const OvUrlRow ov_url_table[];
extern const int ov_url_table_size;

// Placeholders of the four hosts until the configuration names them.
const char *ov_builtin_host(OvHostKind kind);

// Which fallback data an action gets at creation.
enum class OvFallbackGroup
{
  None,
  AccountHostsAndAddress,
  AccountHosts,
  AccountAddress,
  PackageServer,
  ItemAddress,
};

// One kind of action: its slot (URL id), the id its callback receives, its
// fallback data and whether it needs a logged-in user.
struct OvActionKind
{
  int urlId;
  uint32_t actionId;
  OvFallbackGroup group;
  bool needsLogin;
};

// Integer parameter that lets service URLs use plain http (tests and local
// services); refused otherwise.
constexpr uint32_t OV_PARAM_ALLOW_HTTP_URLS = 60;
// Text parameter: the web site's base URL, where logged-in pages open.
constexpr uint32_t OV_PARAM_WEB_SITE = 61;
// Text parameter: the purchase-check URL of the purchase counts.
constexpr uint32_t OV_PARAM_PURCHASE_CHECK_URL = 62;
constexpr const char *OV_BUILTIN_PURCHASE_CHECK_URL = "https://purchase.ovservice.invalid/check_purchase.php";
// Text parameter: the partner's signing key of its logged-in pages; never
// logged.
constexpr uint32_t OV_PARAM_PARTNER_SIGN_KEY = 63;
// The web site until the configuration names one.
constexpr const char *OV_BUILTIN_WEB_SITE = "https://www.ovservice.invalid";

class OvSession final : public IOvmira2Session, public IOvmira2UserProc, public IOvmira2ItemProc
{
public:
  class AsyncAction;
  class AsyncHttpAction;
  class FallbackAction;
  class CommonLoginAction;
  class LoginAction;
  class TwoStepLoginAction;
  class TokenLoginAction;
  class WebLoginAction;
  class ChannelLoginAction;
  class TencentLoginAction;
  class RenewTokenAction;
  class BasicUserinfoAction;
  class TextAction;
  class GetStokenAction;
  class SsoGetShortTokenAction;
  class GetOpenIdJwtAction;
  class GetTwoStepCodeAction;
  class WebLoginSessionIdAction;
  class LoggedUrlAction;
  class SsoLoggedUrlAction;
  class RenewJwtAction;
  class SteamLinkTokenAction;
  class XboxLinkAction;
  class KongZhongLoggedUrlAction;
  class CommonVersionAction;
  class CheckVersionAction;
  class GetVersionAction;
  class OvpmasterAction;
  class GetOvpAction;
  class CheckNewerOvpAction;
  class GetOvpVersionAction;
  class PurchCountAction;
  class MultiPurchCountAction;
  class PurchaseAction;
  class ItemInfoAction;
  class MultiItemInfoAction;
  class OpenItemPageAction;
  class TagUserAction;
  class TencentBuyGoldAction;
  class TencentPaymentConfAction;
  class StorePurchaseAction;
  class ApplePurchaseAction;

  // A session with no game, application id 0 and no distribution tag.
  static IOvmira2Session *create(const char *app_name);
  // Null or empty texts leave their members empty.
  OvSession(const char *app_name, const char *game_id, uint32_t gapp_id, const char *distr_tag);

  // IOvmira2Session
  void release() override;
  IOvmira2UserProc *getUserProc() override { return this; }
  IOvmira2ItemProc *getItemProc() override { return this; }
  IOvmira2Answer *getAnswer(void *action) override;
  uint32_t getState() override;
  uint32_t setIntParam(uint32_t id, int32_t value) override;
  uint32_t setParam(uint32_t id, const char *text) override;
  uint32_t setFallbackHosts(uint32_t id, const char *const *texts, uint32_t count) override;

  uint32_t login(const char *login_name, const char *password, bool client, const char *game_id) override;
  uint32_t loginAsync(const char *login_name, const char *password, bool client, OvAsyncHandle *handle,
    const char *game_id) override;
  uint32_t twoStepLogin(const char *login_name, const char *password, const char *code, bool client) override;
  uint32_t twoStepLoginAsync(const char *login_name, const char *password, const char *code, bool client,
    OvAsyncHandle *handle) override;
  uint32_t loginPsn(const char *code, const char *game, int32_t issuer, const char *language,
    const char *title) override;
  uint32_t loginPsnAsync(const char *code, const char *game, int32_t issuer, const char *language,
    OvAsyncHandle *handle, const char *title) override;
  // The ticket's bytes are read during the call only.
  uint32_t loginSteam(bool use_token, const uint8_t *ticket, uint32_t length, int32_t app_id,
    const char *nick, const char *language, bool known) override;
  uint32_t loginSteamAsync(bool use_token, const uint8_t *ticket, uint32_t length, int32_t app_id,
    const char *nick, const char *language, bool known, OvAsyncHandle *handle) override;
  // The first word is not read.
  uint32_t loginDmm(uintptr_t unused, const char *dmm_id, const char *dmm_token, const char *app_id,
    const char *game) override;
  uint32_t loginDmmAsync(uintptr_t unused, const char *dmm_id, const char *dmm_token, const char *app_id,
    const char *game, OvAsyncHandle *handle) override;
  uint32_t loginXbox(const char *authorization, const char *signature) override;
  uint32_t loginXboxAsync(const char *authorization, const char *signature, OvAsyncHandle *handle) override;
  void getXboxLoginUrl(std::string &out) override;
  IOvmira2String *getXboxLoginUrlString() override;
  // The id token may be empty but not null.
  uint32_t loginNSwitch(const char *id_token, const char *nick, const char *game) override;
  uint32_t loginNSwitchAsync(const char *id_token, const char *nick, const char *game,
    OvAsyncHandle *handle) override;
  uint32_t loginEpic(const char *epic_token, const char *game) override;
  uint32_t loginEpicAsync(const char *epic_token, const char *game, OvAsyncHandle *handle) override;
  uint32_t loginApple(const char *id_token) override;
  uint32_t loginAppleAsync(const char *id_token, OvAsyncHandle *handle) override;
  uint32_t loginGooglePlay(const char *code, const char *firebase_id) override;
  uint32_t loginGooglePlayAsync(const char *code, OvAsyncHandle *handle, const char *firebase_id) override;
  uint32_t loginFacebook(const char *fb_token, bool limited) override;
  uint32_t loginFacebookAsync(const char *fb_token, bool limited, OvAsyncHandle *handle) override;
  // 2 while the Firebase signing key is not set; a null handle runs the
  // asynchronous form as the synchronous one.
  uint32_t loginFirebase(const char *firebase_id, bool known) override;
  uint32_t loginFirebaseAsync(const char *firebase_id, OvAsyncHandle *handle, bool known) override;
  // 2 while the guest signing key is not set or the id is shorter than 10.
  uint32_t loginGuest(const char *guest_id, const char *nick, bool known) override;
  uint32_t loginGuestAsync(const char *guest_id, OvAsyncHandle *handle, const char *nick, bool known) override;
  uint32_t loginSamsung(const char *samsung_token) override;
  uint32_t loginSamsungAsync(const char *samsung_token, OvAsyncHandle *handle) override;
  uint32_t loginExternal(const char *bearer) override;
  uint32_t loginExternalAsync(const char *bearer, OvAsyncHandle *handle) override;
  uint32_t loginHuawei(const char *hw_token) override;
  uint32_t loginHuaweiAsync(const char *hw_token, OvAsyncHandle *handle) override;
  // Also leaves the game's status file for its cloud client.
  uint32_t loginNvidia(const char *nvidia_token) override;
  uint32_t loginNvidiaAsync(const char *nvidia_token, OvAsyncHandle *handle) override;
  uint32_t loginVk(const char *vk_token, const char *client_id) override;
  uint32_t loginVkAsync(const char *vk_token, const char *client_id, OvAsyncHandle *handle) override;
  uint32_t loginStoken(const char *stoken) override;
  uint32_t loginStokenAsync(const char *stoken, OvAsyncHandle *handle) override;
  uint32_t loginSsoStoken(const char *stoken) override;
  uint32_t loginSsoStokenAsync(const char *stoken, OvAsyncHandle *handle) override;
  uint32_t loginKongZhong(const char *kz_token) override;
  uint32_t loginKongZhongAsync(const char *kz_token, OvAsyncHandle *handle) override;
  uint32_t loginTencent() override;
  uint32_t loginTencentAsync(OvAsyncHandle *handle) override;
  int32_t getTencentValue() override { return 0; }
  void getTencentAppData(std::string &out) override { copyOut(tencentAppData, out); }
  IOvmira2String *getTencentAppDataString() override { return stringOf(tencentAppData); }
  uint32_t loginWegame(uint64_t wegame_id, const char *ticket, const char *nick) override;
  uint32_t loginWegameAsync(uint64_t wegame_id, const char *ticket, OvAsyncHandle *handle,
    const char *nick) override;
  uint32_t loginToken(const char *token_text) override;
  uint32_t loginTokenAsync(const char *token_text, OvAsyncHandle *handle) override;
  uint32_t getWebLoginSessionId(std::string &out) override;
  uint32_t getWebLoginSessionIdString(IOvmira2String **out) override;
  uint32_t getWebLoginSessionIdAsync(OvAsyncHandle *handle) override;
  uint32_t webLogin(const char *gsid) override;
  uint32_t webLoginAsync(const char *gsid, OvAsyncHandle *handle) override;

  uint32_t getSteamLinkToken(const uint8_t *ticket, uint32_t length, int32_t app_id, std::string &out) override;
  uint32_t getSteamLinkTokenString(const uint8_t *ticket, uint32_t length, int32_t app_id,
    IOvmira2String **out) override;
  uint32_t getSteamLinkTokenAsync(const uint8_t *ticket, uint32_t length, int32_t app_id,
    OvAsyncHandle *handle) override;
  uint32_t xboxLink(const char *login, const char *authorization, const char *signature) override;
  uint32_t xboxLinkAsync(const char *login, const char *authorization, const char *signature,
    OvAsyncHandle *handle) override;
  void getXboxLinkUrl(std::string &out) override;
  IOvmira2String *getXboxLinkUrlString() override;
  void getToken(std::string &out) override { copyOut(token, out); }
  IOvmira2String *getTokenString() override { return stringOf(token); }
  void getJwt(std::string &out) override { copyOut(jwt, out); }
  IOvmira2String *getJwtString() override { return stringOf(jwt); }
  void getCountry(std::string &out) override { copyOut(country, out); }
  IOvmira2String *getCountryString() override { return stringOf(country); }
  int64_t getTokenExpiry() override;
  int64_t getTokenExp() override;
  uint32_t renewToken() override;
  uint32_t renewTokenAsync(OvAsyncHandle *handle) override;
  uint32_t renewJwt() override;
  uint32_t renewJwtAsync(OvAsyncHandle *handle) override;
  uint32_t getTwoStepCodeAsync(OvAsyncHandle *handle) override;
  uint32_t getTwoStepCode(std::string &out) override;
  uint32_t getTwoStepCodeString(IOvmira2String **out) override;
  uint32_t getLoggedUrl(const char *return_url, std::string &out, const char *host_override) override;
  uint32_t getLoggedUrlString(const char *return_url, IOvmira2String **out, const char *host_override) override;
  uint32_t getLoggedUrlAsync(const char *return_url, OvAsyncHandle *handle, const char *host_override) override;
  uint32_t getSsoLoggedUrl(const char *return_url, std::string &out, const char *host_override,
    const char *service_name) override;
  uint32_t getSsoLoggedUrlString(const char *return_url, IOvmira2String **out, const char *host_override,
    const char *service_name) override;
  uint32_t getSsoLoggedUrlAsync(const char *return_url, OvAsyncHandle *handle, const char *host_override,
    const char *service_name) override;
  uint32_t getKongZhongLoggedUrl(const char *page_url, std::string &out) override;
  uint32_t getKongZhongLoggedUrlString(const char *page_url, IOvmira2String **out) override;
  uint32_t getKongZhongLoggedUrlAsync(const char *page_url, OvAsyncHandle *handle) override;
  uint32_t ssoGetShortToken(std::string &out) override;
  uint32_t ssoGetShortTokenString(IOvmira2String **out) override;
  uint32_t ssoGetShortTokenAsync(OvAsyncHandle *handle) override;
  uint32_t getStoken(std::string &out) override;
  uint32_t getStokenString(IOvmira2String **out) override;
  uint32_t getStokenAsync(OvAsyncHandle *handle) override;
  uint32_t getOpenIdJwt(std::string &out) override;
  uint32_t getOpenIdJwtString(IOvmira2String **out) override;
  uint32_t getOpenIdJwtAsync(OvAsyncHandle *handle) override;

  bool hasTwoStepIds() override;
  bool hasJnPass() override { return valueOf(jnPass); }
  bool hasVTR() override { return valueOf(vtr); }
  bool hasTwoStepEmail() override { return valueOf(twoStepEmail); }
  int32_t getEshopError() override;
  void getEshopMsg(std::string &out) override { copyOut(eshopMsg, out); }
  IOvmira2String *getEshopMsgString() override { return stringOf(eshopMsg); }
  void getDistr(std::string &out) override { copyOut(distr, out); }
  bool hasPsnPlus() override { return valueOf(psnPlus); }
  bool hasGamePass() override { return valueOf(gamePass); }
  int32_t getFcm() override;
  void getLoginMsg(std::string &out) override { copyOut(loginMsg, out); }
  void getLoginIfFcm(std::string &out) override;

  // IOvmira2UserProc
  uint32_t getBasicUserInfo(IOvmira2UserInfo **out) override;
  uint32_t getBasicUserInfoAsync(OvAsyncHandle *handle) override;
  uint32_t getBasicUserInfo2(IOvmira2UserInfo **out) override;
  uint32_t getBasicUserInfo2Async(OvAsyncHandle *handle) override;
  uint32_t tagUser(const char *tag) override;
  uint32_t tagUserAsync(const char *tag, OvAsyncHandle *handle) override;
  uint32_t tagUserList(const char *const *tags, uint32_t count) override;
  uint32_t tagUserListAsync(const char *const *tags, uint32_t count, OvAsyncHandle *handle) override;

  // IOvmira2ItemProc
  uint32_t getPurchCount(const char *item_id, int32_t *count) override;
  uint32_t getPurchCountAsync(const char *item_id, OvAsyncHandle *handle) override;
  uint32_t getMultiPurchCount(const char *const *item_ids, uint32_t count, IOvmira2ItemPurchases **out) override;
  uint32_t getMultiPurchCountAsync(const char *const *item_ids, uint32_t count, OvAsyncHandle *handle) override;
  uint32_t purchase(const char *item_id, int32_t pay_code) override;
  uint32_t purchaseAsync(const char *item_id, int32_t pay_code, OvAsyncHandle *handle) override;
  uint32_t getItemInfo(const char *item_id, IOvmira2ItemInfo **out) override;
  uint32_t getItemInfoAsync(const char *item_id, OvAsyncHandle *handle) override;
  uint32_t openItemPage(const char *item_id) override;
  uint32_t openItemPageAsync(const char *item_id, OvAsyncHandle *handle) override;
  uint32_t getMultiItemInfo(const char *const *item_ids, uint32_t count, IOvmira2ItemsInfo **out) override;
  uint32_t getMultiItemInfoAsync(const char *const *item_ids, uint32_t count, OvAsyncHandle *handle) override;
  uint32_t checkVersionAsync(const char *folder, const char *project, OvAsyncHandle *handle) override;
  uint32_t checkVersion(const char *folder, const char *project, bool *newer) override;
  uint32_t checkVersionTagAsync(const char *folder, const char *project, const char *tag,
    OvAsyncHandle *handle) override;
  uint32_t checkVersionTag(const char *folder, const char *project, const char *tag, bool *newer) override;
  uint32_t getOvpVersionAsync(const char *folder, const char *project, OvAsyncHandle *handle) override;
  uint32_t getOvpVersion(const char *folder, const char *project, IOvmira2Binary **out) override;
  uint32_t getOvpAsync(const char *project, OvAsyncHandle *handle) override;
  uint32_t getOvp(const char *project, IOvmira2Binary **out) override;
  uint32_t getOvpTagAsync(const char *project, const char *tag, OvAsyncHandle *handle) override;
  uint32_t getOvpTag(const char *project, const char *tag, IOvmira2Binary **out) override;
  uint32_t checkNewerOvpAsync(const char *folder, const char *project, const char *tag,
    OvAsyncHandle *handle) override;
  uint32_t checkNewerOvp(const char *folder, const char *project, const char *tag, IOvmira2Binary **out) override;
  uint32_t getVersionAsync(const char *project, const char *tag, OvAsyncHandle *handle) override;
  uint32_t getVersion(const char *project, const char *tag, std::string &out) override;
  uint32_t getVersionString(const char *project, const char *tag, IOvmira2String **out) override;
  uint32_t tencentBuyGoldAsync(uint32_t gold, OvAsyncHandle *handle) override;
  uint32_t tencentBuyGold(uint32_t gold) override;
  uint32_t tencentPaymentConfAsync(OvAsyncHandle *handle) override;
  uint32_t tencentPaymentConf(float *value) override;
  uint32_t googlePurchaseAsync(const char *purchase, bool acknowledge, OvAsyncHandle *handle) override;
  uint32_t googlePurchase(const char *purchase, bool acknowledge, IOvmira2GooglePurchaseInfo **out) override;
  uint32_t huaweiPurchaseAsync(const char *purchase, bool acknowledge, OvAsyncHandle *handle) override;
  uint32_t huaweiPurchase(const char *purchase, bool acknowledge, IOvmira2GooglePurchaseInfo **out) override;
  uint32_t applePurchaseAsync(const char *receipt, OvAsyncHandle *handle) override;
  uint32_t applePurchase(const char *receipt, std::string &out) override;
  uint32_t applePurchaseInfo(const char *receipt, IOvmira2GooglePurchaseInfo **out) override;

  // Entry methods: null handle = synchronous (the action's status, its
  // result into `result` when that is not null); with a handle 0 once
  // started. 1 busy, 4 login needed, 0xffff when the request did not start.
  uint32_t callLogin(OvAsyncHandle *handle, const std::string &login_name, const std::string &password, bool client,
    const std::string &game_id, void **result);
  uint32_t callTwoStepLogin(OvAsyncHandle *handle, const std::string &login_name, const std::string &password,
    const std::string &code, bool client, void **result);
  uint32_t callTokenLogin(OvAsyncHandle *handle, const std::string &token_text, void **result);
  uint32_t channelLogin(OvChannel which, OvAsyncHandle *handle, const OvChannelRequest &request);
  uint32_t callTencentLogin(OvAsyncHandle *handle, void **result);
  uint32_t callWebLogin(OvAsyncHandle *handle, const std::string &gsid, void **result);
  uint32_t callRenewToken(OvAsyncHandle *handle, const std::string &token_text, void **result);
  uint32_t callGetStoken(OvAsyncHandle *handle, const std::string &token_text, const std::string &jwt_text,
    void **result);
  uint32_t callSsoGetShortToken(OvAsyncHandle *handle, const std::string &token_text, void **result);
  uint32_t callGetOpenIdJwt(OvAsyncHandle *handle, const std::string &jwt_text, void **result);
  uint32_t callGetTwoStepCode(OvAsyncHandle *handle, void **result);
  uint32_t callWebLoginSessionId(OvAsyncHandle *handle, void **result);
  uint32_t callLoggedUrl(OvAsyncHandle *handle, const std::string &token_text, const std::string &return_url,
    const std::string &host_override, void **result);
  uint32_t callSsoLoggedUrl(OvAsyncHandle *handle, const std::string &token_text, const std::string &return_url,
    const std::string &service_name, void **result);
  uint32_t callRenewJwt(OvAsyncHandle *handle, const std::string &jwt_text, void **result);
  uint32_t callCheckVersion(OvAsyncHandle *handle, const OvPath &ovp_path, const std::string &project,
    const std::string &tag, void **result);
  uint32_t callGetVersion(OvAsyncHandle *handle, const std::string &project, const std::string &tag,
    int32_t connect_timeout, int32_t total_timeout, void **result);
  uint32_t callGetOvp(OvAsyncHandle *handle, const std::string &project, const std::string &tag, void **result);
  uint32_t callCheckNewerOvp(OvAsyncHandle *handle, const OvPath &ovp_path, const std::string &project,
    const std::string &tag, void **result);
  uint32_t callGetOvpVersion(OvAsyncHandle *handle, const OvPath &ovp_path, void **result);
  uint32_t callPurchCount(OvAsyncHandle *handle, const std::string &token_text, const std::string &item_id,
    void **result);
  uint32_t callMultiPurchCount(OvAsyncHandle *handle, const std::string &token_text, const OvStringSet &item_ids,
    void **result);
  uint32_t callPurchase(OvAsyncHandle *handle, const std::string &token_text, const std::string &item_id,
    int32_t pay_code, void **result);
  uint32_t callItemInfo(OvAsyncHandle *handle, const std::string &item_id, const std::string &token_text,
    void **result);
  uint32_t callMultiItemInfo(OvAsyncHandle *handle, const OvStringSet &item_ids, const std::string &token_text,
    void **result);
  uint32_t callOpenItemPage(OvAsyncHandle *handle, const std::string &item_id, const std::string &token_text,
    void **result);
  uint32_t callTagUser(OvAsyncHandle *handle, const std::string &token_text, const OvStringSet &tag_set,
    void **result);
  uint32_t callTencentBuyGold(OvAsyncHandle *handle, const std::string &token_text, uint32_t gold, void **result);
  uint32_t callTencentPaymentConf(OvAsyncHandle *handle, void **result);
  uint32_t callGooglePurchase(OvAsyncHandle *handle, const std::string &token_text, const std::string &purchase,
    bool acknowledge, void **result);
  uint32_t callHuaweiPurchase(OvAsyncHandle *handle, const std::string &token_text, const std::string &purchase,
    bool acknowledge, void **result);
  uint32_t callApplePurchase(OvAsyncHandle *handle, const std::string &token_text, const std::string &receipt,
    void **result);
  uint32_t callSteamLinkToken(OvAsyncHandle *handle, const std::string &token_text, const OvBytes &ticket,
    int32_t app_id, void **result);
  uint32_t callXboxLink(OvAsyncHandle *handle, const std::string &login_name, const std::string &authorization,
    const std::string &signature, void **result);
  uint32_t callKongZhongLoggedUrl(OvAsyncHandle *handle, const std::string &page_url, void **result);
  uint32_t callBasicUserinfo(OvAsyncHandle *handle, void **result);
  uint32_t callBasicUserinfo2(OvAsyncHandle *handle, void **result);

  // Deletes every done action of an asynchronous call that nobody waits for.
  void reapActions();
  // Cancels the running action of `url_id` and waits for it to be done; it
  // stays in its slot for the next reap.
  void stopAction(int url_id);

  // Login data stores, each under the session lock (answer threads).
  void setLoginData(const std::string &login_name, const std::string &nick_text, const std::string &user_id,
    const std::string &token_text, const std::string &jwt_text, const std::string &tags_text,
    const std::string &lang_text, const std::string &country_text, int64_t token_lifetime,
    const std::string &nick_orig, const std::string &nick_sfx, const OvMetaMap &meta_map);
  void setToken(const std::string &token_text, int64_t token_lifetime);
  void setJwt(const std::string &text);
  void setTags(const std::string &text);
  void setEshopError(int32_t code, const std::string &text);
  void setPsnPlus(int32_t value);
  void setGamePass(int32_t value);
  void setFcm(int32_t value);
  void setLoginMsg(const std::string &text);
  void setTwoStepData(const std::string &request_id, const std::string &user_id, bool jn_pass, bool email,
    bool has_vtr);
  void dropToken();
  void setWegameValue(uint64_t value);
  void setTencentAppData(const std::string &text);

  // Readers for the actions, under the session lock.
  std::string url(int id);
  std::string gameOr(const std::string &given);
  uint32_t appId();
  std::string distrTag();
  bool metaWanted();
  std::string currentToken();
  std::string currentJwt();
  // The web site's base URL ("https://" and its host).
  std::string webSite();
  // True for the web site's host and the current host of each service kind.
  bool isServiceHost(const std::string &host);
  void twoStepIds(std::string &request_id, std::string &user_id);
  // The group's fallback hosts and (when `with_address`) address.
  void fallbackData(OvFallbackGroup group, bool with_address, OvStringList &hosts, std::string &address);
  int32_t webLoginLimit();
  std::string partnerChannelCode();
  bool packageAddressAllowed();
  std::string purchaseCheckUrl();
  void setTallies(float value);
  float talliesValue();
  // Where the payment configuration's result points.
  void *talliesAddress() { return &tallies; }

private:
  ~OvSession();

  // The entry protocol shared by every kind: reap, busy and login checks,
  // the action into its slot, the build, then the wait or the handle.
  template <class Make, class Build>
  uint32_t enter(const OvActionKind &kind, OvAsyncHandle *handle, void **result, Make make, Build build);
  void emptySlot(int url_id, AsyncAction *action);
  // The group's use flag of its fallback address; under the lock.
  bool fallbackAllowed(OvFallbackGroup group) const;
  // The slots' checked forms.
  uint32_t loginPsnWith(OvAsyncHandle *handle, const char *code, const char *game_id, int32_t issuer,
    const char *language, const char *title);
  uint32_t loginSteamWith(OvAsyncHandle *handle, bool use_token, const uint8_t *ticket, uint32_t length,
    int32_t app_id, const char *nick_text, const char *language, bool known);
  uint32_t loginDmmWith(OvAsyncHandle *handle, const char *dmm_id, const char *dmm_token, const char *app_id,
    const char *game_id);
  uint32_t loginXboxWith(OvAsyncHandle *handle, const char *authorization, const char *signature);
  uint32_t loginNSwitchWith(OvAsyncHandle *handle, const char *id_token, const char *nick_text, const char *game_id);
  uint32_t loginEpicWith(OvAsyncHandle *handle, const char *epic_token, const char *game_id);
  uint32_t loginOneField(OvChannel which, const char *field, const char *value, OvAsyncHandle *handle,
    bool async_form);
  uint32_t loginGooglePlayWith(OvAsyncHandle *handle, const char *code, const char *firebase_id);
  uint32_t loginFacebookWith(OvAsyncHandle *handle, const char *fb_token, bool limited);
  uint32_t loginFirebaseWith(OvAsyncHandle *handle, const char *firebase_id, bool known);
  uint32_t loginGuestWith(OvAsyncHandle *handle, const char *guest_id, const char *nick_text, bool known);
  uint32_t loginExternalWith(OvAsyncHandle *handle, const char *bearer, bool async_form);
  uint32_t loginVkWith(OvAsyncHandle *handle, const char *vk_token, const char *client_id);
  uint32_t loginSsoStokenWith(OvAsyncHandle *handle, const char *stoken, bool async_form);
  uint32_t loginWegameWith(OvAsyncHandle *handle, uint64_t wegame_id, const char *ticket, const char *nick_text);
  uint32_t checkVersionWith(OvAsyncHandle *handle, const char *folder, const char *project, const char *tag,
    bool *newer);
  uint32_t ovpVersionWith(OvAsyncHandle *handle, const char *folder, const char *project, IOvmira2Binary **out);
  uint32_t versionWith(OvAsyncHandle *handle, const char *project, const char *tag, void **result);
  uint32_t callStorePurchase(const OvActionKind &kind, OvAsyncHandle *handle, const std::string &token_text,
    const std::string &purchase, bool acknowledge, void **result);
  uint32_t callUserInfo(const OvActionKind &kind, OvAsyncHandle *handle, void **result);
  uint32_t userInfo(bool second, OvAsyncHandle *handle, IOvmira2UserInfo **out);
  // A copy of the login data as the user-info result.
  OvBasicUserInfo *userInfoNow();

  void copyOut(const std::string &member, std::string &out);
  IOvmira2String *stringOf(const std::string &member);
  // A member read or written under the lock, for the accessors that do
  // nothing else.
  template <class T>
  T valueOf(const T &member)
  {
    OvCritSecGuard guard(lock);
    return member;
  }
  template <class T, class V>
  void store(T &member, const V &value)
  {
    OvCritSecGuard guard(lock);
    member = value;
  }
  bool addFallbackHosts(OvStringList &list, const char *name, const char *const *texts, uint32_t count);
  void replaceHosts(const uint32_t mask[2], const std::string &host);
  // Tells the HTTP client the hosts of the session's URLs and fallbacks, the
  // only ones that get the machine identifier. With the session lock held,
  // or before the session is shared.
  void identifyToOwnHosts();
  // 2 when the URL may not be used (not https while plain http is refused).
  bool urlAllowed(const std::string &text) const;
  uint32_t setUrl(int url_id, const char *text, const char *line);

  OvCritSec lock;
  AsyncAction *actions[OV_URL_COUNT] = {};
  std::string appName, distr, game;
  uint32_t gappId = 0;
  std::string loginName, nick, nickOrig, nickSfx, userId, token, tags, jwt, lang, country;
  int64_t tokenExpiry = 0, tokenExp = 0;
  std::string firebaseKey, guestKey;
  OvMetaMap meta;
  std::string urls[OV_URL_COUNT];
  uint32_t authUrls[2] = {}, portalUrls[2] = {}, apiUrls[2] = {}, ovpmasterUrls[2] = {};
  std::string tencentAppData;
  std::string fallbackIp, ovpmasterFallbackIp, netFallbackIp;
  OvStringList ovpmasterFallbackHosts, authFallbackHosts;
  std::string twoStepUserId, twoStepRequestId;
  bool jnPass = false, twoStepEmail = false, vtr = false;
  uint32_t state = 0;
  int32_t psnConnectTimeout = 0, psnTotalTimeout = 0, versionConnectTimeout = 0, versionTotalTimeout = 0;
  int32_t webLoginWaitLimit = 120;
  bool useFallbackIp = true, useOvpmasterFallbackIp = true, useNetFallbackIp = true;
  bool sendMeta = false;
  int32_t eshopError = 0;
  std::string eshopMsg;
  bool psnPlus = false, gamePass = false;
  int32_t fcm = -1;
  std::string loginMsg, channelCode;
  uint64_t wegameValue = 0;
  bool allowHttpUrls = false;
  std::string webSiteUrl = OV_BUILTIN_WEB_SITE;
  std::string purchaseCheck = OV_BUILTIN_PURCHASE_CHECK_URL;
  float tallies = 0;
  std::string partnerSignKey;
};
