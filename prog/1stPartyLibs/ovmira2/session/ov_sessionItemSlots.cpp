// The shop entry methods and their user and item procedure slots: item
// descriptions, purchase counts, purchases, the item page, tags and the
// Tencent gold purchase and payment configuration. Every item slot sends the
// session's token.
#include "ov_itemAction.h"
#include "ov_sessionEnter.h"

namespace
{
// Each kind with a group other than None is built below with ov_fallback_maker, and each None kind
// with ov_plain_maker. Changing a group here therefore calls for a look at the maker in its call
// method.
typedef OvFallbackGroup G;
// urlId, actionId, fallback group, needs login
const OvActionKind kind_purch_count{2, 3, G::None, true};
const OvActionKind kind_purchase{6, 11, G::ItemAddress, true};
// The two description kinds and the item page do not need a login, yet their slots still pass
// currentToken() along. The purchase and count kinds do need one.
const OvActionKind kind_item_info{8, 13, G::ItemAddress, false};
const OvActionKind kind_multi_item_info{9, 14, G::None, false};
const OvActionKind kind_multi_purch_count{10, 15, G::None, true};
const OvActionKind kind_open_item_page{12, 17, G::None, false};
const OvActionKind kind_tag_user{20, 24, G::AccountAddress, true};
const OvActionKind kind_tencent_buy_gold{24, 28, G::AccountAddress, true};
// The one kind here whose request takes no token, which fits its not needing a login.
const OvActionKind kind_tencent_payment_conf{25, 29, G::AccountAddress, false};
// Google and Huawei purchases run the same action class. Only the url and action ids of their
// kinds tell them apart, so the two rows must not be merged.
const OvActionKind kind_google_purchase{49, 50, G::ItemAddress, true};
const OvActionKind kind_apple_purchase{51, 53, G::ItemAddress, true};
const OvActionKind kind_huawei_purchase{56, 58, G::ItemAddress, true};

// The entries of a list slot as a set; false at the first null or empty one.
bool collect(const char *const *texts, uint32_t count, OvStringSet &out)
{
  // An empty list is refused just like a null one, so no list action starts without at least one
  // entry.
  if (!texts || !count)
    return false;
  for (uint32_t i = 0; i < count; i++)
  {
    // The entries before the bad one are already in `out` by now. The callers drop the set on
    // false, so one bad entry refuses the whole list.
    if (!ov_given(texts[i]))
      return false;
    // The set makes the request smaller than `count` when texts repeat: "a", "b", "a" with a count
    // of 3 leaves two entries.
    out.insert(texts[i]);
  }
  return true;
}
} // namespace

// The call methods share one pattern: the maker creates the action, and the lambda casts it back
// to that same class to build its request. The class named in the maker and in the cast must
// agree, as the static_cast checks nothing at run time. The lambda holds its arguments by
// reference, so it is valid only while this call runs. A null handle selects the synchronous form,
// and then `result` receives what the action produced.
uint32_t OvSession::callPurchCount(OvAsyncHandle *handle, const std::string &token_text, const std::string &item_id,
  void **result)
{
  return enter(kind_purch_count, handle, result, ov_plain_maker<PurchCountAction>(this, kind_purch_count),
    [&](AsyncAction *a) { return static_cast<PurchCountAction *>(a)->buildRequest(token_text, item_id); });
}

uint32_t OvSession::callMultiPurchCount(OvAsyncHandle *handle, const std::string &token_text,
  const OvStringSet &item_ids, void **result)
{
  return enter(kind_multi_purch_count, handle, result,
    ov_plain_maker<MultiPurchCountAction>(this, kind_multi_purch_count),
    [&](AsyncAction *a) { return static_cast<MultiPurchCountAction *>(a)->buildRequest(token_text, item_ids); });
}

// The token comes before the item id here, while callItemInfo and callOpenItemPage take the item
// id first. Both are plain strings, so swapped arguments would compile without a complaint.
uint32_t OvSession::callPurchase(OvAsyncHandle *handle, const std::string &token_text, const std::string &item_id,
  int32_t pay_code, void **result)
{
  return enter(kind_purchase, handle, result, ov_fallback_maker<PurchaseAction>(this, kind_purchase),
    [&](AsyncAction *a) { return static_cast<PurchaseAction *>(a)->buildRequest(token_text, item_id, pay_code); });
}

// Item id first, then token, in both this signature and buildRequest. The order is the reverse of
// callPurchCount and callPurchase.
uint32_t OvSession::callItemInfo(OvAsyncHandle *handle, const std::string &item_id, const std::string &token_text,
  void **result)
{
  return enter(kind_item_info, handle, result, ov_fallback_maker<ItemInfoAction>(this, kind_item_info),
    [&](AsyncAction *a) { return static_cast<ItemInfoAction *>(a)->buildRequest(item_id, token_text); });
}

uint32_t OvSession::callMultiItemInfo(OvAsyncHandle *handle, const OvStringSet &item_ids,
  const std::string &token_text, void **result)
{
  return enter(kind_multi_item_info, handle, result, ov_plain_maker<MultiItemInfoAction>(this, kind_multi_item_info),
    [&](AsyncAction *a) { return static_cast<MultiItemInfoAction *>(a)->buildRequest(item_ids, token_text); });
}

uint32_t OvSession::callOpenItemPage(OvAsyncHandle *handle, const std::string &item_id, const std::string &token_text,
  void **result)
{
  return enter(kind_open_item_page, handle, result, ov_plain_maker<OpenItemPageAction>(this, kind_open_item_page),
    [&](AsyncAction *a) { return static_cast<OpenItemPageAction *>(a)->buildRequest(item_id, token_text); });
}

// Takes a set even for a single tag, so that tagUser and tagUserList end in the same request.
uint32_t OvSession::callTagUser(OvAsyncHandle *handle, const std::string &token_text, const OvStringSet &tag_set,
  void **result)
{
  return enter(kind_tag_user, handle, result, ov_fallback_maker<TagUserAction>(this, kind_tag_user),
    [&](AsyncAction *a) { return static_cast<TagUserAction *>(a)->buildRequest(token_text, tag_set); });
}

uint32_t OvSession::callTencentBuyGold(OvAsyncHandle *handle, const std::string &token_text, uint32_t gold,
  void **result)
{
  return enter(kind_tencent_buy_gold, handle, result,
    ov_fallback_maker<TencentBuyGoldAction>(this, kind_tencent_buy_gold),
    [&](AsyncAction *a) { return static_cast<TencentBuyGoldAction *>(a)->buildRequest(token_text, gold); });
}

uint32_t OvSession::callTencentPaymentConf(OvAsyncHandle *handle, void **result)
{
  return enter(kind_tencent_payment_conf, handle, result,
    ov_fallback_maker<TencentPaymentConfAction>(this, kind_tencent_payment_conf),
    [&](AsyncAction *a) { return static_cast<TencentPaymentConfAction *>(a)->buildRequest(); });
}

// The common path of the Google and Huawei purchases. `kind` is used both for entering and for
// making the action, so the two cannot disagree. The kinds passed in are constants of this file
// that live as long as the program, so a reference to one stays good after an asynchronous call
// returns.
uint32_t OvSession::callStorePurchase(const OvActionKind &kind, OvAsyncHandle *handle, const std::string &token_text,
  const std::string &purchase, bool acknowledge, void **result)
{
  return enter(kind, handle, result, ov_fallback_maker<StorePurchaseAction>(this, kind),
    [&](AsyncAction *a) { return static_cast<StorePurchaseAction *>(a)->buildRequest(token_text, purchase, acknowledge); });
}

uint32_t OvSession::callGooglePurchase(OvAsyncHandle *handle, const std::string &token_text,
  const std::string &purchase, bool acknowledge, void **result)
{
  return callStorePurchase(kind_google_purchase, handle, token_text, purchase, acknowledge, result);
}

uint32_t OvSession::callHuaweiPurchase(OvAsyncHandle *handle, const std::string &token_text,
  const std::string &purchase, bool acknowledge, void **result)
{
  return callStorePurchase(kind_huawei_purchase, handle, token_text, purchase, acknowledge, result);
}

// Apple receipts have an action of their own and no acknowledge flag, which is why they do not go
// through callStorePurchase. Their result is still read as a GooglePurchaseInfo by the slots
// below.
uint32_t OvSession::callApplePurchase(OvAsyncHandle *handle, const std::string &token_text, const std::string &receipt,
  void **result)
{
  return enter(kind_apple_purchase, handle, result, ov_fallback_maker<ApplePurchaseAction>(this, kind_apple_purchase),
    [&](AsyncAction *a) { return static_cast<ApplePurchaseAction *>(a)->buildRequest(token_text, receipt); });
}

// IOvmira2UserProc: tags.

uint32_t OvSession::tagUser(const char *tag)
{
  // Only the chosen arm is evaluated, so the check keeps a null pointer from ever becoming a
  // std::string. The cast gives both arms the same type.
  return ov_given(tag) ? callTagUser(nullptr, currentToken(), OvStringSet{tag}, nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tagUserAsync(const char *tag, OvAsyncHandle *handle)
{
  // The handle has to be checked here: a null one passed on would turn the call into the
  // synchronous form and block the caller.
  return ov_given(tag) && handle ? callTagUser(handle, currentToken(), OvStringSet{tag}, nullptr)
                                 : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tagUserList(const char *const *tag_list, uint32_t count)
{
  OvStringSet set;
  // The condition is complete before the arm is evaluated, so `set` is already filled when
  // callTagUser reads it.
  return collect(tag_list, count, set) ? callTagUser(nullptr, currentToken(), set, nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tagUserListAsync(const char *const *tag_list, uint32_t count, OvAsyncHandle *handle)
{
  OvStringSet set;
  // The handle is tested first, so a call without one is refused before the list is walked.
  return handle && collect(tag_list, count, set) ? callTagUser(handle, currentToken(), set, nullptr)
                                                 : uint32_t(OV_ST_BAD_ARGS);
}

// IOvmira2ItemProc: items and purchases.

uint32_t OvSession::getPurchCount(const char *item_id, int32_t *count)
{
  if (!ov_given(item_id) || !count)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callPurchCount(nullptr, currentToken(), item_id, &result);
  // The result is the address of a shared atomic counter, not an object to release, so its number
  // is copied out here. The cast must match the type the action publishes. On any other code
  // `*count` keeps the caller's value.
  if (code == OV_ST_OK)
    *count = *static_cast<std::atomic<int32_t> *>(result);
  return code;
}

uint32_t OvSession::getPurchCountAsync(const char *item_id, OvAsyncHandle *handle)
{
  // The asynchronous slots pass no result place, because the outcome reaches the caller through
  // the handle's callback.
  return ov_given(item_id) && handle ? callPurchCount(handle, currentToken(), item_id, nullptr)
                                     : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::getMultiPurchCount(const char *const *item_ids, uint32_t count, IOvmira2ItemPurchases **out)
{
  OvStringSet set;
  // `out` is tested before the list, so nothing is collected or sent when the answer could not be
  // handed over.
  if (!out || !collect(item_ids, count, set))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callMultiPurchCount(nullptr, currentToken(), set, &result);
  // The template argument names the concrete class behind the void pointer. It has to be the class
  // the action creates, since the type is lost on the way through `result`.
  return ov_hand_result<OvItemPurchases>(code, result, out);
}

uint32_t OvSession::getMultiPurchCountAsync(const char *const *item_ids, uint32_t count, OvAsyncHandle *handle)
{
  OvStringSet set;
  return handle && collect(item_ids, count, set) ? callMultiPurchCount(handle, currentToken(), set, nullptr)
                                                 : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::purchase(const char *item_id, int32_t pay_code)
{
  // `pay_code` is passed on unchecked, so an unknown code is not a bad argument here.
  return ov_given(item_id) ? callPurchase(nullptr, currentToken(), item_id, pay_code, nullptr)
                           : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::purchaseAsync(const char *item_id, int32_t pay_code, OvAsyncHandle *handle)
{
  return ov_given(item_id) && handle ? callPurchase(handle, currentToken(), item_id, pay_code, nullptr)
                                     : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::getItemInfo(const char *item_id, IOvmira2ItemInfo **out)
{
  if (!ov_given(item_id) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  // The item id goes before the token in this call, unlike in getPurchCount.
  const uint32_t code = callItemInfo(nullptr, item_id, currentToken(), &result);
  return ov_hand_result<OvItemInfo>(code, result, out);
}

uint32_t OvSession::getItemInfoAsync(const char *item_id, OvAsyncHandle *handle)
{
  return ov_given(item_id) && handle ? callItemInfo(handle, item_id, currentToken(), nullptr)
                                     : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::openItemPage(const char *item_id)
{
  return ov_given(item_id) ? callOpenItemPage(nullptr, item_id, currentToken(), nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::openItemPageAsync(const char *item_id, OvAsyncHandle *handle)
{
  return ov_given(item_id) && handle ? callOpenItemPage(handle, item_id, currentToken(), nullptr)
                                     : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::getMultiItemInfo(const char *const *item_ids, uint32_t count, IOvmira2ItemsInfo **out)
{
  OvStringSet set;
  if (!out || !collect(item_ids, count, set))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  // Works on the set rather than the caller's array, so an id given twice is asked for once and
  // appears once in the result.
  const uint32_t code = callMultiItemInfo(nullptr, set, currentToken(), &result);
  return ov_hand_result<OvItemsInfo>(code, result, out);
}

uint32_t OvSession::getMultiItemInfoAsync(const char *const *item_ids, uint32_t count, OvAsyncHandle *handle)
{
  OvStringSet set;
  return handle && collect(item_ids, count, set) ? callMultiItemInfo(handle, set, currentToken(), nullptr)
                                                 : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tencentBuyGoldAsync(uint32_t gold, OvAsyncHandle *handle)
{
  // Zero gold is a bad argument and starts no action; 1 is the smallest amount that goes through.
  return gold && handle ? callTencentBuyGold(handle, currentToken(), gold, nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tencentBuyGold(uint32_t gold)
{
  return gold ? callTencentBuyGold(nullptr, currentToken(), gold, nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tencentPaymentConfAsync(OvAsyncHandle *handle)
{
  return handle ? callTencentPaymentConf(handle, nullptr) : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::tencentPaymentConf(float *value)
{
  if (!value)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callTencentPaymentConf(nullptr, &result);
  // The number is taken from the session through talliesValue() and not from `result`, so it is
  // read only after the call has answered OK. After a failure `*value` is left as it was.
  if (code == OV_ST_OK)
    *value = talliesValue();
  return code;
}

uint32_t OvSession::googlePurchaseAsync(const char *purchase, bool acknowledge, OvAsyncHandle *handle)
{
  return ov_given(purchase) && handle ? callGooglePurchase(handle, currentToken(), purchase, acknowledge, nullptr)
                                      : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::googlePurchase(const char *purchase, bool acknowledge, IOvmira2GooglePurchaseInfo **out)
{
  if (!ov_given(purchase) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callGooglePurchase(nullptr, currentToken(), purchase, acknowledge, &result);
  return ov_hand_result<GooglePurchaseInfo>(code, result, out);
}

uint32_t OvSession::huaweiPurchaseAsync(const char *purchase, bool acknowledge, OvAsyncHandle *handle)
{
  return ov_given(purchase) && handle ? callHuaweiPurchase(handle, currentToken(), purchase, acknowledge, nullptr)
                                      : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::huaweiPurchase(const char *purchase, bool acknowledge, IOvmira2GooglePurchaseInfo **out)
{
  if (!ov_given(purchase) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callHuaweiPurchase(nullptr, currentToken(), purchase, acknowledge, &result);
  // The Huawei result has the same class as the Google one, so callers handle both stores through
  // one interface.
  return ov_hand_result<GooglePurchaseInfo>(code, result, out);
}

uint32_t OvSession::applePurchaseAsync(const char *receipt, OvAsyncHandle *handle)
{
  return ov_given(receipt) && handle ? callApplePurchase(handle, currentToken(), receipt, nullptr)
                                     : uint32_t(OV_ST_BAD_ARGS);
}

uint32_t OvSession::applePurchase(const char *receipt, std::string &out)
{
  // `out` is a reference and cannot be null, so the receipt is the only argument to check.
  if (!ov_given(receipt))
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  IOvmira2GooglePurchaseInfo *info = nullptr;
  const uint32_t code =
    ov_hand_result<GooglePurchaseInfo>(callApplePurchase(nullptr, currentToken(), receipt, &result), result, &info);
  // `info` stays null when no result was handed over, and then `out` keeps its earlier text. The
  // code must be looked at before the text is used.
  if (info)
  {
    // The text is copied into `out` before the release, because the object may be gone afterwards.
    out = info->getToken();
    info->release();
  }
  return code;
}

uint32_t OvSession::applePurchaseInfo(const char *receipt, IOvmira2GooglePurchaseInfo **out)
{
  if (!ov_given(receipt) || !out)
    return OV_ST_BAD_ARGS;
  void *result = nullptr;
  const uint32_t code = callApplePurchase(nullptr, currentToken(), receipt, &result);
  // Hands the whole record to the caller, who then has to release it; applePurchase keeps only its
  // token and releases the record itself.
  return ov_hand_result<GooglePurchaseInfo>(code, result, out);
}
