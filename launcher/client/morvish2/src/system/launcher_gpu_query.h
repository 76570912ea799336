// The graphics adapter's description and video memory for the scripts,
// queried at most once per run. Here the adapter is the first DRM card
// under /sys/class/drm: its PCI vendor and device named through pci.ids
// (hexadecimal numbers without it), its driver's name, and the video memory
// the driver reports (amdgpu's VRAM and GTT sizes; other drivers report
// none, which reads as 0). On an Intel adapter the NVIDIA driver interface,
// when its library loads, names a hybrid machine's NVIDIA adapter instead.
#pragma once

#include <ov_path.h>

#include <stdint.h>
#include <string>

// How long loading a vendor's library may take before it counts as hung.
constexpr uint32_t LIBRARY_LOAD_LIMIT_MS = 3000;

// Where the adapter is looked for: tests point these at their own trees.
struct GpuSources
{
  OvPath drmRoot = "/sys/class/drm";
  OvPath pciIds[2] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
  std::string nvidiaLibrary = "libnvidia-api.so.1";
};
GpuSources &gpu_sources();

struct GpuInfo
{
  std::string description;
  uint32_t memory = 0; // bytes, at most 4 GiB - 1
};

// What one adapter tells about itself.
struct GpuIdentity
{
  std::string driver, description;
  uint64_t localMemory = 0, totalMemory = 0;
};

// The query's status values, as the log lines name them.
enum GpuQueryStatus : int
{
  GPU_QUERY_OK = 0,
  GPU_QUERY_RUNNING = 1,
  GPU_QUERY_NO_ADAPTER = 6,
};

// How long a caller waits for the query.
constexpr uint32_t GPU_QUERY_LIMIT_MS = 20000;

// The cached record, or the first query's result: "unknown" and 0 when the
// query fails or takes longer than the limit (and then for the whole run).
// Any thread; it may block up to the limit the first time.
GpuInfo query_gpu_info();
// Forgets the cached record and the NVIDIA test (for tests).
void reset_gpu_info();

// The first DRM card of `sources`; false when none can be read.
bool read_gpu_identity(const GpuSources &sources, GpuIdentity &identity);
// An Intel adapter, as the NVIDIA rule means it: the driver's name has
// neither "ati" nor "amd" and the description has "Intel" (exact case).
bool is_intel_adapter(const std::string &driver, const std::string &description);
// The memory reported: the local memory, or, when that is 256 MiB or less
// and the NVIDIA interface was not used, the total memory, halved when it
// exceeds 256 MiB. Saturated at 32 bits.
uint32_t reported_gpu_memory(uint64_t local, uint64_t total, bool nvidia_used);
// The description with every byte that is not an ASCII letter or digit "_".
std::string underscore_name(const std::string &description);

// The NVIDIA driver library can be loaded (tested once per run).
bool nvidia_library_present();
