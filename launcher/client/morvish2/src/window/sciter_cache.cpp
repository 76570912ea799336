/*
 * Keeps page updates as records that can run later, and turns updates made to a live page back
 * into such records. Each record has a key word packing its kind with the id of its target's name.
 * The pending list and its index must change together, and so must the remembered list and its
 * index. Replay comes first, while the old page is still current, and apply follows once the new
 * page is set; the page operations then remember the updates anew. Ids hold until everything is
 * cleared at once.
 */
#include "sciter_cache.h"

#include "page_behaviors.h"
#include "page_ops.h"

#include <util/kvl_fatal.h>

#include <algorithm>
#include <string.h>

SciterCache &sciter_cache()
{
  static SciterCache cache;
  return cache;
}

namespace
{
// A shorter name sorts before a longer one that begins with it.
bool name_less(const std::pair<std::string, int> &entry, const char *name) { return entry.first.compare(name) < 0; }
} // namespace

// Looks the name up without adding it, so questions about unknown targets do not grow the map; -1
// means it was never used.
int SciterCache::getKeyId(const char *name) const
{
  auto it = std::lower_bound(names.begin(), names.end(), name, name_less);
  return it != names.end() && it->first == name ? it->second : -1;
}

int SciterCache::addKeyId(const char *name)
{
  auto it = std::lower_bound(names.begin(), names.end(), name, name_less);
  if (it != names.end() && it->first == name)
    return it->second;
  // The id is the name's position in byId, not in the sorted vector, so inserting here disturbs no
  // earlier id. After "menu" and then "header", names holds header with 1 and menu with 0.
  int id = int(byId.size());
  byId.emplace_back(name);
  names.insert(it, {name, id});
  return id;
}

const std::string &SciterCache::findEntryById(int id) const
{
  static const std::string EMPTY;
  return id >= 0 && size_t(id) < byId.size() ? byId[size_t(id)] : EMPTY;
}

uint32_t SciterCache::keyWord(int kind, const char *name, const char *fn)
{
  // A null name shares the id of the empty one.
  int id = addKeyId(name ? name : "");
  KVL_ASSERTF(uint32_t(id) <= MAX_NAME_ID, "idKey <= 0xFFFFFF in %s", fn);
  // The kind takes the low byte and the id the 24 bits above it: kind 3 with id 5 gives 0x503. A
  // larger id would lose its top bits in the shift and collide with another target, hence the
  // assertion.
  return uint32_t(kind) | uint32_t(id) << 8;
}

SciterCache::Update *SciterCache::reusePending(uint32_t key, const char *sameKey)
{
  // Each kind, target (and key) has one pending value at most: moving that
  // record to the end and changing its payload replaces it without
  // allocating.
  auto [b, e] = pendingByKey.equal_range(key);
  // A null `sameKey` takes the first record with this key word. For attributes and styles the key
  // word does not hold the attribute's name, so several records may share it and the text decides.
  for (auto it = b; it != e; ++it)
    if (!sameKey || (*it->second)->sameKey(sameKey))
    {
      // Splicing moves the node itself, so the iterator held in the index stays valid. The move
      // also makes the newest change run last.
      pending.splice(pending.end(), pending, it->second);
      return pending.back().get();
    }
  return nullptr;
}

void SciterCache::appendPending(std::unique_ptr<Update> u)
{
  uint32_t key = u->key;
  pending.push_back(std::move(u));
  pendingByKey.emplace(key, std::prev(pending.end()));
}

void SciterCache::addVal(int kind, const char *name, const char *text)
{
  uint32_t key = keyWord(kind, name, "SciterCache::addVal");
  // The kind is part of the key word, so a record found under it has the type that this kind was
  // stored with; the cast relies on each kind keeping to one record type.
  if (Update *u = reusePending(key, nullptr))
    static_cast<UpdateVal *>(u)->val = text ? text : "";
  else
    appendPending(std::make_unique<UpdateVal>(key, text ? text : ""));
}

void SciterCache::addValInt(int kind, const char *name, int32_t v)
{
  uint32_t key = keyWord(kind, name, "SciterCache::addValInt");
  if (Update *u = reusePending(key, nullptr))
    static_cast<UpdateValInt *>(u)->val = v;
  else
    appendPending(std::make_unique<UpdateValInt>(key, v));
}

void SciterCache::addValFloat(int kind, const char *name, float v)
{
  uint32_t key = keyWord(kind, name, "SciterCache::addValFloat");
  if (Update *u = reusePending(key, nullptr))
    static_cast<UpdateValFloat *>(u)->val = v;
  else
    appendPending(std::make_unique<UpdateValFloat>(key, v));
}

void SciterCache::addKeyVal(int kind, const char *name, const char *key, const char *value)
{
  uint32_t k = keyWord(kind, name, "SciterCache::addKeyVal");
  if (Update *u = reusePending(k, key ? key : ""))
    static_cast<UpdateKeyVal *>(u)->val = value ? value : "";
  else
    appendPending(std::make_unique<UpdateKeyVal>(k, key ? key : "", value ? value : ""));
}

void SciterCache::add2Int(int kind, const char *name, uint32_t set, uint32_t clear)
{
  uint32_t key = keyWord(kind, name, "SciterCache::add2Int");
  // Two changes in a row are one change: a bit ends set when the second
  // sets it, or the first set it and the second leaves it; it ends clear
  // when the second clears it, or the first cleared it and the second does
  // not set it. Other bits keep the element's own state.
  if (Update *u = reusePending(key, nullptr))
  {
    auto *old = static_cast<Update2Int *>(u);
    // Computed before old->clear changes, because it needs the earlier value. Set 1, clear 2
    // followed by set 2, clear 4 gives set 3, clear 4. A bit both set and cleared in one call ends
    // clear.
    uint32_t s = (set & ~clear) | (old->set & ~old->clear & ~clear);
    old->clear = clear | (old->clear & ~set);
    old->set = s;
    return;
  }
  appendPending(std::make_unique<Update2Int>(key, set, clear));
}

void SciterCache::addAction(int kind, const char *name)
{
  uint32_t key = keyWord(kind, name, "SciterCache::addAction");
  // An action done twice before the page exists is done once after.
  if (!reusePending(key, nullptr))
    appendPending(std::make_unique<Update>(key));
}

void SciterCache::remember(uint32_t key, uint32_t value, uint64_t indexKey)
{
  auto it = rememberedIndex.find(indexKey);
  // The old entry goes and a new one is added at the end, so the replay follows the order of the
  // last change to each entry, not the first.
  if (it != rememberedIndex.end())
    remembered.erase(it->second);
  remembered.emplace_back(key, value);
  rememberedIndex[indexKey] = std::prev(remembered.end());
}

void SciterCache::addMod(int kind, const char *name, const char *key)
{
  uint32_t k = keyWord(kind, name, "SciterCache::addMod");
  // The filler is not a possible name id, so an entry without an attribute name cannot be mistaken
  // for one with it. Kind 2, target id 5 and attribute id 7 give the index key 0x0000050200000007.
  uint32_t v = key ? uint32_t(addKeyId(key)) : 0xFFFFFFFFu;
  remember(k, v, uint64_t(k) << 32 | v);
}

// Integer and float values of one target replace each other.
void SciterCache::addModInt(int kind, const char *name, int32_t v)
{
  uint32_t k = keyWord(kind, name, "SciterCache::addModInt");
  // The number itself is stored, since the replay takes it from here and not from the page. It
  // stays out of the index key, so a new number replaces the old one.
  remember(k, uint32_t(v), uint64_t(k) << 32 | 0xFFFFFFFFu);
}

void SciterCache::addModFloat(int kind, const char *name, float v)
{
  uint32_t bits;
  // The bits are copied, not converted, so the replay restores the same float: 1.5 is held as
  // 0x3FC00000.
  memcpy(&bits, &v, sizeof(bits));
  uint32_t k = keyWord(kind, name, "SciterCache::addModFloat");
  remember(k, bits, uint64_t(k) << 32 | 0xFFFFFFFFu);
}

void SciterCache::keepSelectorValue(int kind, const char *selector, const char *key, const char *value)
{
  uint32_t k = keyWord(kind, selector, "SciterCache::keepSelectorValue");
  // One value is kept for each selector and attribute name; the earlier one is dropped before the
  // new one is added.
  selectorValues.erase(std::remove_if(selectorValues.begin(), selectorValues.end(),
                         [&](const std::unique_ptr<Update> &u) { return u->key == k && u->sameKey(key); }),
    selectorValues.end());
  selectorValues.push_back(std::make_unique<UpdateKeyVal>(k, key, value ? value : ""));
}

void SciterCache::keepSelectorState(const char *selector, uint32_t set, uint32_t clear)
{
  uint32_t k = keyWord(UPD_STATE, selector, "SciterCache::keepSelectorState");
  for (auto &u : selectorValues)
    if (u->key == k)
    {
      auto *old = static_cast<Update2Int *>(u.get());
      // The same folding as for pending state changes, so a series of changes to one selector
      // stays one record with their joint effect.
      uint32_t s = (set & ~clear) | (old->set & ~old->clear & ~clear);
      old->clear = clear | (old->clear & ~set);
      old->set = s;
      return;
    }
  selectorValues.push_back(std::make_unique<Update2Int>(k, set, clear));
}

void SciterCache::applyOne(const Update &u)
{
  // The pointer stays valid while the operation below adds new names: growing a deque at its end
  // does not move its elements.
  const char *name = findEntryById(int(u.nameId())).c_str();
  switch (u.kind())
  {
    case UPD_HTML: page::set_html(name, static_cast<const UpdateVal &>(u).val.c_str()); break;
    case UPD_OUTER_HTML: page::set_outer_html(name, static_cast<const UpdateVal &>(u).val.c_str()); break;
    case UPD_ATTRIBUTE:
    {
      auto &kv = static_cast<const UpdateKeyVal &>(u);
      page::set_attribute(name, kv.keyText.c_str(), kv.val.c_str());
      break;
    }
    case UPD_STYLE:
    {
      auto &kv = static_cast<const UpdateKeyVal &>(u);
      page::set_style_attribute(name, kv.keyText.c_str(), kv.val.c_str());
      break;
    }
    case UPD_TEXT: page::set_text(name, static_cast<const UpdateVal &>(u).val.c_str()); break;
    case UPD_STATE:
    {
      auto &st = static_cast<const Update2Int &>(u);
      page::set_control_state(name, st.set, st.clear);
      break;
    }
    case UPD_VALUE_STRING: page::set_value_string(name, static_cast<const UpdateVal &>(u).val.c_str()); break;
    case UPD_VALUE_INT: page::set_value_int(name, static_cast<const UpdateValInt &>(u).val); break;
    case UPD_VALUE_FLOAT: page::set_value_float(name, static_cast<const UpdateValFloat &>(u).val); break;
    case UPD_VALUE_BOOL: page::set_value_bool(name, static_cast<const UpdateValInt &>(u).val != 0); break;
    case UPD_HIDE_OVERFLOW: page::hide_partial_overflow(name); break;
    case UPD_CAROUSEL: page::update_carousel(static_cast<const UpdateVal &>(u).val.c_str()); break;
    default: KVL_ASSERTF(false, "0 in SciterCache::apply"); break;
  }
}

void SciterCache::apply()
{
  // The live operations remember themselves again as they run.
  std::list<std::unique_ptr<Update>> run = std::move(pending);
  pending.clear();
  pendingByKey.clear();
  for (const auto &u : run)
    applyOne(*u);
}

void SciterCache::replayOne(uint32_t key, uint32_t value)
{
  int kind = int(key & 0xFF);
  std::string name = findEntryById(int(key >> 8));
  const char *n = name.c_str();
  // Only these three kinds accept a selector. Their values come from the kept ones, since a
  // selector may address many elements with differing values.
  bool selector = !page::is_element_id(n) && (kind == UPD_ATTRIBUTE || kind == UPD_STYLE || kind == UPD_STATE);
  if (selector)
  {
    for (const auto &u : selectorValues)
      if (u->key == key)
      {
        if (kind == UPD_STATE)
        {
          auto &st = static_cast<const Update2Int &>(*u);
          add2Int(kind, n, st.set, st.clear);
        }
        else if (u->sameKey(findEntryById(int(value)).c_str()))
        {
          auto &kv = static_cast<const UpdateKeyVal &>(*u);
          addKeyVal(kind, n, kv.keyText.c_str(), kv.val.c_str());
        }
      }
    return;
  }
  switch (kind)
  {
    case UPD_HTML:
    case UPD_OUTER_HTML: addVal(kind, n, page::read_html(n, kind == UPD_OUTER_HTML).c_str()); break;
    case UPD_ATTRIBUTE:
    case UPD_STYLE:
    {
      const std::string attr = findEntryById(int(value));
      std::string v = kind == UPD_ATTRIBUTE ? page::read_attribute(n, attr.c_str()) : page::read_style(n, attr.c_str());
      addKeyVal(kind, n, attr.c_str(), v.c_str());
      break;
    }
    case UPD_TEXT: addVal(kind, n, page::read_text(n).c_str()); break;
    case UPD_STATE:
    {
      uint32_t s = page::get_control_state(n);
      // Every bit is stated, so the new element ends with exactly the old bits: state 5 is
      // recorded as set 0x5, clear 0xFFFFFFFA.
      add2Int(kind, n, s, ~s);
      break;
    }
    case UPD_VALUE_STRING: addVal(kind, n, page::read_value_text(n).c_str()); break;
    case UPD_VALUE_INT:
    case UPD_VALUE_BOOL: addValInt(kind, n, int32_t(value)); break;
    case UPD_VALUE_FLOAT:
    {
      float f;
      memcpy(&f, &value, sizeof(f));
      addValFloat(kind, n, f);
      break;
    }
    case UPD_HIDE_OVERFLOW: addAction(kind, n); break;
    case UPD_CAROUSEL: addVal(kind, n, carousel_markup_for_replay().c_str()); break;
  }
}

// Must run while the old page is still current: without a page the reads return empty text, and
// that would become the pending values.
void SciterCache::replay()
{
  // Taken out whole, since applying the pending records later writes these entries again.
  std::list<std::pair<uint32_t, uint32_t>> entries = std::move(remembered);
  remembered.clear();
  rememberedIndex.clear();
  for (const auto &[key, value] : entries)
    replayOne(key, value);
}

bool SciterCache::hasPending(const char *name) const
{
  int id = getKeyId(name);
  return id >= 0 && std::any_of(pending.begin(), pending.end(), [&](const auto &u) { return int(u->nameId()) == id; });
}

uint32_t SciterCache::pendingState(const char *name) const
{
  int id = getKeyId(name);
  uint32_t bits = 0;
  for (const auto &u : pending)
    if (id >= 0 && int(u->nameId()) == id && u->kind() == UPD_STATE)
    {
      auto &st = static_cast<const Update2Int &>(*u);
      // Clear wins over set, as in the folding of state changes.
      bits = (bits | st.set) & ~st.clear;
    }
  return bits;
}

std::string SciterCache::pendingKeyVal(int kind, const char *name, const char *key, const char *def) const
{
  int id = getKeyId(name);
  const std::string *found = nullptr;
  for (const auto &u : pending)
    if (id >= 0 && int(u->nameId()) == id && u->kind() == kind && u->sameKey(key))
      found = &static_cast<const UpdateKeyVal &>(*u).val;
  return found ? *found : std::string(def ? def : "");
}

SciterCache::PendingValue SciterCache::pendingValue(const char *name) const
{
  int id = getKeyId(name);
  PendingValue pv;
  // Each value kind has its own record, so one target may have several, and the last in the list
  // wins. After an integer, a text and another integer, the integer record has moved behind the
  // text and is the answer.
  for (const auto &u : pending)
  {
    if (id < 0 || int(u->nameId()) != id)
      continue;
    switch (u->kind())
    {
      case UPD_VALUE_STRING: pv = {3, 0, 0, static_cast<const UpdateVal &>(*u).val}; break;
      case UPD_VALUE_INT: pv = {1, static_cast<const UpdateValInt &>(*u).val, 0, {}}; break;
      case UPD_VALUE_FLOAT: pv = {2, 0, static_cast<const UpdateValFloat &>(*u).val, {}}; break;
      case UPD_VALUE_BOOL: pv = {4, static_cast<const UpdateValInt &>(*u).val, 0, {}}; break;
      default: break;
    }
  }
  return pv;
}

void SciterCache::clear()
{
  // Records refer to names by id, so records and names must go together; a record left behind
  // would point to whichever name took its id next.
  pending.clear();
  pendingByKey.clear();
  remembered.clear();
  rememberedIndex.clear();
  selectorValues.clear();
  byId.clear();
  names.clear();
}
