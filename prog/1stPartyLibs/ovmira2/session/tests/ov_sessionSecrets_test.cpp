// Sessions with verbose transfer dumps on: their log must hold none of the
// secrets the run sent or received, whatever the form that carried them
// (form fields, JSON, headers, multipart parts) and over every login channel.
#include <testServices.h>
#include "ov_file.h"
#include <ov_logCapture.h>
#include "ov_sessionTestKit.h"
#include "ov_url.h"

#include <osApiWrappers/kvl_shellExecute.h>
#include <tenProxy.h>

#include <functional>
#include <stdlib.h>

namespace
{
// Collects every secret of the run as it appears.
struct Secrets
{
  // Duplicates are kept, so the size tells how many secrets were collected, not how many different
  // ones.
  std::vector<std::string> values;
  void add(const std::string &value)
  {
    // Short values would turn up in harmless lines by chance, and an empty one is found in every
    // line. The two-step code 482913 has exactly six characters and is just long enough.
    if (value.size() >= 6)
      values.push_back(value);
  }
  // Bytes as a dump would show them: every byte of 32 or less a blank.
  void addBytes(const std::string &bytes)
  {
    std::string shown = bytes;
    // The cast matters where char is signed: a byte such as 0xff would otherwise be negative and
    // be blanked too. The Tencent sign becomes "QQ", a blank, 0xff, two or more blanks for 0x10
    // and 0x20, then "0@".
    for (char &c : shown)
      if ((unsigned char)c <= 32)
        c = ' ';
    add(shown);
  }
  // Takes what the session holds at this moment. Call it after each step that may change the token
  // or the JWT, before the next step replaces them. The cookie is "ck" and the first 16 characters
  // of the reversed token, so a token ending in "xyz" gives "ckzyx...". An empty token leaves a
  // bare "ck", which add() drops.
  void addTokens(OvSession *s)
  {
    std::string token, jwt;
    s->getToken(token);
    s->getJwt(jwt);
    add(token);
    add(jwt);
    // The stand-in's cookie for this token.
    add("ck" + std::string(token.rbegin(), token.rend()).substr(0, 16));
  }
  // Fails the test for every secret found in a line, as written or
  // URL-encoded; `at_least` guards against a run that kept almost nothing.
  void expectNoneIn(const std::vector<std::string> &lines, size_t at_least) const
  {
    // An empty log holds no secret either, so the search below means something only once the dumps
    // are known to be in it.
    ASSERT_GT(lines.size(), 100u) << "the verbose dumps did not reach the log";
    size_t leaks = 0;
    for (const std::string &secret : values)
      for (const std::string &form : {secret, ov_url_encode(secret)})
        for (const std::string &line : lines)
          if (line.find(form) != std::string::npos)
          {
            leaks++;
            // The line is cut to 300 characters because a dumped line can be very long.
            ADD_FAILURE() << "secret " << form.substr(0, 3) << "... in: " << line.substr(0, 300);
          }
    EXPECT_EQ(leaks, 0u);
    EXPECT_GE(values.size(), at_least);
  }
};

// A session with verbose transfer dumps and the stand-in's signing keys.
SessionPtr verbose_session(const OvService *service)
{
  // The two keys are repeated literally in the tests, which compute the expected signs from them.
  // Change them in both places, or the tests will search the log for signs that were never sent.
  SessionPtr session = ov_test_session(service);
  EXPECT_EQ(session->setIntParam(5, 1), 0u);
  EXPECT_EQ(session->setParam(34, "fbkey-5d1e0c7a"), 0u);
  EXPECT_EQ(session->setParam(35, "guestkey-93b2f4e8"), 0u);
  return session;
}

// The sign of the tests' Tencent proxy (tests/fake).
const std::string tencent_qq_sign("\x51\x51\x00\xff\x10\x20\x30\x40", 8);
} // namespace

TEST(SessionSecrets, VerboseRunLogsNoSecret)
{
  const OvService *service = ov_service();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->reset());
  const std::string browser_log = ov_make_temp_folder("ovbrowser") + "/opened.txt";
  // The fake browser runs as a process of its own and gets its settings through the environment,
  // so these must be set before the session opens its first page.
  setenv("OV_FAKE_BROWSER_LOG", browser_log.c_str(), 1);
  setenv("OV_FAKE_BROWSER_CONTROL", service->http("127.0.0.1", "/control/gsid").c_str(), 1);
  setenv("OV_FAKE_BROWSER_LOGIN", "alice@lan.ovtest", 1);
  set_shell_open_program(KV_TEST_DATA_DIR "/fake_browser.py");

  // Declared outside the block below, so that the capture covers the session from its creation to
  // its end and the log is read only afterwards.
  LogCapture log;
  Secrets secrets;
  {
    SessionPtr session = verbose_session(service);
    ASSERT_EQ(session->setParam(OV_PARAM_WEB_SITE, "https://www.lan.ovtest"), 0u);
    secrets.add("Alice-pw-7f3k9q");
    secrets.add("Bob-pw-2m8x4z");
    secrets.add("482913");
    secrets.add("fbkey-5d1e0c7a");
    secrets.add("guestkey-93b2f4e8");

    // 18 means that the password was accepted but a second step is needed. The password is sent
    // again together with the code below, so both requests are dumped.
    ASSERT_EQ(session->login("bob@lan.ovtest", "Bob-pw-2m8x4z", true, nullptr), 18u);
    std::string message;
    ASSERT_EQ(session->getTwoStepCode(message), 0u);
    ASSERT_EQ(session->twoStepLogin("bob@lan.ovtest", "Bob-pw-2m8x4z", "482913", true), 0u);
    secrets.addTokens(session.get());
    ASSERT_EQ(session->login("alice@lan.ovtest", "Alice-pw-7f3k9q", false, nullptr), 0u);
    secrets.addTokens(session.get());
    // Renewing replaces the token, but the old one stays in the list: it must not show up in the
    // log either.
    ASSERT_EQ(session->renewToken(), 0u);
    secrets.addTokens(session.get());
    ASSERT_EQ(session->renewJwt(), 0u);
    secrets.addTokens(session.get());
    std::string text;
    ASSERT_EQ(session->getStoken(text), 0u);
    secrets.add(text);
    ASSERT_EQ(session->ssoGetShortToken(text), 0u);
    secrets.add(text);
    ASSERT_EQ(session->getOpenIdJwt(text), 0u);
    secrets.add(text);
    ASSERT_EQ(session->getLoggedUrl("/shop", text, nullptr), 0u);
    // Cuts out the text between "stoken=", 7 characters long, and the first '&' of the URL. This
    // needs stoken to be the first parameter: "?stoken=abc&ret=x" gives "abc".
    secrets.add(text.substr(text.find("stoken=") + 7, text.find('&') - text.find("stoken=") - 7));
    ASSERT_EQ(session->getSsoLoggedUrl("/shop", text, nullptr, nullptr), 0u);
    secrets.add(text.substr(text.find("short_token=") + 12, text.find('&') - text.find("short_token=") - 12));
    // The lambda's string is a temporary that lives until the whole call has returned, so the
    // pointer passed to loginToken() stays valid throughout.
    ASSERT_EQ(session->loginToken([&] {
      std::string t;
      session->getToken(t);
      return t;
    }().c_str()),
      0u);
    secrets.addTokens(session.get());
    // The same id is opened in the browser's login and redeemed by webLogin(), so whoever reads it
    // from a log could take over the login.
    std::string gsid;
    ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
    secrets.add(gsid);
    ASSERT_EQ(session->webLogin(gsid.c_str()), 0u);
    secrets.addTokens(session.get());
    // The session never hands out the sign it sends, so it is computed here as the SHA-1 of the
    // signing key followed directly by the user id.
    const std::string firebase_sign = ov_test_sha1("fbkey-5d1e0c7afirebase-user-1");
    secrets.add(firebase_sign);
    ASSERT_EQ(session->loginFirebase("firebase-user-1", false), 0u);
    secrets.addTokens(session.get());
    ASSERT_EQ(session->loginGuest("device-0123456789", nullptr, true), 0u);
    secrets.addTokens(session.get());
    ASSERT_EQ(session->loginNSwitch("nswitch-id-token-1", "nick", "vantorra"), 0u);
    secrets.add("nswitch-id-token-1");
    secrets.addTokens(session.get());
    ASSERT_EQ(session->openItemPage("Sword"), 0u);
  }
  // The item page went to the browser with a stoken of its own.
  std::string pages;
  // The browser writes its log on its own time, so the file is read again from the start up to 200
  // times, with a pause between the tries. A file that does not exist yet just leaves the text
  // empty.
  for (int i = 0; i < 200 && pages.find("token_login") == std::string::npos; i++, ov_sleep(50))
  {
    OvBytes bytes;
    ov_read_file(OvPath(browser_log.c_str()), bytes);
    pages.assign(bytes.begin(), bytes.end());
  }
  const size_t at = pages.find("token_login.php?stoken=");
  ASSERT_NE(at, std::string::npos) << pages;
  // 23 is the length of "token_login.php?stoken=". The '&' is searched from there on, since the
  // log may hold earlier pages with an '&' of their own.
  secrets.add(pages.substr(at + 23, pages.find('&', at) - at - 23));
  // The opener and the environment belong to the whole process, so later tests would otherwise
  // still see these settings.
  set_shell_open_program(nullptr);
  unsetenv("OV_FAKE_BROWSER_LOGIN");

  OvBytes machine;
  ov_read_file(ov_machine_id_source(), machine);
  // Trimmed, because a line end from the file would keep the id from matching inside a log line.
  secrets.add(ov_trim_buffer(machine));

  // At most 42 values can be collected: 5 given at the start, 3 from each of nine addTokens()
  // calls and 10 single ones. The floor of 31 fails a run in which many of them came back empty.
  secrets.expectNoneIn(log.lines(), 31);
}

// Every login channel with verbose dumps: each identity, token, ticket, sign
// and signature it sends stays out of the log.
TEST(SessionSecrets, EveryLoginChannelLogsNoSecret)
{
  const OvService *service = ov_service();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->reset());
  const std::string home = ov_make_temp_folder("ovsecrets");
  setenv("XDG_DATA_HOME", home.c_str(), 1); // the NVIDIA login's status file
  // The fake proxy and its environment must be in place before the tencent channel runs, as its
  // login takes the sign from there.
  tenproxy_set_library(KV_TENPROXY_FAKE);
  setenv("OV_TENPROXY_RELEASES", (home + "/released.txt").c_str(), 1);
  setenv("OV_TENPROXY_HOST", "127.0.0.1", 1);
  setenv("OV_TENPROXY_PORT", std::to_string(service->httpsPort).c_str(), 1);
  unsetenv("OV_TENPROXY_FAIL");
  // Lists only the part that is secret: for xbox the text after "XBL3.0 x=", not the fixed prefix.
  // For firebase and guest it is the computed sign; the guest sign hashes the key together with
  // the SHA-1 of the device id. A new channel needs at least one entry in `sent` or `bytes`, or
  // nothing of its own is searched for.
  struct Channel
  {
    const char *name;
    std::function<uint32_t(OvSession *)> login;
    std::vector<std::string> sent; // secrets as given
    std::vector<std::string> bytes; // secrets that are binary
  } channels[] = {
    {"psn", [](OvSession *s) { return s->loginPsn("psn-code-4f8a1c", "vantorra", 2, "de", nullptr); },
      {"psn-code-4f8a1c"}, {}},
    {"steam",
      [](OvSession *s) {
        return s->loginSteam(true, (const uint8_t *)ov_steam_ticket.data(), uint32_t(ov_steam_ticket.size()), 480, "nick",
          "en", true);
      },
      {}, {ov_steam_ticket}},
    {"dmm", [](OvSession *s) { return s->loginDmm(0, "dmm7", "dmm-token-77a1", "app9", "vantorra"); },
      {"dmm-token-77a1"}, {}},
    {"xbox", [](OvSession *s) { return s->loginXbox("XBL3.0 x=xbox-auth-5e2d", "xbox-signature-91c4"); },
      {"xbox-auth-5e2d", "xbox-signature-91c4"}, {}},
    {"switch", [](OvSession *s) { return s->loginNSwitch("switch-token-3b7f", "nick", "vantorra"); },
      {"switch-token-3b7f"}, {}},
    {"epic", [](OvSession *s) { return s->loginEpic("epic-token-6d2a", "vantorra"); }, {"epic-token-6d2a"}, {}},
    {"kongzhong", [](OvSession *s) { return s->loginKongZhong("kz-token-8e1f"); }, {"kz-token-8e1f"}, {}},
    {"apple", [](OvSession *s) { return s->loginApple("apple-id-token-2c9b"); }, {"apple-id-token-2c9b"}, {}},
    {"googleplay", [](OvSession *s) { return s->loginGooglePlay("gp-code-7a3e", "fb1"); }, {"gp-code-7a3e"}, {}},
    {"wegame", [](OvSession *s) { return s->loginWegame(5, "wegame-ticket-4d8c", nullptr); }, {"wegame-ticket-4d8c"},
      {}},
    {"firebase", [](OvSession *s) { return s->loginFirebase("firebase-user-1", false); },
      {ov_test_sha1("fbkey-5d1e0c7afirebase-user-1")}, {}},
    {"guest", [](OvSession *s) { return s->loginGuest("device-0123456789", nullptr, true); },
      {ov_test_sha1("guestkey-93b2f4e8" + ov_test_sha1("device-0123456789"))}, {}},
    {"facebook", [](OvSession *s) { return s->loginFacebook("fb-token-1e5a", false); }, {"fb-token-1e5a"}, {}},
    {"samsung", [](OvSession *s) { return s->loginSamsung("samsung-token-9f2b"); }, {"samsung-token-9f2b"}, {}},
    {"external", [](OvSession *s) { return s->loginExternal("external-bearer-6c1d"); }, {"external-bearer-6c1d"},
      {}},
    {"huawei", [](OvSession *s) { return s->loginHuawei("hw-token-3a7e"); }, {"hw-token-3a7e"}, {}},
    {"nvidia", [](OvSession *s) { return s->loginNvidia("nvidia-token-5b8f"); }, {"nvidia-token-5b8f"}, {}},
    {"vk", [](OvSession *s) { return s->loginVk("vk-token-2d6c", "vkc"); }, {"vk-token-2d6c"}, {}},
    {"tencent", [](OvSession *s) { return s->loginTencent(); }, {}, {tencent_qq_sign}},
  };
  LogCapture log;
  Secrets secrets;
  {
    SessionPtr session = verbose_session(service);
    ASSERT_EQ(
      session->setParam(33, ("https://127.0.0.1:" + std::to_string(service->httpsPort) + "/login_wegame.php").c_str()),
      0u);
    // Steam's login sends the session's token along.
    ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
    secrets.add(alice_pw);
    secrets.addTokens(session.get());
    // All channels share one session and one log. EXPECT inside the loop lets the remaining
    // channels run when one login fails.
    for (const Channel &c : channels)
    {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.login(session.get()), 0u);
      for (const std::string &secret : c.sent)
        secrets.add(secret);
      for (const std::string &secret : c.bytes)
        secrets.addBytes(secret);
      // Read at once, since the next channel's login replaces them.
      secrets.addTokens(session.get());
    }
  }
  tenproxy_set_library(nullptr);
  unsetenv("XDG_DATA_HOME");
  // With 19 channels the floor is 57. Each channel can add three values through addTokens() and at
  // least one secret of its own, so the check fails if logins stop yielding tokens.
  secrets.expectNoneIn(log.lines(), 3 * std::size(channels));
}
