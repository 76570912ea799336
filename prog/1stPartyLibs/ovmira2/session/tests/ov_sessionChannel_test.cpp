// Platform, partner and short-token logins against the stand-in: a row per
// channel with its slot and arguments, the status, what the service got and
// what the session keeps.
#include <testServices.h>
#include "ov_file.h"
#include "ov_sessionTestKit.h"
#include "ov_text.h"

#include <functional>
#include <stdlib.h>

namespace
{


// Runs the platform, partner and device logins against a local test service and checks both the
// status and the recorded request. The first two tests walk the rows of channels(), passing an
// identity to call and using path and sent as the expected request or the place to inject a fault.
// Sessions from fresh() carry the keys and the address that some rows depend on. The other tests
// call the slots directly to check values kept from answers, login URL joining, argument refusals
// and the status file written after an NVIDIA login.
class SessionChannel : public SessionTest
{
protected:
  SessionPtr fresh() override
  {
    SessionPtr s = ov_test_session(service);
    // The firebase and guest rows compute their expected sign from these two literals, so a key
    // changed here must change in channels() as well.
    EXPECT_EQ(s->setParam(34, "fbkey-5d1e0c7a"), 0u);
    EXPECT_EQ(s->setParam(35, "guestkey-93b2f4e8"), 0u);
    // The service's port is known only at run time, so the address is put together here; the
    // wegame row then expects the path of this URL.
    EXPECT_EQ(s->setParam(33, ("https://127.0.0.1:" + std::to_string(service->httpsPort) + "/login_wegame.php").c_str()),
      0u);
    return s;
  }
};

// The identity is left open so that one row serves both the accepted login with "id-1" and the
// refused one.
struct Channel
{
  // Goes into SCOPED_TRACE, so a failure inside the shared loops tells which row it came from.
  const char *name;
  // Runs the slot to its end and returns its status; the other arguments are fixed in the row and
  // must match the values in sent.
  std::function<uint32_t(OvSession *, const char *identity)> call;
  // Compared with the recorded path, and also the key under which the refusal test arms its
  // faults.
  const char *path;
  // field (or "header:Name") -> value sent with the identity "id-1"
  std::map<std::string, std::string> sent;
};

// Built once on the first call and shared read-only by the tests. A value of "<absent>" means the
// field must not be sent at all, as for the null PSN title. The guest row appends "-device"
// because guest ids under ten characters are refused: "id-1" has four, "id-1-device" eleven. The
// wegame id is the largest unsigned 64-bit number, which would show up as -1 if it were formatted
// as signed.
const std::vector<Channel> &channels()
{
  static const std::vector<Channel> rows = {
    {"psn", [](OvSession *s, const char *id) { return s->loginPsn(id, "vantorra", 2, "de", nullptr); },
      "/login_psn.php", {{"code", "id-1"}, {"issuer", "2"}, {"lang", "de"}, {"title", "<absent>"}}},
    {"steam",
      [](OvSession *s, const char *id) {
        // The slot takes raw ticket bytes, so "id-1" is exchanged for the ticket the service
        // accepts, while another identity such as "refused" goes out as its own bytes and is
        // turned down.
        std::string bytes(strcmp(id, "id-1") == 0 ? ov_steam_ticket : id);
        return s->loginSteam(false, (const uint8_t *)bytes.data(), uint32_t(bytes.size()), 480, "nick", "en", true);
      },
      "/login_steam.php", {}},
    {"dmm", [](OvSession *s, const char *id) { return s->loginDmm(0, "dmm7", id, "app9", "othergame"); },
      "/login_dmm.php", {{"dmm_id", "dmm7"}, {"dmm_token", "id-1"}, {"app_id", "app9"}, {"game", "othergame"}}},
    {"xbox", [](OvSession *s, const char *id) { return s->loginXbox(id, "sig"); }, "/login_live.php",
      {{"header:Authorization", "id-1"}, {"header:Signature", "sig"}, {"game", "vantorra"}}},
    {"switch", [](OvSession *s, const char *id) { return s->loginNSwitch(id, "nick", "vantorra"); },
      "/login_nintendo.php", {{"header:Authorization", "Bearer id-1"}, {"lang", "en-US"}, {"nick", "nick"}}},
    {"epic", [](OvSession *s, const char *id) { return s->loginEpic(id, "vantorra"); }, "/login_epic.php",
      {{"epic_token", "id-1"}}},
    {"kongzhong", [](OvSession *s, const char *id) { return s->loginKongZhong(id); }, "/login.php",
      {{"kz_token", "id-1"}}},
    {"apple", [](OvSession *s, const char *id) { return s->loginApple(id); }, "/login_apple.php", {{"id_token", "id-1"}}},
    {"googleplay", [](OvSession *s, const char *id) { return s->loginGooglePlay(id, "fb1"); }, "/login_googleplay.php",
      {{"code", "id-1"}, {"firebase_id", "fb1"}}},
    {"wegame", [](OvSession *s, const char *id) { return s->loginWegame(18446744073709551615ull, id, nullptr); },
      "/login_wegame.php", {{"ticket", "id-1"}, {"wegame_id", "18446744073709551615"}, {"nick", "<absent>"}}},
    {"firebase", [](OvSession *s, const char *id) { return s->loginFirebase(id, true); }, "/login_firebase.php",
      {{"firebase_id", "id-1"}, {"sign", ov_test_sha1("fbkey-5d1e0c7aid-1")}, {"known", "1"}}},
    {"guest", [](OvSession *s, const char *id) { return s->loginGuest((std::string(id) + "-device").c_str(), "g", false); },
      "/login_guest.php",
      {{"guest_id", ov_test_sha1("id-1-device")}, {"sign", ov_test_sha1("guestkey-93b2f4e8" + ov_test_sha1("id-1-device"))}, {"nick", "g"},
        {"known", "<absent>"}}},
    {"facebook", [](OvSession *s, const char *id) { return s->loginFacebook(id, true); }, "/login_facebook.php",
      {{"fb_token", "id-1"}, {"limited", "1"}}},
    {"samsung", [](OvSession *s, const char *id) { return s->loginSamsung(id); }, "/login_samsung.php",
      {{"samsung_token", "id-1"}}},
    {"external", [](OvSession *s, const char *id) { return s->loginExternal(id); }, "/login_external.php",
      {{"header:Authorization", "Bearer id-1"}}},
    {"huawei", [](OvSession *s, const char *id) { return s->loginHuawei(id); }, "/login_huawei.php",
      {{"hw_token", "id-1"}}},
    {"nvidia", [](OvSession *s, const char *id) { return s->loginNvidia(id); }, "/login_nvidia.php",
      {{"nvidia_token", "id-1"}}},
    {"vk", [](OvSession *s, const char *id) { return s->loginVk(id, "vkc"); }, "/login_vk.php",
      {{"vk_token", "id-1"}, {"vk_client_id", "vkc"}}},
  };
  return rows;
}
} // namespace

TEST_F(SessionChannel, EveryChannelLogsInAndSendsItsFields)
{
  for (const Channel &c : channels())
  {
    SCOPED_TRACE(c.name);
    // Clears the requests of the previous row, without which the count of one below would fail
    // from the second row on.
    ASSERT_TRUE(service->reset());
    SessionPtr s = fresh();
    EXPECT_EQ(c.call(s.get(), "id-1"), 0u);
    // Bit 0 of the state is the logged-in flag.
    EXPECT_TRUE(s->getState() & 1);
    const std::vector<RecordedRequest> sent = ov_recorded(service);
    // Has to be an ASSERT, since the lines below index sent[0]. It also proves that a login needs
    // no second request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.path);
    for (const auto &field : c.sent)
    {
      // The prefix is seven characters long, so "header:Signature" looks up the header
      // "Signature". A header that did not arrive compares as "<absent>", which keeps at() from
      // throwing.
      if (field.first.compare(0, 7, "header:") == 0)
        EXPECT_EQ(sent[0].headers.count(field.first.substr(7)) ? sent[0].headers.at(field.first.substr(7)) : "<absent>",
          field.second)
          << field.first;
      else
        EXPECT_EQ(sent[0].field(field.first), field.second) << field.first;
    }
  }
}

// Takes one session per row through a refused identity and three injected answers. The last call
// must still succeed, which shows that earlier refusals do not block the session.
TEST_F(SessionChannel, RefusedIdentitiesAndBruteforceRefinement)
{
  for (const Channel &c : channels())
  {
    SCOPED_TRACE(c.name);
    SessionPtr s = fresh();
    EXPECT_EQ(c.call(s.get(), "refused"), 3u);
    EXPECT_FALSE(s->getState() & 1);
    // Each fault is armed for a single answer just before the call that uses it up, so the status
    // checked next belongs to that fault alone.
    ASSERT_TRUE(service->fault(c.path, "*", "bruteforce", 1));
    EXPECT_EQ(c.call(s.get(), "id-1"), 12u);
    ASSERT_TRUE(service->fault(c.path, "*", "frozen", 1));
    EXPECT_EQ(c.call(s.get(), "id-1"), 11u);
    // Only the password logins refuse a restricted account.
    ASSERT_TRUE(service->fault(c.path, "*", "psnrestricted", 1));
    EXPECT_EQ(c.call(s.get(), "id-1"), 0u);
  }
}

// Logs the same session in through several channels, so each getter is read right after the login
// whose answer sets it.
TEST_F(SessionChannel, ChannelValuesKeptFromTheAnswer)
{
  EXPECT_EQ(session->loginPsn("id-1", "vantorra", 0, nullptr, "t1"), 0u);
  EXPECT_TRUE(session->hasPsnPlus());
  // False here and true after the Xbox login, so the flag must come from that answer.
  EXPECT_FALSE(session->hasGamePass());
  EXPECT_EQ(session->loginXbox("id-1", nullptr), 0u);
  EXPECT_TRUE(session->hasGamePass());
  // An empty token is accepted as long as the nick and game are given. The login returns 0 and
  // still leaves an eShop error behind for the getters.
  EXPECT_EQ(session->loginNSwitch("", "nick", "vantorra"), 0u);
  EXPECT_EQ(session->getEshopError(), 3);
  std::string msg;
  session->getEshopMsg(msg);
  EXPECT_EQ(msg, "eShop is closed");
  EXPECT_EQ(session->loginKongZhong("id-1"), 0u);
  EXPECT_EQ(session->getFcm(), 1);
  // Partner logins keep the service's message whatever the status.
  ASSERT_TRUE(service->fault("/login_wegame.php", "*", "loginerror", 1));
  EXPECT_EQ(session->loginWegame(5, "id-1", "n"), 3u);
  // msg still holds the eShop text, so the comparison also proves that the getter wrote to it.
  session->getLoginMsg(msg);
  EXPECT_EQ(msg, "WeGame ticket expired");
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  // Index 0 is the PSN login at the top. Its null language goes out as an empty field, not
  // "<absent>", unlike a null title, which is left out.
  EXPECT_EQ(sent[0].field("title"), "t1");
  EXPECT_EQ(sent[0].field("lang"), "");
}

// Covers the ways the code can meet the URL: no code leaves it alone, a URL without a query gets
// "?", one with a query gets "&", and a channelcode already present wins over the parameter.
TEST_F(SessionChannel, PartnerChannelCodeJoinsTheLoginUrlOnce)
{
  const std::string base = "https://127.0.0.1:" + std::to_string(service->httpsPort) + "/login.php";
  const struct
  {
    const char *channelCode;
    // The address given to the session, and the path with query that must arrive at the service.
    std::string loginUrl, target;
  } cases[] = {
    {"", base, "/login.php"},
    {"cc7", base, "/login.php?channelcode=cc7"},
    {"cc7", base + "?x=1", "/login.php?x=1&channelcode=cc7"},
    {"cc7", base + "?channelcode=mine", "/login.php?channelcode=mine"},
  };
  for (const auto &c : cases)
  {
    ASSERT_TRUE(service->reset());
    SessionPtr s = fresh();
    ASSERT_EQ(s->setParam(38, c.channelCode), 0u);
    ASSERT_EQ(s->setParam(6, c.loginUrl.c_str()), 0u);
    // This slot posts to the address set as parameter 6, so the joined URL can be seen in its
    // request.
    EXPECT_EQ(s->loginKongZhong("id-1"), 0u);
    const std::vector<std::string> lines = service->requests();
    ASSERT_EQ(lines.size(), 1u);
    // The raw request line is compared because it shows the query exactly as sent, including the
    // order of its parts.
    EXPECT_EQ(lines[0], "127.0.0.1 https POST " + c.target);
  }
}

// Bad arguments must give status 2 before anything is sent. Each call breaks one rule and keeps
// the rest valid, so that no other check can produce the 2.
TEST_F(SessionChannel, ArgumentChecks)
{
  const uint8_t ticket[] = {1};
  EXPECT_EQ(session->loginSteam(false, nullptr, 4, 1, "n", "en", false), 2u);
  EXPECT_EQ(session->loginSteam(false, ticket, 0, 1, "n", "en", false), 2u);
  EXPECT_EQ(session->loginSteam(false, ticket, 1, 1, "", "en", false), 2u);
  EXPECT_EQ(session->loginNSwitch(nullptr, "n", "g"), 2u);
  // The empty token is allowed in itself, so it is the empty game name that is refused here.
  EXPECT_EQ(session->loginNSwitch("", "n", ""), 2u);
  EXPECT_EQ(session->loginPsn("c", nullptr, 0, nullptr, nullptr), 2u);
  // Nine characters, one below the accepted length.
  EXPECT_EQ(session->loginGuest("123456789", nullptr, false), 2u);
  EXPECT_EQ(session->loginVk("t", ""), 2u);
  EXPECT_EQ(session->loginAppleAsync("t", nullptr), 2u);
  EXPECT_EQ(session->loginWegame(1, "", nullptr), 2u);
  // Made without the keys that fresh() sets. Both ids below are long enough, so only the missing
  // key can cause the refusal.
  SessionPtr keyless = ov_test_session(service);
  EXPECT_EQ(keyless->loginFirebase("id-1", false), 2u);
  EXPECT_EQ(keyless->loginGuest("0123456789", nullptr, false), 2u);
  // Must stay ahead of the two logins below, which succeed and do send requests.
  EXPECT_TRUE(ov_recorded(service).empty());
  // A ten-character guest id is long enough; a null handle runs synchronously.
  EXPECT_EQ(session->loginGuestAsync("0123456789", nullptr, nullptr, false), 0u);
  EXPECT_EQ(session->loginFirebaseAsync("id-1", nullptr, false), 0u);
}

// Checks the file's text after a successful and a refused login, then that unsuitable game names
// create no file.
TEST_F(SessionChannel, NvidiaStatusFileForTheGameOnly)
{
  const std::string home = ov_make_temp_folder("ovgfn");
  // Moves the output below a temporary folder. The variable belongs to the whole process, so it is
  // unset at the end.
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const std::string file = home + "/Brannoc/GFN/vantorra.json";
  // Reads the file afresh on each call, so the second check sees what the refused login wrote.
  auto read = [&] {
    OvBytes bytes;
    ov_read_file(OvPath(file.c_str()), bytes);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(session->loginNvidia("id-1"), 0u);
  EXPECT_EQ(read(), "{\"nick\":\"alice\",\"status\":\"OK\",\"user_id\":\"1001\"}");
  ASSERT_TRUE(service->fault("/login_nvidia.php", "*", "frozen", 1));
  EXPECT_EQ(session->loginNvidia("id-1"), 11u);
  // The refusal replaces the whole file: nick and user_id of the earlier login are gone.
  EXPECT_EQ(read(), "{\"error\":\"Account frozen by support\",\"status\":\"FROZEN\"}");
  // A game name that is not one plain file name writes nowhere.
  for (const char *game : {"../escape", "a/b", "tab\tname", ".."})
  {
    // Built by hand because the game name, which becomes the file name, is a constructor argument.
    SessionPtr s(new OvSession("ovtest", game, 0, nullptr));
    const std::string host = "127.0.0.1:" + std::to_string(service->httpsPort);
    ASSERT_EQ(s->setParam(40, host.c_str()), 0u);
    EXPECT_EQ(s->loginNvidia("id-1"), 0u) << game;
  }
  // The search goes through subfolders and finds only vantorra.json. A name like "../escape" would
  // have landed in Brannoc, still below home, and raised the count.
  EXPECT_EQ(ov_find_files(OvPath(home.c_str()), "*", true).size(), 1u);
  unsetenv("XDG_DATA_HOME");
}
