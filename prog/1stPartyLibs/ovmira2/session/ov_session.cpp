/*
 * Builds the service URL table and keeps the settings, login state and action slots that the
 * session's entry methods and answer handlers share. The constructor fills one URL per id from
 * built-in rows and remembers in bit masks which ids belong to which host kind, so that a later
 * host parameter can move a whole group at once. Setters run under the session lock, and those
 * that change a URL or a host list then pass the new list to the HTTP client. Actions read copies
 * of these values and write their results back through the small stores. Shutdown goes through
 * release(), which cancels running actions, waits for them and only then deletes the session.
 */
#include "ov_session.h"

#include "ov_file.h"
#include "ov_http.h"
#include "ov_log.h"
#include "ov_ovpmaster.h"
#include "ov_path.h"
#include "ov_sessionAction.h"
#include "ov_url.h"

#include <stdint.h>
#include <time.h>

// The ids are sparse, so rows are found by searching for `id`, not by position. An id also indexes
// `urls` and `actions`, so a new row needs an id below OV_URL_COUNT.
const OvUrlRow ov_url_table[] = {
  {0, OvHostKind::Account, "/login.php"},
  {4, OvHostKind::Ovpmaster, "/ovitem/get_ovp.php"},
  {6, OvHostKind::Api, "/item_purchase.php"},
  {8, OvHostKind::Api, "/item_info.php"},
  {13, OvHostKind::Account, "/login_token.php"},
  {16, OvHostKind::Account, "/login_psn.php"},
  {17, OvHostKind::Api, "/user_stoken.php"},
  {18, OvHostKind::Api, "/login_stoken.php"},
  {20, OvHostKind::Account, "/tag.php"},
  {22, OvHostKind::Ovpmaster, "/ovitem/get_version.php"},
  {23, OvHostKind::Account, "/login_steam.php"},
  {26, OvHostKind::Account, "/steam_link.php"},
  {27, OvHostKind::Account, "/login_dmm.php"},
  {28, OvHostKind::Ovpmaster, "/ovitem/get_version_ovp.php"},
  {29, OvHostKind::Account, "/api/auth/requestTwoStep"},
  {30, OvHostKind::Portal, "/sso/LoginByStoken"},
  {31, OvHostKind::Account, "/login_live.php"},
  {32, OvHostKind::Account, "/live_link.php"},
  {33, OvHostKind::Portal, "/en/sso/getShortToken"},
  {34, OvHostKind::Portal, "/sso/loginByShortToken"},
  {35, OvHostKind::Account, "/login_nintendo.php"},
  {37, OvHostKind::Account, "/login_epic.php"},
  {38, OvHostKind::Portal, "/proxy/api/gameSession/getGsid"},
  {39, OvHostKind::Portal, "/proxy/api/gameSession/getGsidResult"},
  {40, OvHostKind::Portal, nullptr},
  {42, OvHostKind::Portal, "/api/permissions/refreshJwt"},
  {43, OvHostKind::Account, "/login_apple.php"},
  {45, OvHostKind::Account, "/login_googleplay.php"},
  {47, OvHostKind::Account, "/login_firebase.php"},
  {48, OvHostKind::Account, "/login_guest.php"},
  {49, OvHostKind::Api, "/google_purchase.php"},
  {50, OvHostKind::Account, "/login_facebook.php"},
  {51, OvHostKind::Api, "/apple_purchase.php"},
  {52, OvHostKind::Account, "/login_samsung.php"},
  {53, OvHostKind::Portal, "/proxy/oauth/exchange"},
  {54, OvHostKind::Account, "/login_external.php"},
  {55, OvHostKind::Account, "/login_huawei.php"},
  {56, OvHostKind::Api, "/huawei_purchase.php"},
  {57, OvHostKind::Account, "/login_nvidia.php"},
  {58, OvHostKind::Account, "/login_vk.php"},
};
// The header declares the array without a bound, so other sources cannot take its sizeof and need
// this count.
const int ov_url_table_size = int(sizeof(ov_url_table) / sizeof(ov_url_table[0]));

// The constructor sorts URLs into host groups by comparing with these texts, so the four hosts
// must stay different from each other. Otherwise one id would land in two groups and follow both
// host parameters.
const char *ov_builtin_host(OvHostKind kind)
{
  switch (kind)
  {
    case OvHostKind::Account: return "account.ovservice.invalid";
    case OvHostKind::Portal: return "portal.ovservice.invalid";
    case OvHostKind::Api: return "api.ovservice.invalid";
    case OvHostKind::Ovpmaster: return "ovpmaster.ovservice.invalid";
    case OvHostKind::None: break;
  }
  return "";
}

namespace
{
// Gives an empty string for an id without a row, such as 1 or 24. The rest of the class reads an
// empty URL as "not configured" and skips it. A null path gives just the scheme and the host, as
// for id 40.
std::string builtin_url(int id)
{
  for (int i = 0; i < ov_url_table_size; i++)
    if (ov_url_table[i].id == id)
      return std::string("https://") + ov_builtin_host(ov_url_table[i].kind) +
             (ov_url_table[i].path ? ov_url_table[i].path : "");
  return std::string();
}

// Two 32-bit words hold ids 0 to 63, enough for the 59 in use. Id 38, for example, is bit 6 of
// word 1 (38 / 32 = 1, 38 % 32 = 6).
void set_bit(uint32_t mask[2], int id) { mask[id / 32] |= 1u << (id % 32); }
bool has_bit(const uint32_t mask[2], int id) { return (mask[id / 32] >> (id % 32)) & 1u; }

// Constructing a std::string from a null pointer is undefined, so nullable texts from the program
// pass through here first.
std::string text_or_empty(const char *text) { return text ? text : ""; }

// Now plus a lifetime the service sent, held at the ends of the range.
int64_t expiry_after(int64_t lifetime)
{
  // With a clock at 1000 and a lifetime of 3600 the result is 4600. If the sum does not fit, the
  // sign of the lifetime tells which end was passed, so a huge lifetime becomes "never expires"
  // and does not wrap into the past.
  int64_t at = 0;
  if (__builtin_add_overflow(int64_t(time(nullptr)), lifetime, &at))
    return lifetime > 0 ? INT64_MAX : INT64_MIN;
  return at;
}

// Text parameters that set one URL: id, URL id, log line.
struct UrlParam
{
  uint32_t param;
  int urlId;
  // Used as the format of the log call with the URL as its one argument, so it must hold exactly
  // one %s.
  const char *line;
};
// URL ids 24, 25 and 46 have no built-in row: they are empty until set here, and an empty text
// empties them again.
const UrlParam url_params[] = {
  {6, 0, "Overrided login URL: %s"},
  {7, 13, "Overrided token login URL: %s"},
  {8, 16, "Overrided PSN login URL: %s"},
  {9, 22, "Overrided game version URL: %s"},
  {10, 4, "Overrided .ovp download URL: %s"},
  {11, 17, "Overrided short token URL: %s"},
  {12, 18, "Overrided short token login URL: %s"},
  {13, 20, "Overrided tag user URL: %s"},
  {22, 23, "Overrided Steam login URL: %s"},
  {23, 26, "Overrided Steam link URL: %s"},
  {24, 24, "Overrided Tencent purchase gold URL: %s"},
  {25, 25, "Overrided Tencent payment conf URL: %s"},
  {26, 27, "Overrided DMM login URL: %s"},
  {27, 28, "Overrided .ovp version check URL: %s"},
  {28, 29, "Overrided two step code URL: %s"},
  {29, 30, "Overrided SSO short token login URL: %s"},
  {33, 46, "Overrided WeGame login URL: %s"},
  {39, 54, "Overrided external login URL: %s"},
  {44, 55, "Overrided huawei login URL: %s"},
};
} // namespace

IOvmira2Session *OvSession::create(const char *app_name) { return new OvSession(app_name, nullptr, 0, nullptr); }

// The default member initializers have run before the body, so the web site and the purchase-check
// URL already hold their built-in values when the hosts are passed on below. No lock is taken
// because nobody else has the object yet.
OvSession::OvSession(const char *app_name, const char *game_id, uint32_t gapp_id, const char *distr_tag) :
  appName(text_or_empty(app_name)), distr(text_or_empty(distr_tag)), game(text_or_empty(game_id)), gappId(gapp_id)
{
  for (int id = 0; id < OV_URL_COUNT; id++)
  {
    urls[id] = builtin_url(id);
    if (urls[id].empty())
      continue;
    // The masks are computed once, from the built-in hosts, and are not changed by later
    // overrides. An id therefore stays in its group even after its URL was set to another host,
    // and the next host parameter for that group replaces that host too.
    const std::string host = ov_url_host(urls[id]);
    const std::pair<OvHostKind, uint32_t *> kinds[] = {{OvHostKind::Account, authUrls},
      {OvHostKind::Portal, portalUrls}, {OvHostKind::Api, apiUrls}, {OvHostKind::Ovpmaster, ovpmasterUrls}};
    for (const auto &kind : kinds)
      if (host == ov_builtin_host(kind.first))
        set_bit(kind.second, id);
  }
  identifyToOwnHosts();
  // An empty name leaves the client's agent suffix as it is.
  if (!appName.empty())
    OvHttp::getClient()->setAgentSuffix(appName);
  ov_log("Created ovmira2 session for %s / %u / %s", appName.c_str(), gappId, distr.c_str());
}

// The host list is registered under this object's address, so it is emptied here before that
// address stops naming a session.
OvSession::~OvSession() { OvHttp::getClient()->setMachineIdHosts(this, {}); }

// Parameters 1 and 2 set the client's general time-outs and also overwrite the PSN and version
// ones. A program that wants its own values for those must send 3, 4, 31 and 32 afterwards: 1 with
// 10 and then 3 with 5 leaves 5 for PSN and 10 for versions, while the reverse order leaves 10 for
// both.
uint32_t OvSession::setIntParam(uint32_t id, int32_t value)
{
  OvCritSecGuard guard(lock);
  const bool on = value != 0;
  switch (id)
  {
    case 1:
      OvHttp::getClient()->setConnectTimeout(value);
      psnConnectTimeout = versionConnectTimeout = value;
      return 0;
    case 2:
      OvHttp::getClient()->setTotalTimeout(value);
      psnTotalTimeout = versionTotalTimeout = value;
      return 0;
    case 3: psnConnectTimeout = value; return 0;
    case 4: psnTotalTimeout = value; return 0;
    case 5: OvHttp::getClient()->setVerbose(on); return 0;
    case 16: useFallbackIp = on; return 0;
    case 18: useOvpmasterFallbackIp = on; return 0;
    case 20: useNetFallbackIp = on; return 0;
    case 30: OvpmasterGetFile::setDownloadTimeout(value); return 0;
    case 31: versionConnectTimeout = value; return 0;
    case 32: versionTotalTimeout = value; return 0;
    case 37: sendMeta = on; return 0;
    case 46: webLoginWaitLimit = value; return 0;
    case OV_PARAM_ALLOW_HTTP_URLS:
      if (allowHttpUrls != on)
        ov_log("Plain http service URLs %s", on ? "allowed" : "refused");
      allowHttpUrls = on;
      return 0;
    default: return OV_ST_BAD_ARGS;
  }
}

// The prefix test is case-sensitive and refuses an empty text, so callers that take empty as "back
// to the built-in value" test for that first. The check is made when a URL is set, so
// OV_PARAM_ALLOW_HTTP_URLS has to come before the first plain http URL.
bool OvSession::urlAllowed(const std::string &text) const
{
  if (text.compare(0, 8, "https://") == 0)
    return true;
  return allowHttpUrls && text.compare(0, 7, "http://") == 0;
}

// Expects the session lock to be held. A refused text leaves the old URL in place, and the log
// line for it names only the id, not the text.
uint32_t OvSession::setUrl(int url_id, const char *text, const char *line)
{
  const std::string given = text_or_empty(text);
  if (!given.empty() && !urlAllowed(given))
  {
    ov_log("Refused service URL %d: only https is allowed", url_id);
    return OV_ST_BAD_ARGS;
  }
  urls[url_id] = given.empty() ? builtin_url(url_id) : given;
  identifyToOwnHosts();
  ov_log(line, urls[url_id].c_str());
  return 0;
}

// Looks the id up in three tables (single URLs, fallback addresses, host groups) before the
// switch, so an id listed in a table never reaches a case below.
uint32_t OvSession::setParam(uint32_t id, const char *text)
{
  OvCritSecGuard guard(lock);
  for (const UrlParam &row : url_params)
    if (row.param == id)
      return setUrl(row.urlId, text, row.line);
  const std::string given = text_or_empty(text);
  struct AddressParam
  {
    uint32_t param;
    std::string *member;
    const char *line;
  };
  // This table is local because its rows point at members of this very session. These addresses
  // are not part of the list built by identifyToOwnHosts(), so no refresh follows the change.
  const AddressParam addresses[] = {{17, &fallbackIp, "Overrided fallback IP: %s"},
    {19, &ovpmasterFallbackIp, "Overrided ovpmaster fallback IP: %s"},
    {21, &netFallbackIp, "Overrided Brannoc.Net fallback IP: %s"}};
  for (const AddressParam &row : addresses)
    if (row.param == id)
    {
      // No address is built in: an empty text means no fallback address.
      *row.member = given;
      ov_log(row.line, row.member->c_str());
      return 0;
    }
  const std::pair<uint32_t, const uint32_t *> host_params[] = {
    {40, authUrls}, {41, portalUrls}, {42, apiUrls}, {43, ovpmasterUrls}};
  // Runs parallel to host_params: entry i must be the kind whose mask stands in row i, or an empty
  // text would restore the wrong built-in host.
  const OvHostKind host_kinds[] = {OvHostKind::Account, OvHostKind::Portal, OvHostKind::Api, OvHostKind::Ovpmaster};
  for (int i = 0; i < 4; i++)
    if (host_params[i].first == id)
    {
      replaceHosts(host_params[i].second, given.empty() ? ov_builtin_host(host_kinds[i]) : given);
      return 0;
    }
  switch (id)
  {
    case 34: firebaseKey = given; return 0;
    case OV_PARAM_PARTNER_SIGN_KEY: partnerSignKey = given; return 0;
    case 35: guestKey = given; return 0;
    case 36:
      // The id file is loaded or created during this call, so a path that cannot be used is
      // reported at once as OV_ST_FAIL.
      if (!ov_system_id_load_or_create(OvPath(given.c_str())))
        return OV_ST_FAIL;
      ov_log("System ID path: %s", given.c_str());
      return 0;
    case OV_PARAM_WEB_SITE:
      if (!given.empty() && !urlAllowed(given))
        return OV_ST_BAD_ARGS;
      // Scheme, host and port: the logged-in pages bring their own paths.
      webSiteUrl = given.empty() ? std::string(OV_BUILTIN_WEB_SITE) : given.substr(0, given.find('/', given.find("://") + 3));
      identifyToOwnHosts();
      ov_log("Overrided web site: %s", webSiteUrl.c_str());
      return 0;
    case OV_PARAM_PURCHASE_CHECK_URL:
      if (!given.empty() && !urlAllowed(given))
        return OV_ST_BAD_ARGS;
      purchaseCheck = given.empty() ? std::string(OV_BUILTIN_PURCHASE_CHECK_URL) : given;
      identifyToOwnHosts();
      ov_log("Overrided purchase check URL: %s", purchaseCheck.c_str());
      return 0;
    case 38:
      channelCode = given;
      ov_log("Overrided channelCode: %s", given.c_str());
      return 0;
    default: return OV_ST_BAD_ARGS;
  }
}

// Changes only the host, so paths set earlier through the single URL parameters survive. Order
// matters: a URL set after this call keeps its own host, one set before it is moved. Ids outside
// the mask, such as 24, are not touched.
void OvSession::replaceHosts(const uint32_t mask[2], const std::string &host)
{
  for (int id = 0; id < OV_URL_COUNT; id++)
    if (has_bit(mask, id) && !urls[id].empty())
      ov_url_replace_host(urls[id], host);
  identifyToOwnHosts();
}

// The services' own hosts, and only they, get the machine identifier.
void OvSession::identifyToOwnHosts()
{
  // The list is rebuilt whole each time, from full URLs and bare fallback host names alike. Code
  // that changes one of these sources must call this method again, or the client goes on using the
  // previous hosts.
  OvStringList hosts(urls, urls + OV_URL_COUNT);
  hosts.push_back(webSiteUrl);
  hosts.push_back(purchaseCheck);
  hosts.insert(hosts.end(), authFallbackHosts.begin(), authFallbackHosts.end());
  hosts.insert(hosts.end(), ovpmasterFallbackHosts.begin(), ovpmasterFallbackHosts.end());
  OvHttp::getClient()->setMachineIdHosts(this, hosts);
}

// Gathers the names in a local list first, so one null or empty entry refuses the call and leaves
// the old list whole. A count of 0 passes the loop and clears the list.
bool OvSession::addFallbackHosts(OvStringList &list, const char *name, const char *const *texts, uint32_t count)
{
  OvStringList hosts;
  for (uint32_t i = 0; i < count; i++)
  {
    if (!texts[i] || !*texts[i])
      return false;
    hosts.push_back(texts[i]);
  }
  if (count > 0)
    ov_log("%u %s fallback hosts added", count, name);
  else
    ov_log("%s fallback hosts removed", name);
  list = hosts;
  identifyToOwnHosts();
  return true;
}

uint32_t OvSession::setFallbackHosts(uint32_t id, const char *const *texts, uint32_t count)
{
  OvCritSecGuard guard(lock);
  // A null array is accepted when the count is 0, which is how the lists of 15, 45 and 47 are
  // emptied.
  if (count && !texts)
    return OV_ST_BAD_ARGS;
  switch (id)
  {
    case 14:
      // The texts come in pairs, so at least two and an even number are needed. The first of a
      // pair must not be empty, the second may be null and is then passed as an empty text.
      if (count < 2 || count % 2)
        return OV_ST_BAD_ARGS;
      for (uint32_t i = 0; i < count; i += 2)
      {
        if (!texts[i] || !*texts[i])
          return OV_ST_BAD_ARGS;
        OvHttp::getClient()->setCaBundle(texts[i], text_or_empty(texts[i + 1]));
      }
      return 0;
    case 15:
    {
      // Collected completely before the client sees it, so a bad entry changes nothing. The set
      // also drops duplicates.
      OvStringSet servers;
      for (uint32_t i = 0; i < count; i++)
      {
        if (!texts[i] || !*texts[i])
          return OV_ST_BAD_ARGS;
        servers.insert(texts[i]);
      }
      OvHttp::getClient()->setDnsServers(servers);
      return 0;
    }
    case 45: return addFallbackHosts(ovpmasterFallbackHosts, "ovpmaster", texts, count) ? uint32_t(OV_ST_OK) : uint32_t(OV_ST_BAD_ARGS);
    case 47: return addFallbackHosts(authFallbackHosts, "auth", texts, count) ? uint32_t(OV_ST_OK) : uint32_t(OV_ST_BAD_ARGS);
    default: return OV_ST_BAD_ARGS;
  }
}

// An action is deleted only when four things hold: it belongs to an asynchronous call, since a
// synchronous caller still reads its result; it was started; it is done; and nobody holds it, as
// stopAction() does while it waits. The loop variable is a reference, so setting it to null
// empties the slot itself.
void OvSession::reapActions()
{
  OvCritSecGuard guard(lock);
  for (AsyncAction *&slot : actions)
    if (slot && slot->asyncCall && slot->started && slot->holders == 0 && slot->done.isSet())
    {
      AsyncAction::destroy(slot);
      slot = nullptr;
    }
}

// Returns at once when the slot is empty or its action is already done.
void OvSession::stopAction(int url_id)
{
  AsyncAction *action = nullptr;
  {
    OvCritSecGuard guard(lock);
    AsyncAction *slot = actions[url_id];
    if (!slot || slot->done.isSet())
      return;
    ov_log("Action %d is active, stop it and wait", url_id);
    // Counted before the lock is released: from then on neither reapActions() nor release() may
    // destroy the action, although it can finish at any moment after the cancel.
    slot->holders++;
    slot->cancel();
    action = slot;
  }
  // Waits without the lock, because answer handlers need it to store their results before the
  // action can finish. The holder count is given back last, since after that another thread may
  // delete the action.
  action->done.wait(OV_WAIT_INFINITE);
  action->holders--;
}

// The comparison protects a newer action: if the slot has been reused in the meantime, it is left
// alone.
void OvSession::emptySlot(int url_id, AsyncAction *action)
{
  OvCritSecGuard guard(lock);
  if (actions[url_id] == action)
    actions[url_id] = nullptr;
}

// Ends the session and deletes the object, so no pointer to it, nor to an answer of its actions,
// may be used afterwards. The first pass cancels every running action before any waiting starts,
// so they wind down side by side and not one after another.
void OvSession::release()
{
  {
    OvCritSecGuard guard(lock);
    for (int id = 0; id < OV_URL_COUNT; id++)
      if (actions[id] && !actions[id]->done.isSet())
      {
        ov_log("Action %d is active, stop it", id);
        actions[id]->cancel();
      }
  }
  for (;;)
  {
    bool active = false;
    {
      OvCritSecGuard guard(lock);
      for (int id = 0; id < OV_URL_COUNT; id++)
      {
        if (!actions[id])
          continue;
        // Done alone is not enough: a thread in stopAction() may still have to lower the holder
        // count, so a held action counts as active and is looked at again in the next round.
        if (actions[id]->done.isSet() && actions[id]->holders == 0)
        {
          AsyncAction::destroy(actions[id]);
          actions[id] = nullptr;
        }
        else
        {
          ov_log("Action %d is still active, waiting more", id);
          active = true;
        }
      }
    }
    if (!active)
      break;
    // The lock is free during the pause, which lets request threads take it and finish. Without
    // that gap they could be kept from ever setting their done event.
    ov_sleep(100);
  }
  delete this;
}

// The cast from void* adjusts nothing, so the handle must have been stored as exactly an
// AsyncAction pointer. The answer is a part of the action and lives only until reapActions() or
// release() destroys it.
IOvmira2Answer *OvSession::getAnswer(void *action)
{
  return action ? &static_cast<AsyncAction *>(action)->answer : nullptr;
}

// Bit 0 means logged in: setLoginData() sets it and dropToken() clears it.
uint32_t OvSession::getState() { return valueOf(state); }

// Everything is written under one lock, so a reader never meets the token of one user next to the
// name of another under that same lock. The lifetime is kept twice, as sent in `tokenExp` and as a
// point in time in `tokenExpiry`.
void OvSession::setLoginData(const std::string &login_name, const std::string &nick_text, const std::string &user_id,
  const std::string &token_text, const std::string &jwt_text, const std::string &tags_text,
  const std::string &lang_text, const std::string &country_text, int64_t token_lifetime, const std::string &nick_orig,
  const std::string &nick_sfx, const OvMetaMap &meta_map)
{
  OvCritSecGuard guard(lock);
  state |= 1;
  loginName = login_name;
  nick = nick_text;
  userId = user_id;
  token = token_text;
  jwt = jwt_text;
  tags = tags_text;
  lang = lang_text;
  country = country_text;
  nickOrig = nick_orig;
  nickSfx = nick_sfx;
  tokenExp = token_lifetime;
  tokenExpiry = expiry_after(token_lifetime);
  meta = meta_map;
}

// Replaces the token and both forms of its lifetime together but leaves the logged-in bit alone,
// so a renewal does not log anybody in.
void OvSession::setToken(const std::string &token_text, int64_t token_lifetime)
{
  OvCritSecGuard guard(lock);
  token = token_text;
  tokenExp = token_lifetime;
  tokenExpiry = expiry_after(token_lifetime);
}

void OvSession::setJwt(const std::string &text) { store(jwt, text); }

void OvSession::setTags(const std::string &text) { store(tags, text); }

void OvSession::setEshopError(int32_t code, const std::string &text)
{
  OvCritSecGuard guard(lock);
  eshopError = code;
  eshopMsg = text;
}

// Any nonzero value counts as yes. setFcm() below keeps the number itself, because its sign
// carries meaning.
void OvSession::setPsnPlus(int32_t value) { store(psnPlus, value != 0); }

void OvSession::setGamePass(int32_t value) { store(gamePass, value != 0); }

void OvSession::setFcm(int32_t value) { store(fcm, value); }

void OvSession::setLoginMsg(const std::string &text) { store(loginMsg, text); }

void OvSession::setTwoStepData(const std::string &request_id, const std::string &user_id, bool jn_pass, bool email,
  bool has_vtr)
{
  OvCritSecGuard guard(lock);
  twoStepRequestId = request_id;
  twoStepUserId = user_id;
  jnPass = jn_pass;
  twoStepEmail = email;
  vtr = has_vtr;
}

void OvSession::setTencentAppData(const std::string &text) { store(tencentAppData, text); }

void OvSession::setWegameValue(uint64_t value) { store(wegameValue, value); }

std::string OvSession::purchaseCheckUrl() { return valueOf(purchaseCheck); }

void OvSession::setTallies(float value) { store(tallies, value); }

float OvSession::talliesValue() { return valueOf(tallies); }

bool OvSession::packageAddressAllowed() { return valueOf(useOvpmasterFallbackIp); }

std::string OvSession::partnerChannelCode() { return valueOf(channelCode); }

// Only the token and the logged-in bit go. The names, the JWT and the expiry values stay until the
// next successful login overwrites them, so callers have to look at the state and not at those
// fields.
void OvSession::dropToken()
{
  OvCritSecGuard guard(lock);
  token.clear();
  state &= ~1u;
}

// Returns a copy, so a request being built is not affected when a parameter changes the URL
// meanwhile. The id is not checked and must be from 0 to 58.
std::string OvSession::url(int id)
{
  OvCritSecGuard guard(lock);
  return urls[id];
}

std::string OvSession::gameOr(const std::string &given)
{
  if (!given.empty())
    return given;
  OvCritSecGuard guard(lock);
  return game;
}

// Read without the lock, like the distribution tag below, which holds only as long as neither is
// changed after construction.
uint32_t OvSession::appId() { return gappId; }

std::string OvSession::distrTag() { return distr; }

bool OvSession::metaWanted() { return valueOf(sendMeta); }

std::string OvSession::currentToken() { return valueOf(token); }

std::string OvSession::currentJwt() { return valueOf(jwt); }

std::string OvSession::webSite() { return valueOf(webSiteUrl); }

// Compares with the URLs as they are now, overrides included, ignoring case. Empty URLs are
// skipped so that an empty host cannot match an unset id. Fallback hosts and the purchase-check
// host are not consulted.
bool OvSession::isServiceHost(const std::string &host)
{
  OvCritSecGuard guard(lock);
  if (ov_equal_no_case(host, ov_url_host(webSiteUrl)))
    return true;
  for (int id = 0; id < OV_URL_COUNT; id++)
    if (!urls[id].empty() && ov_equal_no_case(host, ov_url_host(urls[id])))
      return true;
  return false;
}

void OvSession::twoStepIds(std::string &request_id, std::string &user_id)
{
  OvCritSecGuard guard(lock);
  request_id = twoStepRequestId;
  user_id = twoStepUserId;
}

// Tells only about the fallback address. AccountHosts therefore gives false although it has
// fallback hosts, which fallbackData() hands out regardless of these flags.
bool OvSession::fallbackAllowed(OvFallbackGroup group) const
{
  switch (group)
  {
    case OvFallbackGroup::AccountHostsAndAddress:
    case OvFallbackGroup::AccountAddress: return useFallbackIp;
    case OvFallbackGroup::PackageServer: return useOvpmasterFallbackIp;
    case OvFallbackGroup::ItemAddress: return useNetFallbackIp;
    case OvFallbackGroup::AccountHosts:
    case OvFallbackGroup::None: break;
  }
  return false;
}

// Writes only what the group has: AccountHosts never touches `address`, and AccountAddress never
// touches `hosts`. The caller should pass both empty, or old contents would look like fallback
// data.
void OvSession::fallbackData(OvFallbackGroup group, bool with_address, OvStringList &hosts, std::string &address)
{
  OvCritSecGuard guard(lock);
  switch (group)
  {
    case OvFallbackGroup::AccountHostsAndAddress:
      hosts = authFallbackHosts;
      if (with_address)
        address = fallbackIp;
      break;
    case OvFallbackGroup::AccountHosts: hosts = authFallbackHosts; break;
    case OvFallbackGroup::AccountAddress:
      if (with_address)
        address = fallbackIp;
      break;
    case OvFallbackGroup::PackageServer:
      hosts = ovpmasterFallbackHosts;
      if (with_address)
        address = ovpmasterFallbackIp;
      break;
    case OvFallbackGroup::ItemAddress:
      if (with_address)
        address = netFallbackIp;
      break;
    case OvFallbackGroup::None: break;
  }
}

int32_t OvSession::webLoginLimit() { return valueOf(webLoginWaitLimit); }

// The member comes in by reference, so its text is first read here, under the lock. Passing it by
// value would copy it before the lock is taken.
void OvSession::copyOut(const std::string &member, std::string &out)
{
  OvCritSecGuard guard(lock);
  out = member;
}

IOvmira2String *OvSession::stringOf(const std::string &member)
{
  OvCritSecGuard guard(lock);
  return new OvSessionString(member);
}

int64_t OvSession::getTokenExpiry() { return valueOf(tokenExpiry); }

int64_t OvSession::getTokenExp() { return valueOf(tokenExp); }

// Both ids are needed to ask for a two-step code, so one alone counts as none.
bool OvSession::hasTwoStepIds()
{
  OvCritSecGuard guard(lock);
  return !twoStepUserId.empty() && !twoStepRequestId.empty();
}

int32_t OvSession::getEshopError() { return valueOf(eshopError); }

int32_t OvSession::getFcm() { return valueOf(fcm); }

void OvSession::getLoginIfFcm(std::string &out)
{
  OvCritSecGuard guard(lock);
  // The value starts at -1, meaning none was received. In that case `out` keeps what the caller
  // had in it and is not cleared.
  if (fcm >= 0)
    out = loginName;
}
