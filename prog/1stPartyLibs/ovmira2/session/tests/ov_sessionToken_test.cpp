// Token, two-step, logged-URL and web-login actions against the stand-in.
#include <testServices.h>
#include <ov_logCapture.h>
#include "ov_file.h"
#include "ov_sessionTestKit.h"
#include "ov_url.h"

#include <chrono>
#include <stdlib.h>

namespace
{
class SessionToken : public SessionBrowserTest
{
protected:
  // Wraps a getter that fills a string, so that its text can stand inside an expectation.
  std::string member(void (OvSession::*getter)(std::string &))
  {
    std::string out;
    (session.get()->*getter)(out);
    return out;
  }
};

typedef uint32_t (OvSession::*TextSlot)(std::string &);
} // namespace

// Each slot runs three times: without a login it answers 4 and sends nothing, after the login it
// gives its text, and with a broken answer it gives 0xffff. Both failures must leave the caller's
// string as it was.
TEST_F(SessionToken, TextActionsNeedALoginAndHandOutTheirText)
{
  const struct
  {
    const char *name;
    TextSlot slot;
    const char *path, *prefix;
  } cases[] = {
    {"stoken", &OvSession::getStoken, "/user_stoken.php", "st"},
    {"short token", &OvSession::ssoGetShortToken, "/en/sso/getShortToken", "st"},
    {"identity token", &OvSession::getOpenIdJwt, "/proxy/oauth/exchange", "oid"},
  };
  for (const auto &c : cases)
  {
    std::string out = "unchanged";
    EXPECT_EQ((session.get()->*c.slot)(out), 4u) << c.name;
    EXPECT_EQ(out, "unchanged");
  }
  EXPECT_TRUE(ov_recorded(service).empty());
  logIn();
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ((session.get()->*c.slot)(out), 0u);
    EXPECT_EQ(out.substr(0, strlen(c.prefix)), c.prefix);
    const RecordedRequest sent = ov_recorded(service).back();
    EXPECT_EQ(sent.path, c.path);
    ASSERT_TRUE(service->fault(c.path, "*", "nonjson", 1));
    out = "unchanged";
    EXPECT_EQ((session.get()->*c.slot)(out), 0xffffu);
    EXPECT_EQ(out, "unchanged");
  }
  // Request 0 is the login and each slot then sent two, a good one and a spoiled one: stoken has 1
  // and 2, the short token 3 and 4, the identity token 5 and 6.
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  EXPECT_EQ(sent[1].field("token"), member(&OvSession::getToken));
  EXPECT_EQ(sent[1].field("jwt"), member(&OvSession::getJwt));
  EXPECT_EQ(sent[5].headers.at("Authorization"), "Bearer " + member(&OvSession::getJwt));
  EXPECT_EQ(sent[5].field("game"), "<absent>");

  // The object forms hand out a string the caller releases.
  IOvmira2String *text = nullptr;
  ASSERT_EQ(session->getStokenString(&text), 0u);
  EXPECT_EQ(std::string(text->c_str()).substr(0, 2), "st");
  text->release();
  EXPECT_EQ(session->getStokenString(nullptr), 2u);
}

TEST_F(SessionToken, JwtRenewalSendsTheJwtAsJsonAndStoresTheNewOne)
{
  EXPECT_EQ(session->renewJwt(), 4u);
  logIn();
  const std::string first = member(&OvSession::getJwt);
  ASSERT_EQ(session->renewJwt(), 0u);
  const std::string renewed = member(&OvSession::getJwt);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(renewed.substr(0, 3), "eyJ");
  // The stand-in takes each jwt once: the old one is refused now.
  ASSERT_TRUE(service->fault("/api/permissions/refreshJwt", "*", "loginerror", 1));
  // The fault makes this one renewal fail with 3; the jwt stored before must survive it.
  EXPECT_EQ(session->renewJwt(), 3u);
  EXPECT_EQ(member(&OvSession::getJwt), renewed);
}

TEST_F(SessionToken, TwoStepCodeOnlyWithTheIdsOfATwoStepAnswer)
{
  std::string message;
  // No two-step answer has come yet, so there are no ids to send and the call fails without a
  // request.
  EXPECT_EQ(session->getTwoStepCode(message), 0xffffu);
  EXPECT_TRUE(ov_recorded(service).empty());
  ASSERT_EQ(session->login("bob@lan.ovtest", "Bob-pw-2m8x4z", true, nullptr), 18u);
  EXPECT_EQ(session->getTwoStepCode(message), 0u);
  EXPECT_EQ(message, "A code was sent to b***@lan.ovtest");
  const RecordedRequest sent = ov_recorded(service).back();
  EXPECT_EQ(sent.path, "/api/auth/requestTwoStep");
  EXPECT_NE(sent.field("requestId"), "<absent>");
  EXPECT_EQ(sent.field("userId"), "1002");
  ASSERT_TRUE(service->fault("/api/auth/requestTwoStep", "*", "nonjson", 1));
  EXPECT_EQ(session->getTwoStepCode(message), 0xffffu);
}

TEST_F(SessionToken, LoggedUrlGivesTheStokenOnlyToServiceHosts)
{
  const std::string port = std::to_string(service->httpsPort);
  // The path must be dropped: the rows expect only the scheme, host and port of this address.
  ASSERT_EQ(session->setParam(OV_PARAM_WEB_SITE, "https://www.lan.ovtest:8443/ignored/path"), 0u);
  logIn();
  const struct
  {
    const char *returnUrl, *hostOverride;
    std::string base;
  } cases[] = {
    {"/shop/page", nullptr, "https://www.lan.ovtest:8443"},
    {"https://127.0.0.1/shop", nullptr, "https://127.0.0.1:8443"},
    {"https://evil.lan.ovtest/steal", nullptr, "https://www.lan.ovtest:8443"},
    {"https://evil.lan.ovtest/steal", "127.0.0.1", "https://127.0.0.1:8443"},
    {"/shop", "evil.lan.ovtest", "https://www.lan.ovtest:8443"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.returnUrl);
    std::string url;
    ASSERT_EQ(session->getLoggedUrl(c.returnUrl, url, c.hostOverride), 0u);
    const std::string head = c.base + "/ovmira/token_login.php?stoken=st";
    EXPECT_EQ(url.substr(0, head.size()), head);
    // The page asked for still travels whole in ret, even when its host was not taken as the base.
    EXPECT_NE(url.find("&ret=" + ov_url_encode(c.returnUrl)), std::string::npos) << url;
  }
  std::string url = "unchanged";
  EXPECT_EQ(session->getLoggedUrl("", url, nullptr), 2u);
  // getLoggedUrl needs a stoken first, so a failure there becomes its own status and the url stays
  // untouched.
  ASSERT_TRUE(service->fault("/user_stoken.php", "*", "loginerror", 1));
  EXPECT_EQ(session->getLoggedUrl("/x", url, nullptr), 3u);
  EXPECT_EQ(url, "unchanged");
}

TEST_F(SessionToken, SsoLoggedUrlCarriesTheServiceUnlessAny)
{
  logIn();
  const std::string portal = "https://127.0.0.1:" + std::to_string(service->httpsPort) + "/sso/loginByShortToken";
  const struct
  {
    const char *service;
    bool hasService;
  } cases[] = {{nullptr, false}, {"any", false}, {"shop", true}};
  for (const auto &c : cases)
  {
    std::string url;
    ASSERT_EQ(session->getSsoLoggedUrl("https://x.lan.ovtest/a b", url, "ignored.lan.ovtest", c.service), 0u);
    EXPECT_EQ(url.substr(0, portal.size() + 15), portal + "?short_token=st");
    // Null and "any" both leave the service out, so the text must be found for "shop" only.
    EXPECT_EQ(url.find("&service=shop&return_url=") != std::string::npos, c.hasService) << url;
    EXPECT_NE(url.find("&return_url=https%3a%2f%2fx.lan.ovtest%2fa+b"), std::string::npos) << url;
  }
}

TEST_F(SessionToken, WebLoginOpensThePortalAndLogsInOnceTheBrowserDid)
{
  std::string gsid;
  ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
  ASSERT_EQ(gsid.substr(0, 2), "gs");
  // Set before webLogin, which opens the browser and then blocks until the portal reports a login.
  setenv("OV_FAKE_BROWSER_LOGIN", alice, 1);
  EXPECT_EQ(session->webLogin(gsid.c_str()), 0u);
  EXPECT_TRUE(session->getState() & 1);
  EXPECT_EQ(opened(), "1 https://127.0.0.1:" + std::to_string(service->httpsPort) + "/?gsid=" + gsid + "\n");
  EXPECT_EQ(session->webLogin(""), 2u);
}

TEST_F(SessionToken, WebLoginRepeatsOnRetryUntilTheUserLoggedIn)
{
  std::string gsid;
  ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
  ASSERT_TRUE(service->control("gsid", "{\"delay\": 1}"));
  // Nobody logs in through the browser here, so this thread does it 2.5 s later while webLogin is
  // polling. It holds references to gsid and the fixture, so it is joined before the test ends.
  std::thread user([&] {
    ov_sleep(2500);
    service->control("gsid", "{\"gsid\": \"" + gsid + "\", \"login\": \"" + alice + "\"}");
  });
  EXPECT_EQ(session->webLogin(gsid.c_str()), 0u);
  user.join();
  size_t polls = 0;
  for (const RecordedRequest &r : ov_recorded(service))
    polls += r.path == "/proxy/api/gameSession/getGsidResult";
  // Polls about 1 s apart, at 0, 1, 2 and 3 s, make 4 for a login at 2.5 s. The bounds leave room
  // for a slow machine and still rule out polling without a pause.
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 5u);
  EXPECT_TRUE(session->getState() & 1);
}

TEST_F(SessionToken, WebLoginFinishesWithTheFirstOtherStatus)
{
  const struct
  {
    const char *mode;
    uint32_t status;
  } cases[] = {{"frozen", 11}, {"nonjson", 0xffff}, {"status", 0xffff}};
  for (const auto &c : cases)
  {
    // The fault covers one poll. If webLogin polled again, it would get the answer for an unknown
    // id, 7, as the last line of the test shows, and not the status of the row.
    ASSERT_TRUE(service->fault("/proxy/api/gameSession/getGsidResult", "*", c.mode, 1));
    EXPECT_EQ(session->webLogin("gsunknown"), c.status) << c.mode;
  }
  EXPECT_EQ(session->webLogin("gsunknown"), 7u);
}

TEST_F(SessionToken, SteamAndXboxLinks)
{
  // The same 14 bytes as ov_steam_ticket. Zero bytes occur among them, so the length has to be
  // passed along; a zero cannot mark the end.
  const uint8_t ticket[] = {0x14, 0, 0, 0, 0, 0xff, 0, 0xff, 0x80, 0x81, 0xfe, 0xff, 0x0a, 0x0d};
  std::string out = "unchanged";
  EXPECT_EQ(session->getSteamLinkToken(ticket, sizeof(ticket), 480, out), 4u);
  EXPECT_EQ(session->getSteamLinkToken(nullptr, 4, 480, out), 2u);
  logIn();
  ASSERT_EQ(session->getSteamLinkToken(ticket, sizeof(ticket), 480, out), 0u);
  EXPECT_EQ(out.substr(0, 2), "sl");
  out = "unchanged";
  EXPECT_EQ(session->getSteamLinkToken(ticket, 5, 480, out), 0xffffu) << "the ticket was cut";
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(session->xboxLink(alice, "XBL3.0 x=1;abc", nullptr), 0u);
  EXPECT_EQ(session->xboxLink("nobody@lan.ovtest", "XBL3.0 x=1;abc", "sig"), 7u);
  const RecordedRequest sent = ov_recorded(service).back();
  EXPECT_EQ(sent.path, "/live_link.php");
  EXPECT_EQ(sent.field("game"), "vantorra");
  EXPECT_EQ(sent.headers.at("Signature"), "sig");
  EXPECT_EQ(session->xboxLink(alice, "", nullptr), 2u);
  std::string url;
  session->getXboxLinkUrl(url);
  EXPECT_EQ(url, "https://127.0.0.1:" + std::to_string(service->httpsPort) + "/live_link.php");
}

TEST_F(SessionToken, PartnerLoggedUrlSignsItsQuery)
{
  std::string url = "unchanged";
  // The login is checked before the key: the same call gives 4 here and 2 once logged in.
  EXPECT_EQ(session->getKongZhongLoggedUrl("https://p.lan.ovtest/page", url), 4u);
  logIn();
  EXPECT_EQ(session->getKongZhongLoggedUrl("https://p.lan.ovtest/page", url), 2u) << "no signing key yet";
  ASSERT_EQ(session->setParam(OV_PARAM_PARTNER_SIGN_KEY, "partner-key"), 0u);
  // The channel is the page's own channelCode if that has a value, else the session's code, else
  // "963". An own channel is signed but not added to the query again (carried is false); an empty
  // "channelCode=" counts as none. The WeGame row stands last because its login would change the
  // account of rows after it.
  const struct
  {
    uint64_t wegame;
    const char *sessionCode, *page;
    std::string account, channel;
    bool carried;
  } cases[] = {
    {0, "", "https://p.lan.ovtest/page", alice, "963", true},
    {0, "cc9", "https://p.lan.ovtest/page?x=1", alice, "cc9", true},
    {0, "cc9", "https://p.lan.ovtest/page?channelCode=own&x=1", alice, "own", false},
    {0, "", "https://p.lan.ovtest/page?channelCode=&x=1", alice, "963", true},
    // A WeGame login makes its id the account and "weg" the channel.
    {77, "", "https://p.lan.ovtest/page", "77", "weg", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.page);
    ASSERT_EQ(session->setParam(38, c.sessionCode), 0u);
    if (c.wegame)
    {
      ASSERT_EQ(session->setParam(33, ("https://127.0.0.1:" + std::to_string(service->httpsPort) +
                                        "/login_wegame.php").c_str()),
        0u);
      ASSERT_EQ(session->loginWegame(c.wegame, "ticket", nullptr), 0u);
    }
    ASSERT_EQ(session->getKongZhongLoggedUrl(c.page, url), 0u);
    // Skips the 10 characters of "timestamp=". The session picks the time itself, so the test
    // reads it back from the address to rebuild the signature.
    const size_t ts_at = url.find("timestamp=") + 10;
    const std::string ts = url.substr(ts_at, url.find('&', ts_at) - ts_at);
    // Names and values run together without separators and the key comes last:
    // "accountId77channelCodewegtimestamp", the time, then "partner-key".
    const std::string signed_text = "accountId" + c.account + "channelCode" + c.channel + "timestamp" + ts + "partner-key";
    const std::string sign = ov_md5_hex((const uint8_t *)signed_text.data(), signed_text.size());
    const std::string query = c.carried ? "accountId=" + c.account + "&channelCode=" + c.channel + "&timestamp=" + ts
                                        : "accountId=" + c.account + "&timestamp=" + ts;
    EXPECT_EQ(url, std::string(c.page) + (strchr(c.page, '?') ? "&" : "?") + query + "&sign=" + sign);
  }
}

TEST_F(SessionToken, WebLoginWaitsNoLongerThanItsLimit)
{
  std::string gsid;
  ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
  ASSERT_EQ(session->setIntParam(46, 1), 0u);
  // The portal asks for 30 s between polls; the session's limit is 1 s.
  ASSERT_TRUE(service->control("gsid", "{\"delay\": 30}"));
  std::thread user([&] {
    ov_sleep(1500);
    service->control("gsid", "{\"gsid\": \"" + gsid + "\", \"login\": \"" + alice + "\"}");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session->webLogin(gsid.c_str()), 0u);
  // Success within 6 s means the 30 s pause was cut short, and that a poll ended after the login
  // at 1.5 s.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 6.0);
  user.join();
}

TEST_F(SessionToken, WebLoginRepeatsTimedOutPollsUntilTheLimit)
{
  std::string gsid;
  ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
  // Polls of 1 s within a limit of 5 s, counted in whole seconds from the
  // first poll's start: at least two of them time out within it, however
  // slowly a loaded machine answers.
  ASSERT_EQ(session->setIntParam(46, 5), 0u);
  ASSERT_EQ(session->setIntParam(2, 1), 0u);
  // Unlike the faults set with 1, this one has to hold for poll after poll.
  ASSERT_TRUE(service->fault("/proxy/api/gameSession/getGsidResult", "*", "slow", -1, "2"));
  LogCapture log;
  // A timed-out poll is repeated, not returned at once; 23 is the answer when the limit is over.
  EXPECT_EQ(session->webLogin(gsid.c_str()), 23u);
  EXPECT_GE(log.count("Web auth still not complete, need to ask more"), 2);
  ASSERT_EQ(session->setIntParam(2, 0), 0u);
}
