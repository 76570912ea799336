// The shop side of the session: item descriptions, purchase counts,
// purchases with a payment method or confirmed by a store, the Tencent gold
// purchase and payment configuration, an item's page opened logged in, and
// tagging the user.
#pragma once

#include "ov_sessionAction.h"

#include <atomic>

// The count of the last successful purchase-count answer of the process;
// the purchase-count result points at it.
extern std::atomic<int32_t> ov_purch_count;

// Payment-method codes and the "pay" value each sends.
struct OvPayMethod
{
  int32_t code;
  const char *pay;
};
extern const OvPayMethod ov_pay_methods[7];

class OvSession::PurchCountAction final : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool buildRequest(const std::string &token_text, const std::string &item_id);
  void onAnswer(const char *url, const OvBytes &body) override;

private:
  std::string guid;
};

class OvSession::MultiPurchCountAction final : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool buildRequest(const std::string &token_text, const OvStringSet &item_ids);
  void onAnswer(const char *url, const OvBytes &body) override;

private:
  OvStringSet guids;
};

class OvSession::PurchaseAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text, const std::string &item_id, int32_t pay_code);
};

class OvSession::ItemInfoAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &item_id, const std::string &token_text);
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::MultiItemInfoAction final : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool buildRequest(const OvStringSet &item_ids, const std::string &token_text);
  void onAnswer(const char *url, const OvBytes &body) override;

private:
  OvStringSet guids;
};

// Asks for the item's URL, then (with a token) for a stoken, and opens the
// page in the browser, logged in when the page is on the web site or a
// service host. Done once no transfer follows: after the page opened, a
// refusal, a failed first transfer or an answer without a usable URL
// (0xffff).
class OvSession::OpenItemPageAction final : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool buildRequest(const std::string &item_id, const std::string &token_text);
  void onAnswer(const char *url, const OvBytes &body) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;

private:
  void answerItem(const OvBytes &body);
  void answerStoken(const OvBytes &body);
  // Opens the page and finishes with 0.
  void open(const std::string &page, bool logged_in);

  enum Step
  {
    ASK_ITEM,
    ASK_STOKEN,
    ENDED,
  };
  Step step = ASK_ITEM;
  // A second transfer was started from inside the first one's handler: of
  // the two ends that follow, the first is not the action's.
  std::atomic<bool> followUp{false};
  std::string guid, token, itemUrl;
};

class OvSession::TagUserAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text, const OvStringSet &tag_set);
  // "OK" stores the answer's tags.
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::TencentBuyGoldAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text, uint32_t gold);
};

class OvSession::TencentPaymentConfAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  // Asked once per session: a positive value is answered from the session.
  bool buildRequest();
  void onAnswer(const char *url, const OvBytes &body) override;
};

// Google and Huawei purchases: the store's purchase data is posted as it is;
// its "productId" and "purchaseToken" go into the result.
class OvSession::StorePurchaseAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text, const std::string &purchase, bool acknowledge);
  void onAnswer(const char *url, const OvBytes &body) override;

private:
  std::string productId, purchaseToken;
};

class OvSession::ApplePurchaseAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text, const std::string &receipt);
  void onAnswer(const char *url, const OvBytes &body) override;
};
