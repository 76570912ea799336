/*
 * Checks the result objects handed to callers of a session, built here straight from literal
 * values or parsed JSON, with no session or service involved. Answer texts go through json() into
 * a parsed tree, the constructors or fromAnswer() pick their fields from it, and the tests read
 * them back through the getters. The objects are given up with release() rather than delete, so a
 * Released holder does that when its scope ends.
 */
#include "ov_json.h"
#include "ov_sessionResults.h"

#include <gtest/gtest.h>

namespace
{
OvParserVal json(const char *text)
{
  OvJson reader;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so work in
  // void functions only.
  EXPECT_TRUE(reader.parseString(text)) << text;
  return reader.root;
}

// Takes over the one reference that `new` or a factory gives. It must not be copied: both copies
// would release the same object.
template <class T>
struct Released
{
  T *object;
  ~Released() { object->release(); }
  T *operator->() const { return object; }
};
} // namespace

TEST(OvSessionResults, UserFlagWordAddsTheAutopayTagsTo32)
{
  // 44 is 32 + 4 + 8 and the last case 36 is 32 + 4, so autopay_pp stands for 4 and autopay_wm for
  // 8, and a repeated tag counts once. Tags match as a whole: autopay_pp_old and xautopay_wm add
  // nothing.
  const struct
  {
    const char *tags;
    uint32_t flags;
  } cases[] = {
    {"", 32},
    {"autopay_pp,autopay_wm", 44},
    {"autopay_qiwi,autopay_yam,autopay_amzn,autopay_brntree", 32 + 1 + 2 + 16 + 64},
    {"autopay_pp_old,xautopay_wm", 32},
    {"vip,autopay_pp,autopay_pp", 36},
  };
  for (const auto &c : cases)
  {
    Released<OvBasicUserInfo> user{new OvBasicUserInfo("l", "n", "no", "ns", "t", "42", c.tags, {})};
    EXPECT_EQ(user->getFlags(), c.flags) << c.tags;
  }
}

TEST(OvSessionResults, UserIdIsTheLeadingNumberAndTagsComeSorted)
{
  // Leading blanks are skipped and reading stops at the first character that is no digit, so "
  // -7x" gives -7. Text without a number gives 0, and the largest int64_t still fits.
  const struct
  {
    const char *text;
    int64_t id;
  } ids[] = {{"12345", 12345}, {"  -7x", -7}, {"abc", 0}, {"", 0}, {"9223372036854775807", INT64_MAX}};
  for (const auto &c : ids)
  {
    Released<OvBasicUserInfo> user{new OvBasicUserInfo("", "", "", "", "", c.text, "", {})};
    EXPECT_EQ(user->getUserId(), c.id) << c.text;
  }
  Released<OvBasicUserInfo> user{new OvBasicUserInfo("login", "nick", "orig", "sfx", "tok", "1", "b,a,b", {})};
  // "b,a,b" comes back as a, b: sorted, with the duplicate dropped. The list is released
  // separately from the user it came from.
  IOvmira2Strings *tag_list = user->getTags();
  ASSERT_EQ(tag_list->count(), 2u);
  EXPECT_STREQ(tag_list->at(0), "a");
  EXPECT_STREQ(tag_list->at(1), "b");
  EXPECT_EQ(tag_list->at(2), nullptr);
  tag_list->release();
  EXPECT_STREQ(user->getLogin(), "login");
  EXPECT_STREQ(user->getNickOrig(), "orig");
  EXPECT_STREQ(user->getNickSfx(), "sfx");
  EXPECT_STREQ(user->getToken(), "tok");
}

TEST(OvSessionResults, MetaIsWalkedOnceAfterEachReset)
{
  Released<OvBasicUserInfo> empty{new OvBasicUserInfo("", "", "", "", "", "", "", {})};
  const char *key = nullptr, *value = nullptr;
  empty->resetMeta();
  EXPECT_FALSE(empty->nextMeta(&key, &value));

  // The entries are given as b, a but walked in key order.
  Released<OvBasicUserInfo> user{new OvBasicUserInfo("", "", "", "", "", "", "", {{"b", "2"}, {"a", "1"}})};
  // Without a reset the walk starts at the first entry.
  ASSERT_TRUE(user->nextMeta(&key, &value));
  EXPECT_STREQ(key, "a");
  EXPECT_STREQ(value, "1");
  ASSERT_TRUE(user->nextMeta(&key, &value));
  EXPECT_STREQ(key, "b");
  EXPECT_FALSE(user->nextMeta(&key, &value));
  // Asked again at the end, the walk stays at the end; it does not wrap round until resetMeta().
  EXPECT_FALSE(user->nextMeta(&key, &value));
  user->resetMeta();
  ASSERT_TRUE(user->nextMeta(&key, &value));
  EXPECT_STREQ(key, "a");
}

TEST(OvSessionResults, ItemFieldsPricesAndFlags)
{
  const OvParserVal root = json(R"({"items": {"Sword": {"item_id": 77, "title": "A sword", "url": "https://x/s",
    "short_desc": "sharp", "shop_price": 0.005, "price_usd": 2.5, "shop_price_curr": "EUR", "discount_mul": 0.001,
    "discount_till": 1700000000, "multi_purch": true, "can_be_bought": true}, "Other": {}}})");
  Released<OvItemInfo> item{OvItemInfo::fromAnswer(root)};
  ASSERT_NE(item.object, nullptr);
  EXPECT_STREQ(item->getGuid(), "Other"); // the first member in key order
  // The guid is the constructor's argument, not the key in the answer, hence "sword" in lower case
  // here.
  Released<OvItemInfo> sword{new OvItemInfo("sword", root.getMember("items").getMember("Sword"))};
  EXPECT_STREQ(sword->getGuid(), "sword");
  EXPECT_EQ(sword->getItemId(), 77);
  EXPECT_STREQ(sword->getTitle(), "A sword");
  EXPECT_STREQ(sword->getUrl(), "https://x/s");
  EXPECT_STREQ(sword->getShortDesc(), "sharp");
  // A shop price of 0.005 reads as zero, while the equally tiny discount_mul of 0.001 below keeps
  // its value.
  EXPECT_EQ(sword->getShopPrice(), 0.0f);
  EXPECT_EQ(sword->getPriceUsd(), 2.5f);
  EXPECT_STREQ(sword->getShopPriceCurr(), "EUR");
  EXPECT_EQ(sword->getDiscountMul(), 0.001f);
  EXPECT_EQ(sword->getDiscountTill(), 1700000000);
  EXPECT_EQ(sword->getFlags(), 3u);
  // With no first member to take, or with an array in place of the dictionary, there is no item at
  // all rather than an empty one.
  EXPECT_EQ(OvItemInfo::fromAnswer(json(R"({"items": {}})")), nullptr);
  EXPECT_EQ(OvItemInfo::fromAnswer(json(R"({"items": [1]})")), nullptr);
}

TEST(OvSessionResults, ItemsAndPurchasesMatchRequestedIdsIgnoringCase)
{
  const OvParserVal root = json(R"({"items": {"a": {"title": "first"}, "C": 5}})");
  // The answer's "a" serves the requested "A"; "B" has no answer and "C" was not requested, so one
  // item remains.
  Released<OvItemsInfo> items{new OvItemsInfo(root, {"A", "B"})};
  EXPECT_EQ(items->count(), 1u);
  ASSERT_NE(items->find("A"), nullptr);
  EXPECT_STREQ(items->find("A")->getTitle(), "first");
  EXPECT_EQ(items->find("B"), nullptr);
  // Case is ignored only when matching the answer. Lookups afterwards need the id exactly as it
  // was requested.
  EXPECT_EQ(items->find("a"), nullptr);
  EXPECT_EQ(items->find(nullptr), nullptr);
  EXPECT_STREQ(items->guidAt(0), "A");
  EXPECT_EQ(items->guidAt(1), nullptr);
  EXPECT_EQ(items->guidAt(-1), nullptr);

  const OvParserVal counts = json(R"({"items": {"a": 3, "c": 9}})");
  Released<OvItemPurchases> purchases{new OvItemPurchases(counts, {"A", "B"})};
  // Unlike items, purchases keep every requested id: "B" is missing from the answer but is still
  // listed, with a count of 0.
  EXPECT_EQ(purchases->count(), 2u);
  EXPECT_EQ(purchases->getPurchCount("A"), 3u);
  EXPECT_EQ(purchases->getPurchCount("B"), 0u);
  EXPECT_EQ(purchases->getPurchCount("a"), 0u);
  EXPECT_EQ(purchases->getPurchCount(nullptr), 0u);
  EXPECT_STREQ(purchases->guidAt(1), "B");
  EXPECT_EQ(purchases->guidAt(2), nullptr);

  // Answers whose "items" is no dictionary list nothing.
  Released<OvItemPurchases> none{new OvItemPurchases(json(R"({"items": "x"})"), {"A"})};
  EXPECT_EQ(none->getPurchCount("A"), 0u);
  Released<OvItemsInfo> no_items{new OvItemsInfo(json("[]"), {"A"})};
  EXPECT_EQ(no_items->count(), 0u);
}

TEST(OvSessionResults, PurchaseInfoAndBinaryHoldTheirData)
{
  Released<GooglePurchaseInfo> info{new GooglePurchaseInfo("tok", "prod", 2)};
  EXPECT_STREQ(info->getToken(), "tok");
  EXPECT_STREQ(info->getProductId(), "prod");
  EXPECT_EQ(info->getAdded(), 2u);
  // The zero byte in the middle shows that the size comes from the data and not from a terminator.
  Released<OvBinary> bin{new OvBinary(OvBytes{'v', '1', 0, '2'})};
  ASSERT_EQ(bin->size(), 4u);
  EXPECT_EQ(bin->data()[3], '2');
}
