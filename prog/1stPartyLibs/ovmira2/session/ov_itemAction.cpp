/*
 * Posts the shop requests and turns their answers into the result objects passed to finish. An
 * action's buildRequest sends the fields and keeps in members whatever the later onAnswer needs,
 * such as the item ids to look for. The onAnswer handlers shown check the status before reading
 * further. OpenItemPageAction is the one that chains transfers: its step member decides which
 * handler gets an answer and how an error ends, and followUp decides which transfer's end counts.
 */
#include "ov_itemAction.h"

#include "ov_json.h"
#include "ov_log.h"
#include "ov_loginAction.h"
#include "ov_url.h"

// Each successful answer overwrites this, so a caller still holding the pointer from an earlier
// result sees the newer count.
std::atomic<int32_t> ov_purch_count{0};

// The codes are single bits, but PurchaseAction compares them whole: 3 matches no row, and the
// purchase is posted without a "pay" field.
const OvPayMethod ov_pay_methods[7] = {
  {1, "qiwi"}, {2, "yam"}, {4, "pp"}, {8, "wm"}, {16, "amzn"}, {32, "jnn"}, {64, "brntree"}};

bool OvSession::PurchCountAction::buildRequest(const std::string &token_text, const std::string &item_id)
{
  guid = item_id;
  return startPost(session->purchaseCheckUrl(), OvHttpFields{{"token", token_text}, {"guid", item_id}});
}

void OvSession::PurchCountAction::onAnswer(const char *, const OvBytes &body)
{
  // The result points at the count even for a refusal, which leaves the old number there, so it
  // means something only together with OV_ST_OK.
  void *count = &ov_purch_count;
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, count);
  // Stays 0 when "items" is not a dictionary or does not list the item, which reports the item as
  // not bought.
  int32_t found = 0;
  const OvParserVal &items = answer.root.getMember("items");
  // The members are scanned instead of looked up because the key's letter case may differ from the
  // requested guid: "ab-1" matches "AB-1". The first match wins.
  if (items.isDict())
    for (const auto &member : items.getDict())
      if (ov_equal_no_case(member.first, guid))
      {
        found = int32_t(member.second.getInt64());
        break;
      }
  ov_purch_count = found;
  finish(OV_ST_OK, count);
}

bool OvSession::MultiPurchCountAction::buildRequest(const std::string &token_text, const OvStringSet &item_ids)
{
  // The requested ids are kept because the result is built from both the answer and this set.
  guids = item_ids;
  OvHttpFields fields{{"token", token_text}};
  ov_collect_indexed(fields, "guids", OvStringList(item_ids.begin(), item_ids.end()));
  return startPost(session->purchaseCheckUrl(), fields);
}

void OvSession::MultiPurchCountAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  // The result exists only for OV_ST_OK; it goes to finish, and the action keeps no pointer to it.
  finish(code, code == OV_ST_OK ? new OvItemPurchases(answer.root, guids) : nullptr);
}

bool OvSession::PurchaseAction::buildRequest(const std::string &token_text, const std::string &item_id,
  int32_t pay_code)
{
  OvHttpFields fields{{"token", token_text}, {"guid", item_id}};
  for (const OvPayMethod &method : ov_pay_methods)
    if (method.code == pay_code)
      fields["pay"] = method.pay;
  return startPost(session->url(6), fields);
}

bool OvSession::ItemInfoAction::buildRequest(const std::string &item_id, const std::string &token_text)
{
  OvHttpFields fields{{"guid", item_id}};
  if (!token_text.empty())
    fields["token"] = token_text;
  return startPost(session->url(8), fields);
}

void OvSession::ItemInfoAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  // A good status alone is not success: when no item can be made from the answer the action ends
  // with OV_ST_FAIL, so OV_ST_OK comes with an item.
  OvItemInfo *item = OvItemInfo::fromAnswer(answer.root);
  finish(item ? OV_ST_OK : OV_ST_FAIL, item);
}

bool OvSession::MultiItemInfoAction::buildRequest(const OvStringSet &item_ids, const std::string &token_text)
{
  guids = item_ids;
  // Unlike the single-item request, this sends "token" even when it is empty.
  OvHttpFields fields{{"token", token_text}};
  ov_collect_indexed(fields, "guids", OvStringList(item_ids.begin(), item_ids.end()));
  return startPost(session->url(8), fields);
}

void OvSession::MultiItemInfoAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  finish(code, code == OV_ST_OK ? new OvItemsInfo(answer.root, guids) : nullptr);
}

bool OvSession::OpenItemPageAction::buildRequest(const std::string &item_id, const std::string &token_text)
{
  // Both outlive this call: guid finds the item in the first answer, and token is what the stoken
  // request sends.
  guid = item_id;
  token = token_text;
  OvHttpFields fields{{"guid", item_id}};
  if (!token_text.empty())
    fields["token"] = token_text;
  return startPost(session->url(8), fields);
}

void OvSession::OpenItemPageAction::onAnswer(const char *, const OvBytes &body)
{
  if (step == ASK_ITEM)
    answerItem(body);
  else
    answerStoken(body);
}

void OvSession::OpenItemPageAction::answerItem(const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  // Ended is the default from here on; only the stoken branch below moves the step on again.
  step = ENDED;
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  itemUrl = answer.root.getMember("items").getMember(guid).getMember("url").getStr();
  if (itemUrl.empty())
    return finish(OV_ST_FAIL, nullptr);
  // The stoken logs the user in wherever it goes: only to our own hosts.
  if (token.empty() || !session->isServiceHost(ov_url_host(itemUrl)))
    return open(itemUrl, false);
  // The step changes before the post because the answer may arrive as soon as the transfer starts,
  // and onAnswer picks its handler by it.
  step = ASK_STOKEN;
  OvHttp::Handle next = OvHttp::getClient()->postAsync(session->url(17), OvHttpFields{{"token", token}}, this);
  if (!next)
  {
    step = ENDED;
    return finish(OV_ST_FAIL, nullptr);
  }
  followUp = true;
  setRequest(next);
}

// Failing to get a stoken does not fail the action: the page then opens without the login. Only
// the PSN restriction ends it with its own code and no page.
void OvSession::OpenItemPageAction::answerStoken(const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code == OV_ST_PSN_RESTRICTED)
  {
    step = ENDED;
    return finish(code, nullptr);
  }
  const std::string stoken = code == OV_ST_OK ? answer.root.getMember("stoken").getStr() : std::string();
  if (stoken.empty())
    return open(itemUrl, false);
  // The login page is addressed on the item URL's own host, the one answerItem checked. Both
  // values are encoded, so an "&" inside the item URL becomes %26 and does not cut "ret" short.
  open(ov_url_join(ov_url_scheme_and_host(itemUrl),
         "/ovmira/token_login.php?stoken=" + ov_url_encode(stoken) + "&ret=" + ov_url_encode(itemUrl)),
    true);
}

void OvSession::OpenItemPageAction::open(const std::string &page, bool logged_in)
{
  // The logged-in URL carries the stoken: the log shows the page only.
  ov_log("Open in browser: %s%s", itemUrl.c_str(), logged_in ? " (logged in)" : "");
  ov_open_in_browser(page);
  step = ENDED;
  finish(OV_ST_OK, nullptr);
}

void OvSession::OpenItemPageAction::onError(const char *url, int code)
{
  // The item's URL is already known in this step, so a failed stoken transfer still opens the
  // plain page; a failure of the first transfer goes to the base.
  if (step == ASK_STOKEN)
    return open(itemUrl, false);
  step = ENDED;
  AsyncHttpAction::onError(url, code);
}

void OvSession::OpenItemPageAction::onFinish(const char *url)
{
  // The first transfer's thread ends after it started the stoken request,
  // whose own end makes the action done.
  if (followUp.exchange(false))
    return;
  // The exchange above cleared the flag, so it swallows one end only: with a follow-up the second
  // end gets here, without one the first does.
  AsyncHttpAction::onFinish(url);
}

bool OvSession::TagUserAction::buildRequest(const std::string &token_text, const OvStringSet &tag_set)
{
  OvHttpFields fields{{"token", token_text}};
  ov_collect_indexed(fields, "tags", OvStringList(tag_set.begin(), tag_set.end()));
  return startPost(session->url(20), fields);
}

void OvSession::TagUserAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code == OV_ST_OK)
    session->setTags(answer.root.getMember("tags").getStr());
  finish(code, nullptr);
}

bool OvSession::TencentBuyGoldAction::buildRequest(const std::string &token_text, uint32_t gold)
{
  return startPost(session->url(24), OvHttpFields{{"token", token_text}, {"gold", std::to_string(gold)}});
}

bool OvSession::TencentPaymentConfAction::buildRequest()
{
  if (session->talliesValue() > 0)
  {
    // No transfer runs in this case, so no onFinish would end the action. The result is delivered
    // before the action is marked done, so that whoever sees it done finds the result.
    finish(OV_ST_OK, session->talliesAddress());
    markDone();
    return true;
  }
  return started(OvHttp::getClient()->getUrlAsync(session->url(25), this));
}

void OvSession::TencentPaymentConfAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  // Stored before finishing because the result is the address of the session's own value. A value
  // of 0 or less does not count as known, and the next request asks again.
  session->setTallies(float(answer.root.getMember("itc_tallies").getDouble()));
  finish(OV_ST_OK, session->talliesAddress());
}

bool OvSession::StorePurchaseAction::buildRequest(const std::string &token_text, const std::string &purchase,
  bool acknowledge)
{
  OvJson reader;
  // Parsed only to pick out two texts for the result. A purchase that is not JSON is still posted
  // unchanged, and both texts stay empty.
  if (reader.parseString(purchase))
  {
    productId = reader.root.getMember("productId").getStr();
    purchaseToken = reader.root.getMember("purchaseToken").getStr();
  }
  OvHttpFields fields{{"token", token_text}, {"purch", purchase}, {"game", session->gameOr(std::string())}};
  if (acknowledge)
    fields.insert_or_assign("acknowledge", std::string("1"));
  return startPost(session->url(urlId), fields);
}

void OvSession::StorePurchaseAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  finish(OV_ST_OK,
    new GooglePurchaseInfo(purchaseToken, productId, uint32_t(answer.root.getMember("added").getInt64())));
}

bool OvSession::ApplePurchaseAction::buildRequest(const std::string &token_text, const std::string &receipt)
{
  return startPost(session->url(51),
    OvHttpFields{{"token", token_text}, {"purch", receipt}, {"game", session->gameOr(std::string())}});
}

void OvSession::ApplePurchaseAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  // Shares the store purchases' result type: the transaction id takes the place of the purchase
  // token, and the product id is empty.
  finish(OV_ST_OK, new GooglePurchaseInfo(answer.root.getMember("apple_transaction_id").getStr(), std::string(),
                     uint32_t(answer.root.getMember("added").getInt64())));
}
