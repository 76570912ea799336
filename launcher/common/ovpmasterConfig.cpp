#include "ovpmasterConfig.h"

#include <ioSys/kvl_dataBlock.h>
#include <ov_file.h>

#include <algorithm>
#include <limits.h>
#include <memory>
#include <utility>

namespace
{
// The index is sorted by folder; configurations are never removed and live
// on the heap, so the references handed out stay valid for the process.
struct OvpmasterCache
{
  std::vector<std::pair<OvPath, size_t>> index;
  std::vector<std::unique_ptr<OvpmasterConfig>> configs;
};

OvpmasterCache &cache()
{
  static OvpmasterCache c;
  return c;
}
} // namespace

void loadOvpmasterConfig(OvpmasterConfig &config, const OvPath &folder)
{
  const OvPath file(folder, "ovpmaster.blk");
  // Read as bytes: the engine's file layer takes double quotes out of a
  // name, and a game folder's name may hold them.
  OvBytes text;
  if (!ov_file_exists(file) || !ov_read_file(file, text) || text.size() > size_t(INT_MAX))
    return;
  DataBlock blk;
  if (!blk.loadText(reinterpret_cast<const char *>(text.data()), int(text.size()), file.c_str()))
    return;
  config.host = blk.getStr("host", "");
  config.ip = blk.getStr("ip", "");
  const int fallbackId = blk.getNameId("fallback");
  const DataBlock *fallback = fallbackId < 0 ? nullptr : blk.getBlockByNameIdConst(fallbackId);
  if (!fallback)
    return;
  config.fallback.reserve(fallback->paramCount());
  for (uint32_t i = 0; i < fallback->paramCount(); i++)
    if (fallback->getParamType(i) == DataBlock::TYPE_STRING && fallback->getStrAt(i)[0])
      config.fallback.emplace_back(fallback->getStrAt(i));
}

const OvpmasterConfig &getOvpmasterConfig(const OvPath &folder)
{
  OvpmasterCache &c = cache();
  auto at = std::lower_bound(c.index.begin(), c.index.end(), folder,
    [](const std::pair<OvPath, size_t> &entry, const OvPath &key) { return entry.first < key; });
  if (at != c.index.end() && at->first == folder)
    return *c.configs[at->second];
  auto config = std::make_unique<OvpmasterConfig>();
  loadOvpmasterConfig(*config, folder);
  c.configs.push_back(std::move(config));
  c.index.insert(at, {folder, c.configs.size() - 1});
  return *c.configs.back();
}

const std::string &getOvpmasterHost(const OvPath &folder) { return getOvpmasterConfig(folder).host; }
const std::string &getOvpmasterIp(const OvPath &folder) { return getOvpmasterConfig(folder).ip; }
const std::vector<std::string> &getOvpmasterFallbackHosts(const OvPath &folder)
{
  return getOvpmasterConfig(folder).fallback;
}
