// Result objects that the account session hands to its callers besides the
// texts of ov_results.h: the logged-in user's data, item descriptions,
// purchase counts, store-purchase results and downloaded bytes. Each object
// is made by the session, owned by whoever receives it and ended through its
// release slot; nothing is shared, counted or locked. Text pointers stay
// valid until the object is released.
#pragma once

#include "ov_parser_val.h"
#include "ov_results.h"
#include "ov_text.h"

#include <map>
#include <stdint.h>
#include <string>

typedef std::map<std::string, std::string> OvMetaMap;

class IOvmira2UserBase
{
public:
  virtual int64_t getUserId() const = 0;
  virtual const char *getNick() const = 0;
  virtual void release() = 0;

protected:
  ~IOvmira2UserBase() = default;
};

class IOvmira2UserInfo : public IOvmira2UserBase
{
public:
  virtual const char *getToken() const = 0;
  // A new list of the tags in sorted order; the caller releases it.
  virtual IOvmira2Strings *getTags() const = 0;
  virtual uint32_t getFlags() const = 0;
  virtual const char *getNickOrig() const = 0;
  virtual const char *getNickSfx() const = 0;
  virtual const char *getLogin() const = 0;
  virtual void resetMeta() = 0;
  // False at the end of the meta entries; else the current key and value
  // and a step on. Starts at the first entry when resetMeta was never called.
  virtual bool nextMeta(const char **key, const char **value) = 0;

protected:
  ~IOvmira2UserInfo() = default;
};

class IOvmira2ItemInfoBase
{
public:
  virtual const char *getGuid() const = 0;
  virtual int64_t getItemId() const = 0;
  virtual const char *getTitle() const = 0;
  virtual const char *getUrl() const = 0;
  virtual const char *getShortDesc() const = 0;
  virtual float getShopPrice() const = 0;
  virtual float getPriceUsd() const = 0;
  virtual const char *getShopPriceCurr() const = 0;
  virtual float getDiscountMul() const = 0;
  virtual int64_t getDiscountTill() const = 0;
  virtual uint32_t getFlags() const = 0;

protected:
  ~IOvmira2ItemInfoBase() = default;
};

class IOvmira2ItemInfo : public IOvmira2ItemInfoBase
{
public:
  virtual void release() = 0;

protected:
  ~IOvmira2ItemInfo() = default;
};

class IOvmira2ItemsInfo
{
public:
  virtual void release() = 0;
  // The item lives inside this object; null for a null or unknown id.
  virtual const IOvmira2ItemInfoBase *find(const char *guid) const = 0;
  virtual uint32_t count() const = 0;
  virtual const char *guidAt(int index) const = 0;

protected:
  ~IOvmira2ItemsInfo() = default;
};

class IOvmira2ItemPurchases
{
public:
  virtual void release() = 0;
  // 0 for a null or unknown id.
  virtual uint32_t getPurchCount(const char *guid) const = 0;
  virtual uint32_t count() const = 0;
  virtual const char *guidAt(int index) const = 0;

protected:
  ~IOvmira2ItemPurchases() = default;
};

class IOvmira2GooglePurchaseInfo
{
public:
  virtual void release() = 0;
  virtual const char *getToken() const = 0;
  virtual const char *getProductId() const = 0;
  virtual uint32_t getAdded() const = 0;

protected:
  ~IOvmira2GooglePurchaseInfo() = default;
};

class IOvmira2Binary
{
public:
  virtual void release() = 0;
  virtual uint32_t size() const = 0;
  virtual const uint8_t *data() const = 0;

protected:
  ~IOvmira2Binary() = default;
};

// Autopay tags of the user's tag list and the flag bit each adds to 32.
struct OvAutopayTag
{
  const char *tag;
  uint32_t bit;
};
extern const OvAutopayTag ov_autopay_tags[6];

class OvBasicUserInfo final : public IOvmira2UserInfo
{
public:
  // `user_id` is read as its leading decimal number, `tags` split at ','.
  OvBasicUserInfo(const std::string &login, const std::string &nick, const std::string &nick_orig,
    const std::string &nick_sfx, const std::string &token, const std::string &user_id, const std::string &tags,
    const OvMetaMap &meta);

  int64_t getUserId() const override { return userId; }
  const char *getNick() const override { return nick.c_str(); }
  void release() override { delete this; }
  const char *getToken() const override { return token.c_str(); }
  IOvmira2Strings *getTags() const override;
  uint32_t getFlags() const override { return flags; }
  const char *getNickOrig() const override { return nickOrig.c_str(); }
  const char *getNickSfx() const override { return nickSfx.c_str(); }
  const char *getLogin() const override { return login.c_str(); }
  void resetMeta() override { metaPos = meta.begin(); }
  bool nextMeta(const char **key, const char **value) override;

private:
  ~OvBasicUserInfo() = default;

  int64_t userId = 0;
  std::string login, nick, nickOrig, nickSfx, token;
  OvStringSet tagSet;
  uint32_t flags = 32;
  OvMetaMap meta;
  OvMetaMap::const_iterator metaPos;
};

class OvItemInfo final : public IOvmira2ItemInfo
{
public:
  OvItemInfo() = default;
  // Fills from one item of an answer's "items" dictionary; absent members
  // read as 0 or empty, prices of 0.01 or less as 0.
  OvItemInfo(const std::string &guid, const OvParserVal &item);
  // The first member of the answer's "items", named by its key.
  static OvItemInfo *fromAnswer(const OvParserVal &root);

  const char *getGuid() const override { return guid.c_str(); }
  int64_t getItemId() const override { return itemId; }
  const char *getTitle() const override { return title.c_str(); }
  const char *getUrl() const override { return url.c_str(); }
  const char *getShortDesc() const override { return shortDesc.c_str(); }
  float getShopPrice() const override { return shopPrice; }
  float getPriceUsd() const override { return priceUsd; }
  const char *getShopPriceCurr() const override { return shopPriceCurr.c_str(); }
  float getDiscountMul() const override { return discountMul; }
  int64_t getDiscountTill() const override { return discountTill; }
  uint32_t getFlags() const override { return flags; }
  void release() override { delete this; }

  ~OvItemInfo() = default;

private:
  std::string guid, title, url, shortDesc, shopPriceCurr;
  float shopPrice = 0, priceUsd = 0, discountMul = 0;
  int64_t discountTill = 0, itemId = 0;
  uint32_t flags = 0;
};

class OvItemsInfo final : public IOvmira2ItemsInfo
{
public:
  // Every member of the answer's "items" whose name equals a requested id
  // ignoring ASCII case, stored under the requested id.
  OvItemsInfo(const OvParserVal &root, const OvStringSet &guids);

  void release() override { delete this; }
  const IOvmira2ItemInfoBase *find(const char *guid) const override;
  uint32_t count() const override { return uint32_t(items.size()); }
  const char *guidAt(int index) const override;

private:
  ~OvItemsInfo() = default;
  std::map<std::string, OvItemInfo> items;
};

class OvItemPurchases final : public IOvmira2ItemPurchases
{
public:
  // Every requested id with 0, then the counts the answer's "items" lists
  // under the same name ignoring ASCII case.
  OvItemPurchases(const OvParserVal &root, const OvStringSet &guids);

  void release() override { delete this; }
  uint32_t getPurchCount(const char *guid) const override;
  uint32_t count() const override { return uint32_t(counts.size()); }
  const char *guidAt(int index) const override;

private:
  ~OvItemPurchases() = default;
  std::map<std::string, uint32_t> counts;
};

class GooglePurchaseInfo final : public IOvmira2GooglePurchaseInfo
{
public:
  GooglePurchaseInfo(std::string token_text, std::string product_id, uint32_t added_count) :
    token(std::move(token_text)), productId(std::move(product_id)), added(added_count)
  {}
  void release() override { delete this; }
  const char *getToken() const override { return token.c_str(); }
  const char *getProductId() const override { return productId.c_str(); }
  uint32_t getAdded() const override { return added; }

private:
  ~GooglePurchaseInfo() = default;
  std::string token, productId;
  uint32_t added;
};

class OvBinary final : public IOvmira2Binary
{
public:
  explicit OvBinary(OvBytes data) : bytes(std::move(data)) {}
  void release() override { delete this; }
  uint32_t size() const override { return uint32_t(bytes.size()); }
  const uint8_t *data() const override { return bytes.data(); }

private:
  ~OvBinary() = default;
  OvBytes bytes;
};

// Equal length and equal bytes after ASCII lower-casing.
bool ov_equal_no_case(const std::string &a, const std::string &b);
