/*
 * Builds the result objects that callers receive, from parsed answers and from the session's user
 * fields, and serves lookups in them. List results match the answer's names to the asked ids
 * without regard to ASCII case and store them under the asked spelling, so callers can look up
 * with the ids they sent. Lookups then read only the object's own containers, and the pointers
 * they return lead into those containers.
 */
#include "ov_sessionResults.h"

#include <stdlib.h>

// Each bit is a separate power of two, so tags combine: "autopay_qiwi" with "autopay_pp" sets 1 |
// 4 = 5. The array size must equal the number of rows, or the flag loop would meet an entry
// without a tag.
const OvAutopayTag ov_autopay_tags[6] = {
  {"autopay_qiwi", 1},
  {"autopay_yam", 2},
  {"autopay_pp", 4},
  {"autopay_wm", 8},
  {"autopay_amzn", 16},
  {"autopay_brntree", 64},
};

// Folds only A to Z, independent of the locale; other bytes, such as those of UTF-8 letters, must
// be identical.
bool ov_equal_no_case(const std::string &a, const std::string &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
  {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z')
      y += 'a' - 'A';
    if (x != y)
      return false;
  }
  return true;
}

OvBasicUserInfo::OvBasicUserInfo(const std::string &login_text, const std::string &nick_text,
  const std::string &nick_orig, const std::string &nick_sfx, const std::string &token_text, const std::string &user_id,
  const std::string &tags, const OvMetaMap &meta_map) :
  login(login_text), nick(nick_text), nickOrig(nick_orig), nickSfx(nick_sfx), token(token_text),
  tagSet(ov_split_to_set(tags, ',')), meta(meta_map)
{
  // Text that does not start with a number gives 0, and "12x" gives 12.
  userId = strtoll(user_id.c_str(), nullptr, 10);
  for (const OvAutopayTag &row : ov_autopay_tags)
    if (tagSet.count(row.tag))
      flags |= row.bit;
  metaPos = meta.begin();
}

IOvmira2Strings *OvBasicUserInfo::getTags() const
{
  return new OvSessionStrings(std::vector<std::string>(tagSet.begin(), tagSet.end()));
}

// The position is kept in the object, so all callers share one pass. At the end the out places are
// not written.
bool OvBasicUserInfo::nextMeta(const char **key, const char **value)
{
  if (metaPos == meta.end())
    return false;
  *key = metaPos->first.c_str();
  *value = metaPos->second.c_str();
  ++metaPos;
  return true;
}

namespace
{
// The float nearest to 0.01 and everything below it are no price.
float price(const OvParserVal &value)
{
  const float p = float(value.getDouble());
  return p <= 0.01f ? 0.0f : p;
}

// Calls `take(guid, value)` for every item of the answer's "items" whose
// name is one of the asked `guids` in any case; the asked spelling is kept.
template <class Take>
void for_asked_items(const OvParserVal &root, const OvStringSet &guids, Take take)
{
  const OvParserVal &answered = root.getMember("items");
  if (!answered.isDict())
    return;
  for (const auto &member : answered.getDict())
    for (const std::string &guid : guids)
      if (ov_equal_no_case(member.first, guid))
        take(guid, member.second);
}
} // namespace

OvItemInfo::OvItemInfo(const std::string &guid_text, const OvParserVal &item) : guid(guid_text)
{
  itemId = item.getMember("item_id").getInt64();
  shopPrice = price(item.getMember("shop_price"));
  priceUsd = price(item.getMember("price_usd"));
  discountMul = float(item.getMember("discount_mul").getDouble());
  discountTill = item.getMember("discount_till").getInt64();
  title = item.getMember("title").getStr();
  url = item.getMember("url").getStr();
  shortDesc = item.getMember("short_desc").getStr();
  shopPriceCurr = item.getMember("shop_price_curr").getStr();
  // Bit 1 is multi_purch and bit 2 can_be_bought; an item with both has 3.
  if (item.getMember("multi_purch").getBool())
    flags |= 1;
  if (item.getMember("can_be_bought").getBool())
    flags |= 2;
}

OvItemInfo *OvItemInfo::fromAnswer(const OvParserVal &root)
{
  const OvParserVal &items = root.getMember("items");
  if (!items.isDict() || items.getDict().empty())
    return nullptr;
  // Only the first item counts, and it keeps the answer's spelling of its name.
  const auto &first = items.getDict().front();
  return new OvItemInfo(first.first, first.second);
}

OvItemsInfo::OvItemsInfo(const OvParserVal &root, const OvStringSet &guids)
{
  for_asked_items(root, guids, [this](const std::string &guid, const OvParserVal &value) {
    items.emplace(std::piecewise_construct, std::forward_as_tuple(guid), std::forward_as_tuple(guid, value));
  });
}

const IOvmira2ItemInfoBase *OvItemsInfo::find(const char *guid) const
{
  if (!guid)
    return nullptr;
  auto it = items.find(guid);
  return it == items.end() ? nullptr : &it->second;
}

const char *OvItemsInfo::guidAt(int index) const
{
  if (index < 0 || size_t(index) >= items.size())
    return nullptr;
  return std::next(items.begin(), index)->first.c_str();
}

OvItemPurchases::OvItemPurchases(const OvParserVal &root, const OvStringSet &guids)
{
  // Asked for "a" and "b" and answered only "A": 3, the object holds a = 3 and b = 0, so guidAt
  // lists unanswered ids too.
  for (const std::string &guid : guids)
    counts[guid] = 0;
  for_asked_items(root, guids,
    [this](const std::string &guid, const OvParserVal &value) { counts[guid] = uint32_t(value.getInt64()); });
}

uint32_t OvItemPurchases::getPurchCount(const char *guid) const
{
  if (!guid)
    return 0;
  auto it = counts.find(guid);
  return it == counts.end() ? 0 : it->second;
}

const char *OvItemPurchases::guidAt(int index) const
{
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || size_t(index) >= counts.size())
    return nullptr;
  return std::next(counts.begin(), index)->first.c_str();
}
