// Item, purchase, tag and Tencent payment actions against the stand-in.
#include <testServices.h>
#include "ov_file.h"
#include "ov_itemAction.h"
#include "ov_sessionTestKit.h"

namespace
{
class SessionShop : public SessionBrowserTest
{
protected:
  void SetUp() override
  {
    // Must run first, as it provides `service` and `session`. A failed ASSERT in it returns from
    // the base method only, hence the check before they are used.
    SessionBrowserTest::SetUp();
    if (HasFatalFailure())
      return;
    const std::string host = "https://127.0.0.1:" + std::to_string(service->httpsPort);
    ASSERT_EQ(session->setParam(OV_PARAM_PURCHASE_CHECK_URL, (host + "/check_purchase.php").c_str()), 0u);
    ASSERT_EQ(session->setParam(24, (host + "/purchase_gold.php").c_str()), 0u);
    ASSERT_EQ(session->setParam(25, (host + "/payment_conf.php").c_str()), 0u);
    ASSERT_EQ(session->setParam(OV_PARAM_WEB_SITE, "https://www.lan.ovtest"), 0u);
  }
};
} // namespace

TEST_F(SessionShop, ItemInfoNeedsNoLogin)
{
  IOvmira2ItemInfo *item = nullptr;
  ASSERT_EQ(session->getItemInfo("Sword", &item), 0u);
  EXPECT_STREQ(item->getGuid(), "Sword");
  EXPECT_STREQ(item->getTitle(), "Sword of Dawn");
  EXPECT_EQ(item->getItemId(), 501);
  EXPECT_FLOAT_EQ(item->getShopPrice(), 4.99f);
  EXPECT_EQ(item->getFlags(), 2u);
  item->release();
  EXPECT_EQ(ov_recorded(service).back().field("token"), "<absent>");
  // Cleared, so that the check below proves that a failed call leaves no item behind.
  item = nullptr;
  EXPECT_EQ(session->getItemInfo("Unknown", &item), 5u);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(session->getItemInfo("", &item), 2u);

  // The four ids go out as three, sorted and without the second "Shield". "Missing" is asked for
  // too but gets no entry in the result.
  const char *ids[] = {"Shield", "Sword", "Missing", "Shield"};
  IOvmira2ItemsInfo *items = nullptr;
  ASSERT_EQ(session->getMultiItemInfo(ids, 4, &items), 0u);
  EXPECT_EQ(items->count(), 2u);
  EXPECT_EQ(items->find("Shield")->getShopPrice(), 0.0f);
  EXPECT_EQ(items->find("Missing"), nullptr);
  items->release();
  const RecordedRequest sent = ov_recorded(service).back();
  EXPECT_EQ(sent.field("guids[0]"), "Missing");
  EXPECT_EQ(sent.field("guids[1]"), "Shield");
  EXPECT_EQ(sent.field("guids[2]"), "Sword");
  EXPECT_EQ(sent.field("guids[3]"), "<absent>");
  const char *with_empty[] = {"Sword", ""};
  EXPECT_EQ(session->getMultiItemInfo(with_empty, 2, &items), 2u);
}

TEST_F(SessionShop, PurchaseCountsAndPurchases)
{
  int32_t count = -1;
  // 4 is the answer to a session that is not logged in; the same call succeeds after logIn().
  EXPECT_EQ(session->getPurchCount("Sword", &count), 4u);
  logIn();
  ASSERT_EQ(session->getPurchCount("Sword", &count), 0u);
  EXPECT_EQ(count, 2);
  // The count is also kept in a global, separately from the caller's output.
  EXPECT_EQ(ov_purch_count.load(), 2);
  ASSERT_EQ(session->getPurchCount("Shield", &count), 0u);
  EXPECT_EQ(count, 0);

  // Single payment codes turn into a name in the "pay" field. 3 matches no single method and 0
  // names none, so those requests go out without the field and end with 19.
  const struct
  {
    int32_t code;
    const char *pay;
    uint32_t status;
  } methods[] = {{1, "qiwi", 0}, {32, "jnn", 0}, {64, "brntree", 0}, {3, "<absent>", 19}, {0, "<absent>", 19}};
  for (const auto &m : methods)
  {
    EXPECT_EQ(session->purchase("Sword", m.code), m.status) << m.code;
    EXPECT_EQ(ov_recorded(service).back().field("pay"), m.pay) << m.code;
  }
  EXPECT_EQ(session->purchase("Unknown", 1), 5u);

  const char *ids[] = {"Sword", "Shield"};
  IOvmira2ItemPurchases *counts = nullptr;
  ASSERT_EQ(session->getMultiPurchCount(ids, 2, &counts), 0u);
  // The 2 purchases reported at the start plus the three that succeeded above, with codes 1, 32
  // and 64.
  EXPECT_EQ(counts->getPurchCount("Sword"), 5u);
  EXPECT_EQ(counts->getPurchCount("Shield"), 0u);
  counts->release();
}

TEST_F(SessionShop, TagsReplaceTheSessionsTags)
{
  EXPECT_EQ(session->tagUser("beta"), 4u);
  // Without a login the call fails before anything is sent.
  EXPECT_TRUE(ov_recorded(service).empty());
  logIn();
  // Sent sorted and without the duplicate, so there is no tags[2].
  const char *tags[] = {"b", "a", "a"};
  ASSERT_EQ(session->tagUserList(tags, 3), 0u);
  const RecordedRequest sent = ov_recorded(service).back();
  EXPECT_EQ(sent.field("tags[0]"), "a");
  EXPECT_EQ(sent.field("tags[1]"), "b");
  EXPECT_EQ(sent.field("tags[2]"), "<absent>");
  IOvmira2UserInfo *user = nullptr;
  ASSERT_EQ(session->getBasicUserInfo(&user), 0u);
  IOvmira2Strings *list = user->getTags();
  // Two tags were sent but the session now lists four: it holds the user's full set, not just the
  // request's.
  EXPECT_EQ(list->count(), 4u);
  list->release();
  user->release();
  const char *with_empty[] = {"x", ""};
  EXPECT_EQ(session->tagUserList(with_empty, 2), 2u);
  // The array itself is valid here; a count of 0 is enough to refuse the call.
  EXPECT_EQ(session->tagUserList(tags, 0), 2u);
}

TEST_F(SessionShop, StorePurchases)
{
  logIn();
  IOvmira2GooglePurchaseInfo *info = nullptr;
  // Token and product come out of the purchase text, and the `true` becomes "acknowledge" = 1 in
  // the request.
  ASSERT_EQ(session->googlePurchase(R"({"productId": "p1", "purchaseToken": "t1"})", true, &info), 0u);
  EXPECT_STREQ(info->getToken(), "t1");
  EXPECT_STREQ(info->getProductId(), "p1");
  EXPECT_EQ(info->getAdded(), 1u);
  info->release();
  EXPECT_EQ(ov_recorded(service).back().field("acknowledge"), "1");
  EXPECT_EQ(ov_recorded(service).back().field("game"), "vantorra");
  // This text reaches the service and is turned down with 19, while the calls at the end answer 2.
  EXPECT_EQ(session->huaweiPurchase("not json", false, &info), 19u);
  std::string transaction;
  ASSERT_EQ(session->applePurchase("receipt-bytes", transaction), 0u);
  EXPECT_EQ(transaction.substr(0, 2), "ap");
  EXPECT_EQ(session->googlePurchase(R"({"productId": "p1"})", false, nullptr), 2u);
  EXPECT_EQ(session->applePurchaseInfo("receipt-bytes", nullptr), 2u);
}

TEST_F(SessionShop, TencentGoldAndPaymentConfigurationAskedOnce)
{
  EXPECT_EQ(session->tencentBuyGold(0), 2u);
  float tallies = 0;
  ASSERT_EQ(session->tencentPaymentConf(&tallies), 0u);
  EXPECT_FLOAT_EQ(tallies, 12.5f);
  ASSERT_EQ(session->tencentPaymentConf(&tallies), 0u);
  // One request for two successful calls: the second answer comes from the session. It also shows
  // that the refused purchase of 0 gold sent nothing.
  EXPECT_EQ(ov_recorded(service).size(), 1u);
  logIn();
  EXPECT_EQ(session->tencentBuyGold(100), 0u);
  EXPECT_EQ(ov_recorded(service).back().field("gold"), "100");
}

TEST_F(SessionShop, ItemPageOpensLoggedInOnlyOnOurHosts)
{
  logIn();
  EXPECT_EQ(session->openItemPage("Sword"), 0u);
  opened(1); // the browsers run beside the test: one after the other
  EXPECT_EQ(session->openItemPage("Shield"), 0u);
  const std::string pages = opened(2);
  const std::vector<std::string> lines = ov_split(pages, '\n');
  ASSERT_EQ(lines.size(), 2u);
  // The first 52 characters end within "?stoken=", before the value, which differs from run to
  // run.
  EXPECT_EQ(lines[0].substr(0, 52), "1 https://www.lan.ovtest/ovmira/token_login.php?stok");
  EXPECT_NE(lines[0].find("&ret=https%3a%2f%2fwww.lan.ovtest%2fshop%2fsword"), std::string::npos);
  // A page on a foreign host is opened as it is, with no login page in front and no stoken in the
  // address.
  EXPECT_EQ(lines[1], "1 https://elsewhere.lan.ovtest/shield");
  size_t stokens = 0;
  for (const RecordedRequest &r : ov_recorded(service))
    stokens += r.path == "/user_stoken.php";
  // A single stoken request, made for Sword: for Shield none was even asked for, rather than
  // fetched and then left out.
  EXPECT_EQ(stokens, 1u);
}

TEST_F(SessionShop, ItemPageEndsWhateverHappens)
{
  // A null stokenMode sets no fault. A restricted user gets 16 and no page, but other stoken
  // failures, like a missing login, still open the page and answer 0. NoPage and Unknown fail
  // before any browser starts.
  const struct
  {
    const char *item, *stokenMode;
    bool loggedIn;
    uint32_t status;
    size_t pages;
  } cases[] = {
    {"NoPage", nullptr, true, 0xffff, 0},
    {"Unknown", nullptr, true, 5, 0},
    {"Sword", "restricted", true, 16, 0},
    {"Sword", "status", true, 0, 1},
    {"Sword", "loginerror", true, 0, 1},
    {"Sword", nullptr, false, 0, 1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.item + std::string(" ") + (c.stokenMode ? c.stokenMode : "-"));
    ASSERT_TRUE(service->reset());
    // The browser log outlasts service->reset(), so without this the pages of earlier cases would
    // be counted again.
    ov_delete_file(OvPath(browserLog.c_str()));
    SessionPtr s = ov_test_session(service);
    ASSERT_EQ(s->setParam(OV_PARAM_WEB_SITE, "https://www.lan.ovtest"), 0u);
    if (c.loggedIn)
    {
      ASSERT_EQ(s->login(alice, alice_pw, true, nullptr), 0u);
    }
    if (c.stokenMode)
    {
      // Set after the login and for one request, so it is there for the stoken query that
      // openItemPage() makes.
      ASSERT_TRUE(service->fault("/user_stoken.php", "*", c.stokenMode, 1));
    }
    EXPECT_EQ(s->openItemPage(c.item), c.status);
    if (!c.pages)
      ov_sleep(300); // a browser started by mistake has written by now
    EXPECT_EQ(ov_split(opened(c.pages), '\n').size(), c.pages);
  }
  // Without the item's answer there is no page address to open, so the call ends with the same
  // general failure as NoPage.
  ASSERT_TRUE(service->fault("/item_info.php", "*", "down", -1));
  EXPECT_EQ(session->openItemPage("Sword"), 0xffffu);
}
