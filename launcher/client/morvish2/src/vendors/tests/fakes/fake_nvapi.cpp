// A stand-in for NVIDIA's driver interface library, built only for the
// tests: nvapi_QueryInterface answers the two calls the launcher uses.
// NvAPI_Initialize succeeds; NvAPI_GetDisplayDriverVersion checks the
// record's version word, fills the adapter text and answers -9 (an error
// the launcher ignores for the text), so a wrong record layout shows.
#include <stdint.h>
#include <string.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
struct DriverVersion
{
  uint32_t version;
  uint32_t drvVersion;
  uint32_t bldChangeListNum;
  char buildBranch[64];
  char adapter[64];
};

int initialize() { return 0; }

int getDisplayDriverVersion(uint32_t display, DriverVersion *record)
{
  if (display != 0 || !record || record->version != (140u | (1u << 16)))
    return -5;
  strcpy(record->buildBranch, "r999_00");
  strcpy(record->adapter, "NVIDIA GeForce Fake 9000");
  return -9;
}
} // namespace

FAKE_EXPORT void *nvapi_QueryInterface(uint32_t id)
{
  switch (id)
  {
    case 0x0150E828: return reinterpret_cast<void *>(initialize);
    case 0xF951A4D1: return reinterpret_cast<void *>(getDisplayDriverVersion);
    default: return nullptr;
  }
}
