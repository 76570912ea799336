/*
 * Finds the graphics adapter's name and memory from the DRM device files and pci.ids, and caches
 * the result for the process. query_gpu_info starts a detached thread and waits for it up to a
 * limit, so a slow driver does not hold the caller longer. The thread identifies the first usable
 * card, may take another name from NVIDIA's library on an Intel adapter, and works out the memory
 * figure. A mutex guards the cached record, while the library test result is an atomic that also
 * decides whether the query tries that library.
 */
#include "launcher_gpu_query.h"

#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_text.h>
#include <ov_threads.h>
#include <util/kvl_log.h>

#include <dlfcn.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
constexpr uint64_t SMALL_VIDEO_MEMORY = 0x10000000; // 256 MiB

// NVIDIA's published interface numbers and its driver-version record.
constexpr uint32_t NVAPI_INITIALIZE = 0x0150E828;
constexpr uint32_t NVAPI_GET_DISPLAY_DRIVER_VERSION = 0xF951A4D1;
constexpr uint32_t NVAPI_DEFAULT_HANDLE = 0;
struct NvDisplayDriverVersion
{
  uint32_t version;
  uint32_t drvVersion;
  uint32_t bldChangeListNum;
  char buildBranch[64];
  char adapter[64];
};
static_assert(sizeof(NvDisplayDriverVersion) == 140, "the record's size is part of its version");
using NvQueryInterface = void *(*)(uint32_t id);
using NvInitialize = int (*)();
using NvGetDisplayDriverVersion = int (*)(uint32_t display, NvDisplayDriverVersion *record);

std::mutex record_lock;
GpuInfo record;
// -1 is untested, 0 is absent and 1 is present; the query skips the library only on 0.
std::atomic<int> nvidia_test{-1};

std::string readLine(const OvPath &path)
{
  OvBytes bytes;
  if (!ov_read_file(path, bytes))
    return std::string();
  std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find_first_of("\r\n"));
}

// Base 0 accepts both hexadecimal and decimal text: "0x8086" gives 32902 and "268435456" is read
// as it stands. A missing or empty file gives 0, the same as a real zero.
uint64_t readNumber(const OvPath &path)
{
  const std::string text = readLine(path);
  return text.empty() ? 0 : strtoull(text.c_str(), nullptr, 0);
}

// "Vendor Device" from pci.ids: vendor lines "vvvv  name", device lines
// "\tdddd  name" below them.
std::string pciName(const OvPath &ids, unsigned vendor, unsigned device)
{
  OvBytes bytes;
  if (!ov_read_file(ids, bytes))
    return std::string();
  const std::string text(bytes.begin(), bytes.end());
  char vendorKey[8], deviceKey[8];
  snprintf(vendorKey, sizeof(vendorKey), "%04x  ", vendor & 0xFFFF);
  snprintf(deviceKey, sizeof(deviceKey), "\t%04x  ", device & 0xFFFF);
  std::string vendorName;
  for (size_t at = 0; at < text.size();)
  {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (vendorName.empty())
    {
      if (line.compare(0, 6, vendorKey) == 0)
        vendorName = line.substr(6);
      continue;
    }
    if (line.empty() || line[0] == '#')
      continue;
    // A line without a tab starts the next vendor, so the device is not listed and the vendor name
    // alone is returned. Subsystem lines start with two tabs and cannot match the device key.
    if (line[0] != '\t')
      break;
    if (line.compare(0, 7, deviceKey) == 0)
      return vendorName + " " + line.substr(7);
  }
  return vendorName;
}

// NVIDIA's adapter text; false when its interface is not there.
bool nvidiaAdapter(std::string &adapter)
{
  void *library = nullptr;
  if (!ov_load_library_timed(gpu_sources().nvidiaLibrary, library, LIBRARY_LOAD_LIMIT_MS) || !library)
    return false;
  auto query = reinterpret_cast<NvQueryInterface>(dlsym(library, "nvapi_QueryInterface"));
  auto init = query ? reinterpret_cast<NvInitialize>(query(NVAPI_INITIALIZE)) : nullptr;
  auto version = query ? reinterpret_cast<NvGetDisplayDriverVersion>(query(NVAPI_GET_DISPLAY_DRIVER_VERSION)) : nullptr;
  const bool used = init && version && init() == 0;
  if (used)
  {
    NvDisplayDriverVersion r = {};
    // The size sits in the low 16 bits with record version 1 above it: 140 | 0x10000 = 0x1008C.
    r.version = uint32_t(sizeof(r)) | (1u << 16);
    version(NVAPI_DEFAULT_HANDLE, &r); // the adapter text is taken whatever the answer
    // The bound of 63 bytes keeps the read inside the field even when no zero byte ends it.
    adapter.assign(r.adapter, strnlen(r.adapter, sizeof(r.adapter) - 1));
  }
  dlclose(library);
  return used;
}

struct QueryRecord
{
  int status = GPU_QUERY_RUNNING;
  GpuInfo info;
  OvEvent done;
};

// Status and info are written before done is set, because the waiting thread reads them only after
// that signal.
void runQuery(const std::shared_ptr<QueryRecord> &q)
{
  GpuIdentity id;
  if (!read_gpu_identity(gpu_sources(), id))
  {
    q->status = GPU_QUERY_NO_ADAPTER;
    q->done.set();
    return;
  }
  q->info.description = id.description;
  bool nvidiaUsed = false;
  if (is_intel_adapter(id.driver, id.description) && nvidia_test.load() != 0)
  {
    std::string adapter;
    nvidiaUsed = nvidiaAdapter(adapter);
    if (nvidiaUsed)
      q->info.description = adapter;
  }
  q->info.memory = reported_gpu_memory(id.localMemory, id.totalMemory, nvidiaUsed);
  q->status = GPU_QUERY_OK;
  q->done.set();
}
} // namespace

GpuSources &gpu_sources()
{
  static GpuSources s;
  return s;
}

bool read_gpu_identity(const GpuSources &sources, GpuIdentity &identity)
{
  std::vector<std::string> cards;
  if (DIR *dir = opendir(sources.drmRoot.c_str()))
  {
    while (const dirent *e = readdir(dir))
    {
      const std::string name = e->d_name;
      // "card0" is an adapter, "card0-HDMI-A-1" one of its outputs.
      if (name.rfind("card", 0) == 0 && name.size() > 4 && name.find('-') == std::string::npos)
        cards.push_back(name);
    }
    closedir(dir);
  }
  // Text order makes the choice repeatable, since readdir promises no order; card10 comes before
  // card2.
  std::sort(cards.begin(), cards.end());
  for (const std::string &card : cards)
  {
    const OvPath device = ov_path_join(sources.drmRoot, card + "/device");
    const unsigned vendor = unsigned(readNumber(ov_path_join(device, "vendor")));
    const unsigned model = unsigned(readNumber(ov_path_join(device, "device")));
    if (!vendor)
      continue;
    std::string name;
    for (const OvPath &ids : sources.pciIds)
      if (name.empty())
        name = pciName(ids, vendor, model);
    if (name.empty())
    {
      char hex[32];
      snprintf(hex, sizeof(hex), "PCI %04x:%04x", vendor & 0xFFFF, model & 0xFFFF);
      name = hex;
    }
    identity.description = name;
    char target[512];
    // readlink adds no zero byte, so the length it returns bounds the text; a link to
    // ../../bus/pci/drivers/i915 yields i915.
    const ssize_t n = readlink(ov_path_join(device, "driver").c_str(), target, sizeof(target) - 1);
    identity.driver = n > 0 ? ov_path_file_name(std::string(target, size_t(n))).text() : std::string();
    identity.localMemory = readNumber(ov_path_join(device, "mem_info_vram_total"));
    identity.totalMemory = identity.localMemory + readNumber(ov_path_join(device, "mem_info_gtt_total"));
    return true;
  }
  return false;
}

bool is_intel_adapter(const std::string &driver, const std::string &description)
{
  return driver.find("ati") == std::string::npos && driver.find("amd") == std::string::npos &&
         description.find("Intel") != std::string::npos;
}

// Local memory of up to 256 MiB counts as small, and half the total is reported instead: 128 MiB
// local and 3200 MiB total give 1600 MiB. A total that is itself at most 256 MiB is not halved,
// and anything beyond 32 bits is capped, so 8 GiB gives 4294967295.
uint32_t reported_gpu_memory(uint64_t local, uint64_t total, bool nvidia_used)
{
  uint64_t memory = local;
  if (!nvidia_used && memory <= SMALL_VIDEO_MEMORY)
  {
    memory = total;
    if (memory > SMALL_VIDEO_MEMORY)
      memory /= 2;
  }
  return uint32_t(std::min<uint64_t>(memory, UINT32_MAX));
}

// Works byte by byte and keeps the length: "Intel(R) HD" becomes "Intel_R__HD", and a two-byte
// UTF-8 letter becomes two underscores.
std::string underscore_name(const std::string &description)
{
  std::string out = description;
  for (char &c : out)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      c = '_';
  return out;
}

GpuInfo query_gpu_info()
{
  {
    std::lock_guard<std::mutex> g(record_lock);
    if (!record.description.empty())
      return record;
    // Stored before the lock is released, so calls made during the query return this placeholder
    // instead of starting another thread. It also stays as the answer after a timeout or without
    // an adapter, until reset_gpu_info.
    record = {"unknown", 0};
  }
  // The record outlives a query that does not answer in time.
  auto q = std::make_shared<QueryRecord>();
  std::thread([q] { runQuery(q); }).detach();
  if (!q->done.wait(GPU_QUERY_LIMIT_MS))
    logdbg("Couldn't query GPU during %u seconds", GPU_QUERY_LIMIT_MS / 1000);
  else if (q->status == GPU_QUERY_OK)
  {
    std::lock_guard<std::mutex> g(record_lock);
    record = q->info;
  }
  else if (q->status == GPU_QUERY_NO_ADAPTER)
    logdbg("GetDeviceIdentifier return error");
  std::lock_guard<std::mutex> g(record_lock);
  return record;
}

void reset_gpu_info()
{
  std::lock_guard<std::mutex> g(record_lock);
  // An empty description is what makes the next query_gpu_info start a new query.
  record = GpuInfo();
  nvidia_test = -1;
}

bool nvidia_library_present()
{
  if (nvidia_test.load() < 0)
  {
    void *library = nullptr;
    ov_load_library_timed(gpu_sources().nvidiaLibrary, library, LIBRARY_LOAD_LIMIT_MS);
    nvidia_test = library ? 1 : 0;
    if (library)
      dlclose(library);
  }
  return nvidia_test.load() == 1;
}
