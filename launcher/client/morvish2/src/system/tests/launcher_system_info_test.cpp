/*
 * Checks what the launcher learns about the machine: locale codes, the SSE4.1 decision, display
 * modes and the graphics adapter. The plain tests are tables of inputs and expected results, while
 * the adapter tests build a small imitation of the DRM device tree and of pci.ids in a temporary
 * folder. State that outlives a test needs care here, namely the environment variables, the log
 * file, the sources returned by gpu_sources() and the cached adapter record. Changing a source
 * after a query has no effect until reset_gpu_info() runs, so the fixture and the tests depend on
 * that order.
 */
#include "launcher_gpu_query.h"
#include "launcher_system_info.h"
#include "log_file.h"

#include <tempDir.h>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

// The location follows the territory even when the language is not carried over: nl_NL gives
// language "en" but location "nl". Without a territory, as in "fr" or "C", the location becomes
// "en". The territory also picks the sub-language, so zh_CN and zh_TW share "cn" but differ in
// "uk" and "us".
TEST(SystemLanguage, LocaleGivesTheScriptsCodes)
{
  struct Case
  {
    const char *locale, *lang, *subLang, *location;
  };
  const Case cases[] = {
    {"en_US.UTF-8", "en", "us", "us"},
    {"en_GB.UTF-8", "en", "uk", "gb"},
    {"ru_RU.UTF-8", "ru", "us", "ru"},
    {"cs_CZ.UTF-8", "cz", "us", "cz"},
    {"be_BY.UTF-8", "by", "us", "by"},
    {"uk_UA.UTF-8", "ua", "us", "ua"},
    {"zh_CN.UTF-8", "cn", "uk", "cn"},
    {"zh_TW.UTF-8", "cn", "us", "tw"},
    {"hr_HR.UTF-8", "sr", "us", "hr"},
    {"sr_RS@latin", "sr", "uk", "rs"},
    {"pt_BR.UTF-8", "pt", "us", "br"},
    {"ko_KR.UTF-8", "kr", "us", "kr"},
    {"ja_JP.UTF-8", "jp", "us", "jp"},
    {"de_AT.UTF-8", "de", "", "at"},
    {"nl_NL.UTF-8", "en", "us", "nl"},
    {"fr", "fr", "", "en"},
    {"C", "en", "", "en"},
    {"", "en", "", "en"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(system_language_code(c.locale), c.lang);
    EXPECT_EQ(system_sub_language(c.locale), c.subLang);
    EXPECT_EQ(system_location(c.locale), c.location);
  }
}

// LC_ALL wins for both lookups. After it, messages look at LC_MESSAGES and the location at
// LC_ADDRESS, and both end at LANG. An empty value counts as not set, which is how the second row
// gets past LC_ALL to fr_FR and it_IT.
TEST(SystemLanguage, TheVariablesAreReadInTheirOrder)
{
  struct Case
  {
    const char *all, *messages, *address, *lang;
    const char *messagesLocale, *locationLocale;
  };
  const Case cases[] = {
    {"de_DE.UTF-8", "fr_FR", "it_IT", "ru_RU", "de_DE.UTF-8", "de_DE.UTF-8"},
    {"", "fr_FR", "it_IT", "ru_RU", "fr_FR", "it_IT"},
    {"", "", "", "ru_RU", "ru_RU", "ru_RU"},
    {"", "", "", "", "", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.messagesLocale);
    setenv("LC_ALL", c.all, 1);
    setenv("LC_MESSAGES", c.messages, 1);
    setenv("LC_ADDRESS", c.address, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(messages_locale(), c.messagesLocale);
    EXPECT_EQ(location_locale(), c.locationLocale);
  }
  // The environment belongs to the whole process, so these must not reach later tests that read
  // the locale.
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_ADDRESS", "LANG"})
    unsetenv(name);
}

TEST(Sse41, FeatureBitsAndTheBiosDateOfOneProcessor)
{
  // Both bits are needed for support; one alone gives false. CHECKED is the signature for which
  // the BIOS date can turn the answer to false.
  constexpr uint32_t BOTH = (1u << 19) | (1u << 23), CHECKED = 0x00810F10, OTHER = 0x000906EA;
  struct Case
  {
    uint32_t signature, ecx;
    const char *biosDate;
    bool supported;
  };
  // Dates are month/day/year, and support starts between 03/31/2018 and 04/01/2018. The 12/31/2017
  // row guards the order of comparison: compared as plain text it would come after 04/01/2018, so
  // the year has to be weighed first.
  const Case cases[] = {
    {OTHER, BOTH, nullptr, true},
    {OTHER, 1u << 19, nullptr, false},
    {OTHER, 1u << 23, nullptr, false},
    {OTHER, BOTH, "01/01/2010", true}, // the date matters only for the one processor
    {CHECKED, BOTH, "03/31/2018", false},
    {CHECKED, BOTH, "04/01/2018", true},
    {CHECKED, BOTH, "12/31/2017", false},
    {CHECKED, BOTH, "1/1/2017", true}, // not ten characters: the date is not read
    {CHECKED, BOTH, nullptr, true},
    {CHECKED, 1u << 19, "04/01/2019", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.biosDate ? c.biosDate : "no date");
    TestLogFile::instance().mark();
    EXPECT_EQ(sse41_supported(c.signature, c.ecx, c.biosDate), c.supported);
    const std::string line = std::string("SystemBiosDate='") + (c.biosDate ? c.biosDate : "NULL") + "'";
    // The date is logged for the checked signature even when a feature bit is missing, as in the
    // last row, or when there is no date, which is written as NULL.
    EXPECT_EQ(TestLogFile::instance().count(line), c.signature == CHECKED ? 1 : 0);
  }
}

// Modes of all the card connectors are merged, without duplicates and in ascending order. The
// interlaced 1920x1080i line is dropped, an empty modes file adds nothing, and renderD128 is
// passed over although it has a modes file.
TEST(DisplayModes, OutputsModesAreFilteredSortedAndNeverEmpty)
{
  TempDir t;
  t.write("drm/card0-HDMI-A-1/modes", "1920x1080\n1280x720\n1920x1080\n1920x1080i\n");
  t.write("drm/card0-DP-1/modes", "2560x1440\n800x600\n");
  t.write("drm/card0-DP-2/modes", "");
  t.write("drm/card0/device/vendor", "0x8086\n");
  t.write("drm/renderD128/modes", "9999x9999\n");
  const DisplayModes modes = read_display_modes(t.file("drm"));
  EXPECT_EQ(modes, (DisplayModes{{800, 600}, {1280, 720}, {1920, 1080}, {2560, 1440}}));
  struct Case
  {
    int w, h;
    std::vector<std::string> texts;
  };
  // The two numbers are an inclusive minimum: 1920 and 1080 still keep "1920 x 1080". When no mode
  // reaches it, the minimum itself becomes the one entry, so a caller can read the first element
  // without a check.
  const Case cases[] = {
    {0, 0, {"800 x 600", "1280 x 720", "1920 x 1080", "2560 x 1440"}},
    {1024, 700, {"1280 x 720", "1920 x 1080", "2560 x 1440"}},
    {1920, 1080, {"1920 x 1080", "2560 x 1440"}},
    {4000, 3000, {"4000 x 3000"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolution_texts(modes, c.w, c.h), c.texts) << c.w << "x" << c.h;
  // A missing folder gives no modes, which ends in the same fallback.
  EXPECT_EQ(resolution_texts(read_display_modes(t.file("missing")), 1024, 768), std::vector<std::string>{"1024 x 768"});
}

TEST(GpuRules, IntelAdapterAndReportedMemory)
{
  struct IntelCase
  {
    const char *driver, *description;
    bool intel;
  };
  // The description must contain "Intel" in this spelling, and an AMD or Radeon driver name
  // overrules it.
  const IntelCase intel[] = {
    {"i915", "Intel Corporation UHD Graphics 630", true},
    {"amdgpu", "Intel Corporation UHD Graphics 630", false},
    {"radeon_ati", "Intel HD", false},
    {"i915", "intel hd graphics", false},
    {"nouveau", "NVIDIA Corporation GP107", false},
  };
  for (const IntelCase &c : intel)
    EXPECT_EQ(is_intel_adapter(c.driver, c.description), c.intel) << c.driver << " " << c.description;

  constexpr uint64_t MIB = 1048576;
  struct MemoryCase
  {
    uint64_t local, total;
    bool nvidia;
    uint32_t reported;
  };
  // The total caps the local amount: 256 MiB local with 200 MiB total reports 200 MiB. The third
  // and fourth rows differ just in the nvidia flag, which keeps the 128 MiB as they are. 8192 MiB
  // does not fit in 32 bits and is held at UINT32_MAX instead of wrapping to 0.
  const MemoryCase memory[] = {
    {512 * MIB, 2048 * MIB, false, uint32_t(512 * MIB)},
    {256 * MIB, 200 * MIB, false, uint32_t(200 * MIB)},
    {128 * MIB, 1024 * MIB, false, uint32_t(512 * MIB)},
    {128 * MIB, 1024 * MIB, true, uint32_t(128 * MIB)},
    {0, 0, false, 0},
    {8192 * MIB, 8192 * MIB, false, UINT32_MAX},
  };
  for (const MemoryCase &c : memory)
    EXPECT_EQ(reported_gpu_memory(c.local, c.total, c.nvidia), c.reported) << c.local << " " << c.total << " " << c.nvidia;
  // Neighbouring characters are replaced one by one, so " (" and ")/" each leave two underscores.
  EXPECT_EQ(underscore_name("NVIDIA GeForce GTX 1060 (6GB)/rev.a1"), "NVIDIA_GeForce_GTX_1060__6GB__rev_a1");
  EXPECT_EQ(underscore_name("Ünï"), "__n__"); // each byte of a multi-byte character
}

namespace
{
// The GPU query over a tree of the test's own; the sources and the cached
// record are as at process start again afterwards.
class GpuQuery : public ::testing::Test
{
protected:
  // The sources are copied before they are redirected, and the record is reset last so that the
  // first query of the test reads the tree. In pci.ids a vendor starts at the line's beginning, a
  // device has one tab and a subsystem line two; the subsystem line is there to be skipped.
  void SetUp() override
  {
    saved = gpu_sources();
    gpu_sources().drmRoot = tree.file("drm");
    gpu_sources().pciIds[0] = tree.file("pci.ids");
    gpu_sources().pciIds[1] = tree.file("none");
    gpu_sources().nvidiaLibrary = tree.file("no-nvidia.so");
    tree.write("pci.ids", "# comment\n10de  NVIDIA Corporation\n\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                         "8086  Intel Corporation\n\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                         "\t\t1028 0869  a subsystem line\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                         "\t73bf  Navi 21\n");
    reset_gpu_info();
  }
  void TearDown() override
  {
    gpu_sources() = saved;
    reset_gpu_info();
  }
  // Builds one card as sysfs shows it. The driver's name is not in a file but is the last part of
  // the link's target, hence the real folder and the symlink.
  void card(const std::string &name, const std::string &vendor, const std::string &device, const std::string &driver)
  {
    tree.write("drm/" + name + "/device/vendor", vendor + "\n");
    tree.write("drm/" + name + "/device/device", device + "\n");
    tree.folder("drivers/" + driver);
    ASSERT_EQ(symlink(tree.file("drivers/" + driver).c_str(), tree.file("drm/" + name + "/device/driver").c_str()), 0);
  }
  TempDir tree;
  GpuSources saved;
};
} // namespace

// card1 is created first, so the result shows that the name decides and not the order of creation.
// The connector folder card0-DP-1 has no device and must not be taken for a card. The identity
// keeps all 17163091968 bytes, while the record for scripts is held at UINT32_MAX.
TEST_F(GpuQuery, TheFirstCardIsNamedThroughPciIdsWithItsMemory)
{
  card("card1", "0x10de", "0x1c03", "nouveau");
  card("card0", "0x1002", "0x73bf", "amdgpu");
  tree.write("drm/card0/device/mem_info_vram_total", "17163091968\n");
  tree.write("drm/card0-DP-1/modes", "1920x1080\n");
  GpuIdentity id;
  ASSERT_TRUE(read_gpu_identity(gpu_sources(), id));
  EXPECT_EQ(id.description, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21");
  EXPECT_EQ(id.driver, "amdgpu");
  EXPECT_EQ(id.localMemory, 17163091968u);
  const GpuInfo info = query_gpu_info();
  EXPECT_EQ(info.description, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21");
  EXPECT_EQ(info.memory, UINT32_MAX);
}

TEST_F(GpuQuery, AnUnknownDeviceIsNamedByItsNumbers)
{
  card("card0", "0x1234", "0xabcd", "simpledrm");
  EXPECT_EQ(query_gpu_info().description, "PCI 1234:abcd");
  EXPECT_EQ(query_gpu_info().memory, 0u);
}

// The tree has no card yet, so the first query fails. The failure is cached like a success: the
// card added afterwards changes nothing, and the error is logged once.
TEST_F(GpuQuery, AFailedQueryLeavesUnknownForTheRestOfTheRun)
{
  TestLogFile::instance().mark();
  const GpuInfo first = query_gpu_info();
  EXPECT_EQ(first.description, "unknown");
  EXPECT_EQ(first.memory, 0u);
  EXPECT_EQ(TestLogFile::instance().count("GetDeviceIdentifier return error"), 1);
  card("card0", "0x10de", "0x1c03", "nouveau");
  EXPECT_EQ(query_gpu_info().description, "unknown");
  EXPECT_EQ(TestLogFile::instance().count("GetDeviceIdentifier return error"), 1);
}

// The answer of nvidia_library_present() is remembered until reset_gpu_info(). In the third row it
// is asked while the path leads nowhere, so the valid path set afterwards comes too late and the
// Intel text stays. For the same reason each row resets first; otherwise the first row's "absent"
// would decide the second.
TEST_F(GpuQuery, AnIntelAdapterTakesNvidiasAdapterTextWhenItsLibraryLoads)
{
  const char *fake = KV_FAKE_VENDORS_DIR "/nvidia/libnvidia-api.so";
  const std::string intel = "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]";
  card("card0", "0x8086", "0x3e92", "i915");
  struct Case
  {
    const char *what;
    bool testedAbsentFirst; // the NVIDIA test ran while the library was missing
    bool libraryThere;
    std::string description;
  };
  const Case cases[] = {
    {"no library", false, false, intel},
    {"the library loads", false, true, "NVIDIA GeForce Fake 9000"},
    {"found absent before", true, true, intel},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    reset_gpu_info();
    gpu_sources().nvidiaLibrary = tree.file("no-nvidia.so");
    if (c.testedAbsentFirst)
    {
      EXPECT_FALSE(nvidia_library_present());
    }
    if (c.libraryThere)
      gpu_sources().nvidiaLibrary = fake;
    EXPECT_EQ(query_gpu_info().description, c.description);
  }
}

// The library is shown to be present, so the driver name alone keeps the Intel text. "amdgpu-pro"
// also shows that the name need not match "amdgpu" exactly.
TEST_F(GpuQuery, AnAmdDriverIsNeverTreatedAsIntel)
{
  gpu_sources().nvidiaLibrary = KV_FAKE_VENDORS_DIR "/nvidia/libnvidia-api.so";
  card("card0", "0x8086", "0x3e92", "amdgpu-pro");
  EXPECT_TRUE(nvidia_library_present());
  EXPECT_EQ(query_gpu_info().description, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
}
