// Session requests that the stand-in redirects to another of its addresses,
// one the session does not know: whatever carries a password, a token or a
// body stays with the host it was meant for, and the machine identifier goes
// to the session's own hosts only.
#include "ov_file.h"
#include "ov_sessionTestKit.h"

#include <functional>

namespace
{
class SessionRedirect : public SessionTest
{
protected:
  // A redirect to the same path at the stand-in's second address.
  std::string elsewhere(const char *status, const std::string &path) const
  {
    return std::string(status) + " https://127.0.0.2:" + std::to_string(service->httpsPort) + path;
  }
  std::vector<std::string> askedHosts() const
  {
    std::vector<std::string> hosts;
    for (const RecordedRequest &r : ov_recorded(service))
      hosts.push_back(r.host);
    return hosts;
  }
};
} // namespace

// Before, a 307 took the password to the other host and its answer counted
// as a login.
TEST_F(SessionRedirect, LoginsNeverFollowARedirectToAnotherHost)
{
  const uint8_t ticket[] = {1, 2, 3};
  struct Case
  {
    const char *what, *path;
    std::function<uint32_t(OvSession *)> login;
  } cases[] = {
    {"password", "/login.php", [](OvSession *s) { return s->login(alice, alice_pw, true, nullptr); }},
    {"two-step code", "/login.php", [](OvSession *s) { return s->twoStepLogin(bob, bob_pw, "482913", true); }},
    {"token", "/login_token.php", [](OvSession *s) { return s->loginToken("tok-never-issued"); }},
    {"headers", "/login_live.php", [](OvSession *s) { return s->loginXbox("XBL3.0 x=1;t", "sig-1"); }},
    {"multipart", "/login_steam.php",
      [&](OvSession *s) { return s->loginSteam(false, ticket, sizeof(ticket), 480, "nick", "en", false); }},
  };
  for (const Case &c : cases)
  {
    for (const char *status : {"302", "307", "308"})
    {
      SCOPED_TRACE(std::string(c.what) + " " + status);
      ASSERT_TRUE(service->reset());
      SessionPtr s = fresh();
      ASSERT_TRUE(service->fault(c.path, "127.0.0.1", "redirect", 1, elsewhere(status, c.path)));
      EXPECT_EQ(c.login(s.get()), 0xffffu);
      EXPECT_FALSE(s->getState() & 1);
      EXPECT_EQ(askedHosts(), std::vector<std::string>{"127.0.0.1"});
    }
  }
}

// A request without a body or credentials follows, but the other host is not
// told who the machine is.
TEST_F(SessionRedirect, TheMachineIdGoesToTheSessionsHostsOnly)
{
  ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "version": "1.2.3"})"));
  ASSERT_TRUE(service->fault("/ovitem/get_version.php", "127.0.0.1", "redirect", 1,
    elsewhere("302", "/ovitem/get_version.php?proj=vantorra&tag=")));
  std::string version;
  EXPECT_EQ(session->getVersion("vantorra", "", version), 0u);
  EXPECT_EQ(version, "1.2.3");
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].host, "127.0.0.1");
  EXPECT_EQ(sent[0].headers.count("X-Client-Id") ? sent[0].headers.at("X-Client-Id") : "<absent>", ov_machine_id());
  EXPECT_EQ(sent[1].host, "127.0.0.2");
  EXPECT_EQ(sent[1].headers.count("X-Client-Id"), 0u);
}
