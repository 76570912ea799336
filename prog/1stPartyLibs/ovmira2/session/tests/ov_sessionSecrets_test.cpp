// A whole session with verbose transfer dumps on: its log must hold none of
// the secrets the run sent or received.
#include "ov_childProcess.h"
#include "ov_file.h"
#include "ov_logCapture.h"
#include "ov_sessionTestKit.h"
#include "ov_url.h"

#include <osApiWrappers/kvl_shellExecute.h>

#include <stdlib.h>

namespace
{
// Collects every secret of the run as it appears.
struct Secrets
{
  std::vector<std::string> values;
  void add(const std::string &value)
  {
    if (value.size() >= 6)
      values.push_back(value);
  }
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
};
} // namespace

TEST(SessionSecrets, VerboseRunLogsNoSecret)
{
  const OvService *service = ov_service();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->reset());
  const std::string browser_log = ov_make_temp_folder("ovbrowser") + "/opened.txt";
  setenv("OV_FAKE_BROWSER_LOG", browser_log.c_str(), 1);
  setenv("OV_FAKE_BROWSER_CONTROL", service->http("127.0.0.1", "/control/gsid").c_str(), 1);
  setenv("OV_FAKE_BROWSER_LOGIN", "alice@lan.ovtest", 1);
  set_shell_open_program(KV_TEST_DATA_DIR "/fake_browser.py");

  LogCapture log;
  Secrets secrets;
  {
    SessionPtr session = ov_test_session(service);
    ASSERT_EQ(session->setIntParam(5, 1), 0u);
    ASSERT_EQ(session->setParam(34, "fbkey-5d1e0c7a"), 0u);
    ASSERT_EQ(session->setParam(35, "guestkey-93b2f4e8"), 0u);
    ASSERT_EQ(session->setParam(OV_PARAM_WEB_SITE, "https://www.lan.ovtest"), 0u);
    secrets.add("Alice-pw-7f3k9q");
    secrets.add("Bob-pw-2m8x4z");
    secrets.add("482913");
    secrets.add("fbkey-5d1e0c7a");
    secrets.add("guestkey-93b2f4e8");

    ASSERT_EQ(session->login("bob@lan.ovtest", "Bob-pw-2m8x4z", true, nullptr), 18u);
    std::string message;
    ASSERT_EQ(session->getTwoStepCode(message), 0u);
    ASSERT_EQ(session->twoStepLogin("bob@lan.ovtest", "Bob-pw-2m8x4z", "482913", true), 0u);
    secrets.addTokens(session.get());
    ASSERT_EQ(session->login("alice@lan.ovtest", "Alice-pw-7f3k9q", false, nullptr), 0u);
    secrets.addTokens(session.get());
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
    secrets.add(text.substr(text.find("stoken=") + 7, text.find('&') - text.find("stoken=") - 7));
    ASSERT_EQ(session->getSsoLoggedUrl("/shop", text, nullptr, nullptr), 0u);
    secrets.add(text.substr(text.find("short_token=") + 12, text.find('&') - text.find("short_token=") - 12));
    ASSERT_EQ(session->loginToken([&] {
      std::string t;
      session->getToken(t);
      return t;
    }().c_str()),
      0u);
    secrets.addTokens(session.get());
    std::string gsid;
    ASSERT_EQ(session->getWebLoginSessionId(gsid), 0u);
    secrets.add(gsid);
    ASSERT_EQ(session->webLogin(gsid.c_str()), 0u);
    secrets.addTokens(session.get());
    const std::string firebase_sign = ov_sha1_hex((const uint8_t *)"fbkey-5d1e0c7afirebase-user-1", 29);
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
  for (int i = 0; i < 200 && pages.find("token_login") == std::string::npos; i++, ov_sleep(50))
  {
    OvBytes bytes;
    ov_read_file(OvPath(browser_log.c_str()), bytes);
    pages.assign(bytes.begin(), bytes.end());
  }
  const size_t at = pages.find("token_login.php?stoken=");
  ASSERT_NE(at, std::string::npos) << pages;
  secrets.add(pages.substr(at + 23, pages.find('&', at) - at - 23));
  set_shell_open_program(nullptr);
  unsetenv("OV_FAKE_BROWSER_LOGIN");

  OvBytes machine;
  ov_read_file(ov_machine_id_source(), machine);
  secrets.add(ov_trim_buffer(machine));

  const std::vector<std::string> lines = log.lines();
  ASSERT_GT(lines.size(), 100u) << "the verbose dumps did not reach the log";
  size_t leaks = 0;
  for (const std::string &secret : secrets.values)
    for (const std::string &form : {secret, ov_url_encode(secret)})
      for (const std::string &line : lines)
        if (line.find(form) != std::string::npos)
        {
          leaks++;
          ADD_FAILURE() << "secret " << form.substr(0, 3) << "... in: " << line.substr(0, 300);
        }
  EXPECT_EQ(leaks, 0u);
  EXPECT_GT(secrets.values.size(), 30u);
}
