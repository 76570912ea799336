// Password, two-step and token logins and the token renewal against the
// online-service stand-in: a row per form and answer mode, with the status,
// the session's login state afterwards and the request the service got.
#include "ov_file.h"
#include "ov_sessionTestKit.h"

namespace
{
// Logs in by password, two-step code and token, and compares the status, the session's login state
// and the recorded requests. Faults armed on the test service choose how it answers the next
// login, and reset() clears them along with the recorded requests. A login that succeeds leaves a
// token in the session, which renewToken later sends and replaces. Several tests therefore depend
// on the order of their calls, since a refused token also ends the login that an earlier step set
// up.
class SessionLogin : public SessionTest
{
protected:
  // Returns a copy, so a token saved before a renewal can be compared with the one after it.
  std::string token()
  {
    std::string t;
    session->getToken(t);
    return t;
  }
  // Bit 0 of the state is the login flag.
  bool loggedIn() { return session->getState() & 1; }
};
} // namespace

TEST_F(SessionLogin, PasswordLoginAnswers)
{
  const struct
  {
    const char *mode; // stand-in answer mode, or null
    const char *password;
    // A refusal with a known status keeps its own code, such as 11 for "frozen", while the modes
    // from "nonjson" down all come out as the general failure 0xffff.
    uint32_t status;
    bool loggedIn;
    // Set only by the wrong-login answers; the other refusals leave the message empty.
    const char *loginMsg;
  } cases[] = {
    {nullptr, alice_pw, 0, true, ""},
    {nullptr, "wrong", 3, false, "Wrong login or password"},
    {"loginerror", alice_pw, 3, false, "Wrong login or password"},
    {"frozen", alice_pw, 11, false, ""},
    {"bruteforce", alice_pw, 12, false, ""},
    {"psnrestricted", alice_pw, 16, false, ""},
    {"2steperror", alice_pw, 22, false, ""},
    {"expired", alice_pw, 9, false, ""},
    {"nonjson", alice_pw, 0xffff, false, ""},
    {"nostatus", alice_pw, 0xffff, false, ""},
    {"lowerstatus", alice_pw, 0xffff, false, ""},
    {"truncjson", alice_pw, 0xffff, false, ""},
    {"truncated", alice_pw, 0xffff, false, ""},
    {"status", alice_pw, 0xffff, false, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.mode ? c.mode : c.password);
    // A new session per row, so that neither a login nor a message from the row before can satisfy
    // the checks.
    SessionPtr fresh = ov_test_session(service);
    ASSERT_TRUE(service->reset());
    if (c.mode)
    {
      ASSERT_TRUE(service->fault("/login.php", "*", c.mode, 1));
    }
    EXPECT_EQ(fresh->login(alice, c.password, true, nullptr), c.status);
    EXPECT_EQ(bool(fresh->getState() & 1), c.loggedIn);
    std::string msg;
    fresh->getLoginMsg(msg);
    EXPECT_EQ(msg, c.loginMsg);
  }
}

// Follows one successful login from the fields of its request to the values kept in the session
// and in the user object.
TEST_F(SessionLogin, PasswordLoginSendsItsFieldsAndStoresTheUser)
{
  ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/login.php");
  EXPECT_EQ(sent[0].field("login"), alice);
  EXPECT_EQ(sent[0].field("v"), "2");
  // Sent because this session has no application id; the next test sets one and expects the field
  // to be absent.
  EXPECT_EQ(sent[0].field("nojwt"), "1");
  EXPECT_EQ(sent[0].field("game"), "vantorra");
  EXPECT_EQ(sent[0].field("client"), ov_machine_id());
  // Absent while the third argument of login is true. With false it carries the machine id, as the
  // next test shows.
  EXPECT_EQ(sent[0].field("declient"), "<absent>");
  EXPECT_EQ(sent[0].field("gapp_id"), "<absent>");
  EXPECT_EQ(sent[0].field("meta"), "<absent>");

  EXPECT_TRUE(loggedIn());
  // Only the prefix is compared, as the rest of the token is not known here.
  EXPECT_EQ(token().substr(0, 3), "tok");
  EXPECT_EQ(session->getTokenExp(), 3600);
  // The expiry is the login time plus the 3600 seconds of life; the five seconds of slack cover
  // the time that passes before this line.
  EXPECT_NEAR(double(session->getTokenExpiry()), double(time(nullptr) + 3600), 5.0);
  EXPECT_EQ(session->getFcm(), 0);
  std::string country, jwt, login_if_fcm;
  session->getCountry(country);
  session->getJwt(jwt);
  session->getLoginIfFcm(login_if_fcm);
  EXPECT_EQ(country, "DE");
  EXPECT_EQ(jwt.substr(0, 3), "eyJ");
  EXPECT_EQ(login_if_fcm, alice);

  IOvmira2UserInfo *user = nullptr;
  ASSERT_EQ(session->getBasicUserInfo(&user), 0u);
  EXPECT_EQ(user->getUserId(), 1001);
  EXPECT_STREQ(user->getNick(), "alice");
  EXPECT_STREQ(user->getNickOrig(), "Alice");
  EXPECT_STREQ(user->getNickSfx(), "#7");
  EXPECT_EQ(user->getFlags(), 36u);
  EXPECT_EQ(user->getToken(), token());
  // Meta is kept only when the session asks for it.
  const char *key, *value;
  // Rewinds the iteration, so the false below means that there are no entries and not that they
  // were already read.
  user->resetMeta();
  EXPECT_FALSE(user->nextMeta(&key, &value));
  user->release();
}

TEST_F(SessionLogin, ApplicationIdAndMetaChangeTheRequest)
{
  // The second argument is the application id, which the request must carry as gapp_id.
  SessionPtr app = ov_test_session(service, 7);
  ASSERT_EQ(app->setIntParam(37, 1), 0u);
  // The game given here replaces the session's own "vantorra" in the request.
  ASSERT_EQ(app->login(alice, alice_pw, false, "othergame"), 0u);
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].field("gapp_id"), "7");
  EXPECT_EQ(sent[0].field("nojwt"), "<absent>");
  EXPECT_EQ(sent[0].field("meta"), "1");
  EXPECT_EQ(sent[0].field("game"), "othergame");
  EXPECT_EQ(sent[0].field("declient"), ov_machine_id());
  IOvmira2UserInfo *user = nullptr;
  ASSERT_EQ(app->getBasicUserInfo(&user), 0u);
  std::map<std::string, std::string> meta;
  const char *key, *value;
  user->resetMeta();
  while (user->nextMeta(&key, &value))
    meta[key] = value;
  EXPECT_EQ(meta, (std::map<std::string, std::string>{{"since", "2019"}, {"tier", "gold"}}));
  user->release();
}

TEST_F(SessionLogin, TwoStepAnswerStoresTheIdsAndTheCodeCompletesTheLogin)
{
  // Status 18 asks for the second step: the password was accepted but the session is not logged in
  // yet.
  EXPECT_EQ(session->login(bob, bob_pw, true, nullptr), 18u);
  EXPECT_FALSE(loggedIn());
  EXPECT_TRUE(session->hasTwoStepIds());
  EXPECT_TRUE(session->hasJnPass());
  EXPECT_TRUE(session->hasTwoStepEmail());
  EXPECT_FALSE(session->hasVTR());
  // A wrong code gives 22, and the next call with the right one still completes the login.
  EXPECT_EQ(session->twoStepLogin(bob, bob_pw, "000000", true), 22u);
  EXPECT_FALSE(loggedIn());
  EXPECT_EQ(session->twoStepLogin(bob, bob_pw, "482913", true), 0u);
  EXPECT_TRUE(loggedIn());
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  // The password login, the wrong code and the right code, so index 2 is the request that
  // succeeded.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].field("2step"), "482913");
  EXPECT_EQ(sent[2].field("v"), "<absent>");
  // The next password login empties the ids before it sends anything.
  ASSERT_TRUE(service->fault("/login.php", "*", "down", -1));
  EXPECT_EQ(session->login(alice, alice_pw, true, nullptr), 0xffffu);
  EXPECT_FALSE(session->hasTwoStepIds());
}

// The answer that gives a password login status 16 must pass for a token login, with the tags
// still stored for the caller to see.
TEST_F(SessionLogin, PsnRestrictedTagsRefuseOnlyPasswordLogins)
{
  ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  const std::string first = token();
  ASSERT_TRUE(service->fault("/login_token.php", "*", "psnrestricted", 1));
  EXPECT_EQ(session->loginToken(first.c_str()), 0u);
  // The login replaced the old token with the one from the answer.
  EXPECT_NE(token(), first);
  IOvmira2UserInfo *user = nullptr;
  ASSERT_EQ(session->getBasicUserInfo(&user), 0u);
  IOvmira2Strings *tags = user->getTags();
  EXPECT_EQ(tags->count(), 3u);
  // The tag list is a separate reference and is released apart from the user.
  tags->release();
  user->release();
}

TEST_F(SessionLogin, TokenLoginAndRenewal)
{
  // Without a token the renewal ends with 4 before any request is made, as the empty record
  // confirms.
  EXPECT_EQ(session->renewToken(), 4u);
  EXPECT_TRUE(ov_recorded(service).empty());
  EXPECT_EQ(session->loginToken("tokunknown"), 3u);
  ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  const std::string first = token();
  ASSERT_EQ(session->renewToken(), 0u);
  const std::string renewed = token();
  EXPECT_NE(renewed, first);
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  // The unknown token, the password login and the renewal; the first renewal sent nothing, so
  // index 2 is the one that worked.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].path, "/login_token.php");
  EXPECT_EQ(sent[2].field("token"), first);
  EXPECT_EQ(sent[2].field("game"), "<absent>");

  // An expired token is refused with its own status and kept.
  ASSERT_TRUE(service->control("clock", "{\"advance\": 3601}"));
  EXPECT_EQ(session->renewToken(), 9u);
  EXPECT_EQ(token(), renewed);
  EXPECT_TRUE(loggedIn());
  // A token the service does not know is dropped, and with it the login.
  ASSERT_TRUE(service->fault("/login_token.php", "*", "loginerror", 1));
  EXPECT_EQ(session->renewToken(), 3u);
  EXPECT_EQ(token(), "");
  EXPECT_FALSE(loggedIn());
  // Back to the status of the first line, since the refusal left nothing to renew.
  EXPECT_EQ(session->renewToken(), 4u);
}

// The token refused is not the one the session holds, yet the valid one from the password login is
// dropped too.
TEST_F(SessionLogin, RefusedTokenLoginDropsTheToken)
{
  ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  EXPECT_EQ(session->loginToken("tokunknown"), 3u);
  EXPECT_EQ(token(), "");
  EXPECT_FALSE(loggedIn());
}

TEST_F(SessionLogin, AccountFallbackAddressOnlyWhileAllowed)
{
  ASSERT_EQ(session->setParam(17, "127.0.0.2"), 0u);
  // The fault applies to the main address only, so the fallback set above can still answer.
  ASSERT_TRUE(service->fault("/login.php", "127.0.0.1", "down", -1));
  EXPECT_EQ(session->login(alice, alice_pw, true, nullptr), 0u);
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  ASSERT_FALSE(sent.empty());
  // Only the last request is checked, because the failed attempts at the main address may be
  // recorded before it.
  EXPECT_EQ(sent.back().host, "127.0.0.2");

  ASSERT_TRUE(service->reset());
  // Armed again because reset() has cleared it.
  ASSERT_TRUE(service->fault("/login.php", "127.0.0.1", "down", -1));
  // Zero switches the fallback off while its address stays set, so the failure below comes from
  // the switch and not from a missing address.
  ASSERT_EQ(session->setIntParam(16, 0), 0u);
  EXPECT_EQ(session->login(alice, alice_pw, true, nullptr), 0xffffu);
  for (const RecordedRequest &r : ov_recorded(service))
    EXPECT_EQ(r.host, "127.0.0.1");
}
