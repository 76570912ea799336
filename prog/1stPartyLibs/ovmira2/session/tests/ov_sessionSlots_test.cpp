// The interface slots refuse missing arguments before anything is made or
// sent: a row per slot form, called through the three interface tables of
// one session whose hosts never resolve.
#include "ov_session.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One refused call. The closure is only stored here and runs when the test's loop reaches the row,
// so building the table calls nothing on the session.
struct Row
{
  const char *slot;
  // The closures capture the test's locals by reference, so they may run only while those locals
  // live and before the session is released.
  std::function<uint32_t()> call;
  // The exact answer expected: the table uses 2 for a bad argument, 4 for a missing login or jwt
  // and 7 for a missing local description. No row expects 0.
  uint32_t status;
};
} // namespace

// One session that never logs in serves the whole table, which shows the order of the checks as
// well as their answers: purchase with an empty id gives 2, while the same call with "g" passes
// the argument check and gives 4. A null place or handle likewise gives 2 although nobody is
// logged in.
TEST(OvSessionSlots, MissingArgumentsAnswerBeforeAnyAction)
{
  OvSession *session = new OvSession(nullptr, "vantorra", 0, nullptr);
  IOvmira2Session *s = session;
  IOvmira2UserProc *u = s->getUserProc();
  IOvmira2ItemProc *i = s->getItemProc();
  // Handed to the five asynchronous rows that are refused for another reason, such as an empty
  // project or a missing login. Its action must start as null for the check after the loop to mean
  // something.
  OvAsyncHandle h;
  // A valid place for text, so that getVersion with an empty project or applePurchase without a
  // login is refused for that reason alone.
  std::string out;
  IOvmira2Binary *bin = nullptr;
  // Separates the two getBasicUserInfo rows: a null place gives 2, the address of this pointer
  // gives 4.
  IOvmira2UserInfo *user = nullptr;
  // Passed with its true length 2, so the Steam rows fail only for the null handle or the null
  // out.
  const uint8_t ticket[] = {1, 2};
  const char *one[] = {"a"};
  // The first entry is good and the second empty, so with count 2 the call is refused only if the
  // check goes past the first entry.
  const char *empty_entry[] = {"a", ""};
  // A valid place for the version checks. With it checkVersion gets as far as the local
  // description and answers 7, where a null place answers 2.
  bool flag = false;
  int32_t count = 0;
  const std::vector<Row> rows = {
    {"login: empty password", [&] { return s->login("l", "", true, nullptr); }, 2},
    {"login: null login", [&] { return s->login(nullptr, "p", true, nullptr); }, 2},
    {"loginAsync: null handle", [&] { return s->loginAsync("l", "p", true, nullptr, nullptr); }, 2},
    {"twoStepLogin: empty code", [&] { return s->twoStepLogin("l", "p", "", true); }, 2},
    {"twoStepLoginAsync: null handle", [&] { return s->twoStepLoginAsync("l", "p", "c", true, nullptr); }, 2},
    {"loginPsnAsync: null handle", [&] { return s->loginPsnAsync("c", "g", 0, nullptr, nullptr, nullptr); }, 2},
    {"loginSteamAsync: null handle", [&] { return s->loginSteamAsync(false, ticket, 2, 1, "n", "en", false, nullptr); }, 2},
    {"loginDmm: empty game", [&] { return s->loginDmm(0, "i", "t", "a", ""); }, 2},
    {"loginXboxAsync: null handle", [&] { return s->loginXboxAsync("a", nullptr, nullptr); }, 2},
    {"loginEpic: null game", [&] { return s->loginEpic("t", nullptr); }, 2},
    {"loginApple: empty token", [&] { return s->loginApple(""); }, 2},
    {"loginGooglePlay: null code", [&] { return s->loginGooglePlay(nullptr, nullptr); }, 2},
    {"loginFacebookAsync: null handle", [&] { return s->loginFacebookAsync("t", false, nullptr); }, 2},
    {"loginSamsungAsync: null handle", [&] { return s->loginSamsungAsync("t", nullptr); }, 2},
    {"loginExternal: empty", [&] { return s->loginExternal(""); }, 2},
    {"loginHuaweiAsync: null handle", [&] { return s->loginHuaweiAsync("t", nullptr); }, 2},
    {"loginNvidia: empty", [&] { return s->loginNvidia(""); }, 2},
    {"loginVkAsync: null handle", [&] { return s->loginVkAsync("t", "c", nullptr); }, 2},
    {"loginToken: empty", [&] { return s->loginToken(""); }, 2},
    {"loginStokenAsync: null handle", [&] { return s->loginStokenAsync("t", nullptr); }, 2},
    {"loginSsoStoken: empty", [&] { return s->loginSsoStoken(""); }, 2},
    {"getWebLoginSessionIdString: null out", [&] { return s->getWebLoginSessionIdString(nullptr); }, 2},
    {"webLoginAsync: null handle", [&] { return s->webLoginAsync("g", nullptr); }, 2},
    {"loginKongZhongAsync: null handle", [&] { return s->loginKongZhongAsync("t", nullptr); }, 2},
    {"loginWegameAsync: null handle", [&] { return s->loginWegameAsync(1, "t", nullptr, nullptr); }, 2},
    {"getSteamLinkTokenString: null out", [&] { return s->getSteamLinkTokenString(ticket, 2, 1, nullptr); }, 2},
    {"xboxLink: null authorization", [&] { return s->xboxLink("l", nullptr, nullptr); }, 2},
    {"renewJwt: no jwt", [&] { return s->renewJwt(); }, 4},
    {"renewJwtAsync: no jwt", [&] { return s->renewJwtAsync(&h); }, 4},
    {"getTwoStepCodeString: null out", [&] { return s->getTwoStepCodeString(nullptr); }, 2},
    {"getLoggedUrl: empty return URL", [&] { return s->getLoggedUrl("", out, nullptr); }, 2},
    {"getLoggedUrlString: null out", [&] { return s->getLoggedUrlString("/x", nullptr, nullptr); }, 2},
    {"getSsoLoggedUrlAsync: null handle", [&] { return s->getSsoLoggedUrlAsync("/x", nullptr, nullptr, nullptr); }, 2},
    {"getKongZhongLoggedUrl: empty page", [&] { return s->getKongZhongLoggedUrl("", out); }, 2},
    {"ssoGetShortTokenAsync: null handle", [&] { return s->ssoGetShortTokenAsync(nullptr); }, 2},
    {"getStokenString: null out", [&] { return s->getStokenString(nullptr); }, 2},
    {"getOpenIdJwtAsync: null handle", [&] { return s->getOpenIdJwtAsync(nullptr); }, 2},
    {"getBasicUserInfo: null out", [&] { return u->getBasicUserInfo(nullptr); }, 2},
    {"getBasicUserInfo: not logged in", [&] { return u->getBasicUserInfo(&user); }, 4},
    {"getBasicUserInfo2Async: null handle", [&] { return u->getBasicUserInfo2Async(nullptr); }, 2},
    {"tagUser: empty", [&] { return u->tagUser(""); }, 2},
    {"tagUser: not logged in", [&] { return u->tagUser("t"); }, 4},
    {"tagUserListAsync: empty entry", [&] { return u->tagUserListAsync(empty_entry, 2, &h); }, 2},
    {"tagUserList: null array", [&] { return u->tagUserList(nullptr, 1); }, 2},
    {"getPurchCount: null place", [&] { return i->getPurchCount("g", nullptr); }, 2},
    {"getPurchCount: not logged in", [&] { return i->getPurchCount("g", &count); }, 4},
    {"getMultiPurchCountAsync: count 0", [&] { return i->getMultiPurchCountAsync(one, 0, &h); }, 2},
    {"purchase: empty id", [&] { return i->purchase("", 1); }, 2},
    {"purchase: not logged in", [&] { return i->purchase("g", 1); }, 4},
    {"getItemInfo: null out", [&] { return i->getItemInfo("g", nullptr); }, 2},
    {"openItemPageAsync: null handle", [&] { return i->openItemPageAsync("g", nullptr); }, 2},
    {"getMultiItemInfo: empty entry", [&] { return i->getMultiItemInfo(empty_entry, 2, nullptr); }, 2},
    {"checkVersion: null place", [&] { return i->checkVersion("/f", "p", nullptr); }, 2},
    {"checkVersion: no local description", [&] { return i->checkVersion("/nonexistent", "p", &flag); }, 7},
    {"checkVersionTag: empty tag", [&] { return i->checkVersionTag("/f", "p", "", &flag); }, 2},
    {"getOvpVersion: no local description", [&] { return i->getOvpVersion("/nonexistent", "p", &bin); }, 7},
    {"getOvpAsync: empty project", [&] { return i->getOvpAsync("", &h); }, 2},
    {"getOvpTag: null out", [&] { return i->getOvpTag("p", "t", nullptr); }, 2},
    {"checkNewerOvp: null out", [&] { return i->checkNewerOvp("/f", "p", nullptr, nullptr); }, 2},
    {"getVersionString: null out", [&] { return i->getVersionString("p", nullptr, nullptr); }, 2},
    {"getVersion: empty project", [&] { return i->getVersion("", nullptr, out); }, 2},
    {"tencentBuyGold: amount 0", [&] { return i->tencentBuyGold(0); }, 2},
    {"tencentBuyGoldAsync: not logged in", [&] { return i->tencentBuyGoldAsync(5, &h); }, 4},
    {"tencentPaymentConf: null place", [&] { return i->tencentPaymentConf(nullptr); }, 2},
    {"googlePurchase: empty data", [&] { return i->googlePurchase("", false, nullptr); }, 2},
    {"huaweiPurchase: null out", [&] { return i->huaweiPurchase("{}", false, nullptr); }, 2},
    {"huaweiPurchaseAsync: null handle", [&] { return i->huaweiPurchaseAsync("{}", false, nullptr); }, 2},
    {"applePurchase: not logged in", [&] { return i->applePurchase("r", out); }, 4},
    {"applePurchaseInfo: empty receipt", [&] { return i->applePurchaseInfo("", nullptr); }, 2},
  };
  // The rows share one session, so a call that wrongly logged in would also change the answers of
  // later rows that expect 4. EXPECT keeps the loop going after a mismatch, so one run reports
  // each failing slot and still reaches the release.
  for (const Row &row : rows)
    EXPECT_EQ(row.call(), row.status) << row.slot;
  // No refused asynchronous call may leave an action behind in the handle.
  EXPECT_EQ(h.action, nullptr);
  // Ends the session made by new above. The rows still refer to its pointers but are not called
  // again.
  s->release();
}
