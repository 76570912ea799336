/*
 * Fetches the CDN document for a project and hands its trackers, seeds and speeds to the download
 * loader. setupCDN checks the script's arguments and starts a request; its answer is parsed by
 * checkAnswer and turned into settings by onResult. With a closure, the settings are flattened
 * into a text table, changed by the script on the main thread and read back before they are
 * applied. The request's thread blocks during that exchange, and the script shutdown event ends
 * the wait and drops the configuration.
 */
#include "cdn_config.h"

#include "ovpmaster_addresses.h"
#include "ovpmaster_failback_cb.h"
#include "run_state.h"
#include "script_cb.h"
#include "script_host.h"

#include <ovload/ovd_interfaces.h>

#include <ov_json.h>
#include <ov_url.h>

#include <korvelModuleArgs.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <set>
#include <stdlib.h>
#include <vector>

namespace
{
// An HTTP source and its tier, which both readers keep at 1 or more. The https flag matters only
// to toTable, which expands it into a second entry; seeds read back from the table carry false.
struct Seed
{
  std::string url;
  int32_t tier;
  bool https;
};

using AddressSet = std::set<std::string>;
using CdnTable = TableScriptCbOwnerCdnTable::TextMap;

// The settings between the document and the loader. Address lists are sets, so duplicates collapse
// and the loader receives them in sorted order; members absent from the document stay empty or 0.
struct CdnSettings
{
  AddressSet trackers, localTrackers, seedTrackers, highbandSeeds, forcedSeeds;
  std::vector<Seed> seeds;
  int32_t speedMin = 0, speedGood = 0, highbandCheck = 0, silentConnections = 0;
};

// Members of another type than the document's read as missing.
std::string readText(const OvParserVal &v) { return v.isString() ? v.getStr() : std::string(); }
int32_t readInt(const OvParserVal &v)
{
  // Clamps instead of cutting off the high bits: 3000000000 becomes 2147483647, where a plain cast
  // would turn negative. Anything but an integer reads as 0.
  return v.isInt() ? int32_t(std::clamp<int64_t>(v.getInt64(), INT32_MIN, INT32_MAX)) : 0;
}

AddressSet readAddresses(const OvParserVal &array)
{
  AddressSet out;
  for (const OvParserVal &v : array.getArray())
  {
    // Elements that aren't strings read as empty and are dropped together with the empty ones.
    const std::string s = readText(v);
    if (!s.empty())
      out.insert(s);
  }
  return out;
}

CdnSettings readDocument(const OvParserVal &root)
{
  CdnSettings c;
  c.trackers = readAddresses(root.getMember("trackers"));
  c.localTrackers = readAddresses(root.getMember("local_trackers"));
  c.seedTrackers = readAddresses(root.getMember("seed_trackers"));
  c.highbandSeeds = readAddresses(root.getMember("high_seeds"));
  c.forcedSeeds = readAddresses(root.getMember("force_seeds"));
  c.speedMin = readInt(root.getMember("speed_min"));
  c.speedGood = readInt(root.getMember("speed_good"));
  c.highbandCheck = readInt(root.getMember("hb_check"));
  c.silentConnections = readInt(root.getMember("silent").getMember("conn"));
  for (const OvParserVal &seed : root.getMember("seeds").getArray())
  {
    const std::string url = readText(seed.getMember("url"));
    if (url.empty())
      continue;
    const int32_t tier = readInt(seed.getMember("tier"));
    // A missing, zero or negative tier becomes 1, and https counts as set for any integer other
    // than 0.
    c.seeds.push_back({url, tier < 1 ? 1 : tier, readInt(seed.getMember("https")) != 0});
  }
  return c;
}

std::string indexedKey(const char *format, unsigned index, int tier = 0)
{
  // The longest key made here, http_seed_ with a ten-digit index and a ten-digit tier, takes 31
  // characters and fits. A format with a single placeholder ignores the extra tier argument.
  char buf[64];
  snprintf(buf, sizeof(buf), format, index, tier);
  return buf;
}

// The table the script sees; an https seed appears a second time with its
// scheme made https.
CdnTable toTable(const OvParserVal &root, const CdnSettings &c)
{
  CdnTable t;
  t["country"] = readText(root.getMember("country"));
  t["min_speed"] = std::to_string(c.speedMin);
  t["good_speed"] = std::to_string(c.speedGood);
  t["hb_check"] = std::to_string(c.highbandCheck);
  // Trackers are numbered from the document's arrays, not from the sets, so the script sees them
  // in the document's order with duplicates included.
  const OvParserVal::Array &trackers = root.getMember("trackers").getArray();
  for (size_t i = 0; i < trackers.size(); i++)
    t[indexedKey("tracker_%u", unsigned(i))] = readText(trackers[i]);
  const OvParserVal::Array &local = root.getMember("local_trackers").getArray();
  for (size_t i = 0; i < local.size(); i++)
    t[indexedKey("local_tracker_%u", unsigned(i))] = readText(local[i]);
  // One counter runs over plain and https entries alike, which keeps the keys unique. A first seed
  // of tier 2 with https gives http_seed_0_2 and http_seed_1_2, and the next seed starts at 2.
  unsigned k = 0;
  for (const Seed &seed : c.seeds)
  {
    t[indexedKey("http_seed_%u_%d", k++, seed.tier)] = seed.url;
    if (seed.https)
    {
      std::string secure = seed.url;
      t[indexedKey("http_seed_%u_%d", k++, seed.tier)] = ov_url_set_scheme(secure, "https://");
    }
  }
  return t;
}

int32_t tableNumber(const CdnTable &t, const char *key)
{
  // The script may have removed the key or written any text. A missing key, text without a leading
  // number and a negative number all give 0; "12abc" gives 12 and "9999999999" gives 2147483647.
  const auto it = t.find(key);
  const long long n = it == t.end() ? 0 : strtoll(it->second.c_str(), nullptr, 10);
  return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : int32_t(n);
}

// Searching backwards from position 0 can match only at the very start, so "local_tracker_0"
// doesn't pass for a "tracker_" key.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The script's table back into the settings: speeds, trackers and seeds
// come from it, the rest stays as the document said.
void fromTable(const CdnTable &t, CdnSettings &c)
{
  c.speedMin = tableNumber(t, "min_speed");
  c.speedGood = tableNumber(t, "good_speed");
  c.highbandCheck = tableNumber(t, "hb_check");
  // These three are rebuilt from nothing, so an entry the script deleted from the table is gone
  // from the settings too.
  c.trackers.clear();
  c.localTrackers.clear();
  c.seeds.clear();
  // sizeof counts the terminating zero, hence the minus one: the prefix is 10 characters long and
  // the seed's index starts at position 10.
  const size_t seedPrefix = sizeof("http_seed_") - 1;
  for (const auto &[key, value] : t)
    if (startsWith(key, "tracker_"))
      c.trackers.insert(value);
    else if (startsWith(key, "local_tracker_"))
      c.localTrackers.insert(value);
    else if (startsWith(key, "http_seed_"))
    {
      // Finds the underscore after the index. In "http_seed_4_2" it is at position 11 and the tier
      // is 2; "http_seed_4" has none and gets tier 1. The index itself isn't used.
      const size_t split = key.find('_', seedPrefix);
      long long tier = split == std::string::npos ? 1 : strtoll(key.c_str() + split + 1, nullptr, 10);
      c.seeds.push_back({value, tier < 1 ? 1 : tier > INT32_MAX ? INT32_MAX : int32_t(tier), false});
    }
}

void setAddresses(int32_t (IOvmira2Downloader::*set)(const char *const *, int32_t), IOvmira2Downloader *loader,
  const AddressSet &addresses)
{
  // An empty set makes no call at all, so it doesn't clear a list that the loader was given
  // earlier.
  if (addresses.empty())
    return;
  // The pointers borrow the set's strings, and the array holding them ends with this function.
  std::vector<const char *> texts;
  for (const std::string &a : addresses)
    texts.push_back(a.c_str());
  (loader->*set)(texts.data(), int32_t(texts.size()));
}

void apply(IOvmira2Downloader *loader, const CdnSettings &c)
{
  setAddresses(&IOvmira2Downloader::setTrackers, loader, c.trackers);
  setAddresses(&IOvmira2Downloader::setLocalTrackers, loader, c.localTrackers);
  setAddresses(&IOvmira2Downloader::setSeedTrackers, loader, c.seedTrackers);
  for (const Seed &seed : c.seeds)
    loader->addHttpSeed(seed.url.c_str(), seed.tier);
  for (const std::string &s : c.highbandSeeds)
    loader->addHighbandSeed(s.c_str());
  for (const std::string &s : c.forcedSeeds)
    loader->forceHttpSeed(s.c_str());
  loader->setHttpSeedSpeeds(c.speedMin, c.speedGood);
  loader->setHighbandCheckInterval(c.highbandCheck);
  loader->setSilentModeLimits(0, c.silentConnections);
  logdbg("HTTP seeds balancer speeds: %u min; %u desired", unsigned(c.speedMin), unsigned(c.speedGood));
}

// The queue owns the record through this; the waiting request only keeps a
// weak reference, so that its cancel never meets a record the main thread
// is freeing.
class SharedCdnTableCall final : public ScriptCbBase
{
public:
  explicit SharedCdnTableCall(std::shared_ptr<TableScriptCbOwnerCdnTable> r) : ScriptCbBase(false), record(std::move(r))
  {}
  // The shutdown is checked again when the main thread gets to the call, so a closure still queued
  // by then isn't run.
  bool call(SqClosureHolder *h) override { return script_shutdown_event().isSet() || record->call(h); }
  SqClosureHolder *holder() const override { return record->holder(); }

private:
  std::shared_ptr<TableScriptCbOwnerCdnTable> record;
};

// False when the script shutdown ended the wait: then nothing is applied.
bool scriptRoundTrip(SqClosureHolderPtr closure, CdnTable &table)
{
  // The record holds pointers to the caller's table and to the event on this stack. This function
  // therefore must not return while the record could still write to either, which is why each exit
  // below cancels the record or waits for its answer.
  OvEvent &shutdown = script_shutdown_event();
  OvEvent answered;
  auto record = std::make_shared<TableScriptCbOwnerCdnTable>(std::move(closure), &table, &answered);
  // The weak reference must be taken before the record is moved into the queue, which is its sole
  // owner from then on.
  std::weak_ptr<TableScriptCbOwnerCdnTable> queued = record;
  if (shutdown.isSet())
  {
    record->cancel();
    return false;
  }
  // A refused record is freed here, which answers at once.
  ScriptCbBase::post(std::make_unique<SharedCdnTableCall>(std::move(record)));
  const int first = answered.waitWith(shutdown, OV_WAIT_INFINITE);
  // When the answer and the shutdown arrive together, the shutdown wins and the table is dropped.
  if (first == 0 && !shutdown.isSet())
    return true;
  if (!answered.isSet())
  {
    // Locking keeps the record alive for the length of the cancel, even if the queue lets go of it
    // meanwhile.
    if (std::shared_ptr<TableScriptCbOwnerCdnTable> alive = queued.lock())
      alive->cancel();
    else
      answered.wait(OV_WAIT_INFINITE); // its destructor is setting it now
  }
  logdbg("CDN config terminated due to application stop");
  return false;
}

// One request for the CDN document. checkAnswer leaves the parsed tree in the document member and
// onResult reads it from there, ignoring the bytes it is passed, so onResult depends on a
// successful checkAnswer before it.
class SeedsCb final : public OvpmasterFailbackCb
{
public:
  SeedsCb(std::string url, OvHttpFields query, SqClosureHolderPtr callback) :
    OvpmasterFailbackCb(std::move(url), std::move(query), ovpmaster_fallback_hosts(), ovpmaster_fallback_ip(),
      script_shutdown_event()),
    closure(std::move(callback))
  {}

protected:
  void onFailed(const char *, int) override {}
  bool checkAnswer(const OvBytes &answer) override
  {
    // Drops the tree of an earlier answer so that the new one is parsed into an empty root.
    document.root.reset();
    if (!document.parseBuffer(answer))
    {
      logdbg("Couldn't parse CDN config");
      return false;
    }
    if (!document.root.hasMember("status"))
    {
      logdbg("Wrong CDN config");
      return false;
    }
    return true;
  }
  void onResult(const OvBytes &) override
  {
    if (script_shutdown_event().isSet())
      return;
    const OvParserVal &root = document.root;
    const std::string status = readText(root.getMember("status"));
    if (status != "OK")
    {
      logdbg("CDN config error: %s (%s)", status.c_str(), readText(root.getMember("error")).c_str());
      return;
    }
    logdbg("Our IP %s, country code %s", readText(root.getMember("ip")).c_str(),
      readText(root.getMember("country")).c_str());
    CdnSettings settings = readDocument(root);
    if (closure)
    {
      CdnTable table = toTable(root, settings);
      // The closure is moved away, so a request can make the round trip only once.
      if (!scriptRoundTrip(std::move(closure), table))
        return;
      fromTable(table, settings);
    }
    // The loader is looked up after the round trip, which may have lasted long, and without one
    // the settings are dropped.
    if (IOvmira2Downloader *loader = launcher_state().loader)
      apply(loader, settings);
  }

private:
  SqClosureHolderPtr closure; // null without a script round trip
  OvJson document;
};

SQInteger setupCDN(HSQUIRRELVM vm)
{
  const char *first = nullptr, *project = nullptr, *tag = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &first) || !bindvelorn::get_string_arg(vm, 3, &project) ||
      !bindvelorn::get_string_arg(vm, 4, &tag))
    return SQ_ERROR;
  // Empty text isn't a type error: the script gets false and no request is made.
  if (!*first || !*project)
  {
    sq_pushbool(vm, SQFalse);
    return 1;
  }
  OvHttpFields fields{{"proj", project}};
  if (*tag)
    fields["tag"] = tag;
  SqClosureHolderPtr closure;
  // Any other kind of value here, null included, leaves the closure empty, and the document is
  // then applied without asking the script.
  const SQObjectType type = sq_gettype(vm, 5);
  if (type == OT_CLOSURE || type == OT_NATIVECLOSURE)
  {
    HSQOBJECT callback;
    sq_getstackobj(vm, 5, &callback);
    closure.reset(new SqClosureHolder(vm, callback));
  }
  auto *request = new SeedsCb(ovpmaster_base_url() + "/launcher/cdn_conf.php", fields, std::move(closure));
  // A request that didn't start is still owned here and is deleted; one that started must not be
  // touched again, as its work goes on in another thread.
  const bool started = request->start() != nullptr;
  if (!started)
    delete request;
  sq_pushbool(vm, started);
  return 1;
}

} // namespace

void add_cdn_functions(HSQUIRRELVM v)
{
  // Exactly four arguments besides this.
  bindvelorn::add_native_method(v, "setupCDN", setupCDN, 5);
}
