// The record of page updates, for the times the page does not exist.
//
// While no page exists every update the scripts make is a pending record,
// applied in order once the page exists (`apply`); the scripts' reads
// answer from them. While the page exists every applied update is
// remembered by kind and target, so that before the page is rebuilt the
// remembered updates turn back into pending ones with the values of the
// old page (`replay`). Targets, attribute and style names share one map of
// names to ids, which never shrinks; ids follow the order of first use.
// Main thread only.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <stdint.h>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Update kinds: which live operation a record stands for.
enum SciterUpdateKind : uint8_t
{
  UPD_HTML = 0,
  UPD_OUTER_HTML = 1,
  UPD_ATTRIBUTE = 2,
  UPD_STYLE = 3,
  UPD_TEXT = 4,
  UPD_STATE = 5,
  UPD_VALUE_STRING = 6,
  UPD_VALUE_INT = 7,
  UPD_VALUE_FLOAT = 8,
  UPD_VALUE_BOOL = 9,
  UPD_HIDE_OVERFLOW = 10,
  UPD_CAROUSEL = 11,
};

class SciterCache
{
public:
  // Ids are 24 bits of the key word.
  static constexpr uint32_t MAX_NAME_ID = 0xFFFFFF;

  struct Update
  {
    uint32_t key; // kind | name id << 8
    explicit Update(uint32_t k) : key(k) {}
    virtual ~Update() = default;
    virtual bool sameKey(const char *) const { return false; }
    uint8_t kind() const { return uint8_t(key & 0xFF); }
    uint32_t nameId() const { return key >> 8; }
  };
  struct UpdateVal : Update
  {
    std::string val;
    UpdateVal(uint32_t k, std::string v) : Update(k), val(std::move(v)) {}
  };
  struct UpdateValInt : Update
  {
    int32_t val;
    UpdateValInt(uint32_t k, int32_t v) : Update(k), val(v) {}
  };
  struct UpdateValFloat : Update
  {
    float val;
    UpdateValFloat(uint32_t k, float v) : Update(k), val(v) {}
  };
  struct UpdateKeyVal : Update
  {
    std::string keyText, val;
    UpdateKeyVal(uint32_t k, std::string kt, std::string v) : Update(k), keyText(std::move(kt)), val(std::move(v)) {}
    bool sameKey(const char *k) const override { return keyText == k; }
  };
  struct Update2Int : Update
  {
    uint32_t set, clear;
    Update2Int(uint32_t k, uint32_t s, uint32_t c) : Update(k), set(s), clear(c) {}
  };

  // Pending updates. Values replace the pending value of the same kind and
  // target (and key); state changes of a target fold into one record with
  // the same effect, and a repeated action stays one action, so the list is
  // bounded by the targets, not by the number of updates.
  void addVal(int kind, const char *name, const char *text);
  void addValInt(int kind, const char *name, int32_t v);
  void addValFloat(int kind, const char *name, float v);
  void addKeyVal(int kind, const char *name, const char *key, const char *value);
  void add2Int(int kind, const char *name, uint32_t set, uint32_t clear);
  void addAction(int kind, const char *name);

  // Remembered updates of the live page. Selector targets also keep the
  // value last applied, since a rebuild cannot read them back by id.
  void addMod(int kind, const char *name, const char *key = nullptr);
  void addModInt(int kind, const char *name, int32_t v);
  void addModFloat(int kind, const char *name, float v);
  void keepSelectorValue(int kind, const char *selector, const char *key, const char *value);
  void keepSelectorState(const char *selector, uint32_t set, uint32_t clear);

  // Runs every pending record through its live operation, in order.
  void apply();
  // The remembered updates, with the values of the page that still exists,
  // become pending records.
  void replay();

  bool hasPending(const char *name) const;
  uint32_t pendingState(const char *name) const;
  std::string pendingKeyVal(int kind, const char *name, const char *key, const char *def) const;
  // (0 none, 1 integer, 2 float, 3 text, 4 bool) of the last pending value.
  struct PendingValue
  {
    int type = 0;
    int32_t i = 0;
    float f = 0;
    std::string s;
  };
  PendingValue pendingValue(const char *name) const;

  int getKeyId(const char *name) const;
  int addKeyId(const char *name);
  const std::string &findEntryById(int id) const;

  size_t pendingCount() const { return pending.size(); }
  size_t rememberedCount() const { return remembered.size(); }
  // Everything forgotten (for a fresh start of the scripts' world in tests).
  void clear();

private:
  uint32_t keyWord(int kind, const char *name, const char *fn);
  void appendPending(std::unique_ptr<Update> u);
  Update *reusePending(uint32_t key, const char *sameKey);
  void applyOne(const Update &u);
  void replayOne(uint32_t key, uint32_t value);

  // In order, and by key word, so that replacing a pending value does not
  // scan the list.
  std::list<std::unique_ptr<Update>> pending;
  std::unordered_multimap<uint32_t, std::list<std::unique_ptr<Update>>::iterator> pendingByKey;
  std::vector<std::pair<std::string, int>> names; // (name, id) in byte order of the names
  std::deque<std::string> byId;                   // name of each id
  // Remembered entries in order, indexed by (key word, value) for addMod and
  // by key word alone for the values of addModInt and addModFloat.
  std::list<std::pair<uint32_t, uint32_t>> remembered;
  std::unordered_map<uint64_t, std::list<std::pair<uint32_t, uint32_t>>::iterator> rememberedIndex;
  void remember(uint32_t key, uint32_t value, uint64_t indexKey);
  std::vector<std::unique_ptr<Update>> selectorValues; // last values of selector targets
};

// The process's one cache.
SciterCache &sciter_cache();
