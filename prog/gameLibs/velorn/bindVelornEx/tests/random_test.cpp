#include <vbindTestVm.h>

#include "randomNative.h"
#include "randomThunks.h"

#include <gtest/gtest.h>

namespace
{
class RandomVm : public TestVm
{
public:
  RandomVm()
  {
    Vbind::Table t(v);
    bindvelorn::bind_korvel_random_thunks(t);
    t.Push();
    setRoot("r");
  }
};

// Values computed with Python's integers (the generator and hashes taken
// modulo 2^32), one call after the given seed.
TEST(RandomThunks, GiveTheGeneratorsValuesWithTheirSignAndWidth)
{
  RandomVm vm;
  struct Case
  {
    uint32_t seed;
    const char *call;
    const char *expected;
    uint32_t seedAfter;
  } cases[] = {
    {1233453241u, "r.rnd_bound(1000)", "268", 3887889010u},
    {3887889010u, "r.rnd_bound(1000)", "813", 2247357483u},
    {3887889010u, "r.rnd_bound(-1)", "-799075892", 2247357483u},
    {0, "r.rnd_bound(10)", "4", 2654435769u},
    {0, "r.rnd_bound(4294967306)", "4", 2654435769u},
    {0, "r.rnd_bound(10.9)", "4", 2654435769u},
    {0, "r.rnd_bound(0)", "0", 2654435769u},
    {0, "r.rnd_bound(1)", "0", 2654435769u},
    {12345, "r.rnd_range(100, 200)", "131", 12345u + 2654435769u},
    {0, "r.rnd_range(5, 3)", "2052207692", 2654435769u},
    {0, "r.rnd_range(7, 7)", "7", 2654435769u},
    {0, "r.rnd_range(7, 8)", "7", 2654435769u},
    {42, "r.rnd_int(-3, 4)", "2", 42u + 2654435769u},
    {42, "r.rnd_float(-2.5, 7.25)", "3.68949", 42u + 2654435769u},
    {5, "r.uint32_hash(-1)", "1531784763", 5},
    {5, "r.uint_noise1D(12345, 77)", "227274166", 5},
    {5, "r.uint_noise2D(3, -4, 9)", "2082295257", 5},
    {5, "r.uint_noise3D(3, -4, 5, 9)", "3259057804", 5},
    {5, "r.rnd_bound(\"x\")", "error: Wrong argument type, expected 'integer', got 'string'", 5},
    {5, "r.rnd_range(1, null)", "error: Wrong argument type, expected 'integer', got 'null'", 5},
    {5, "r.rnd_float(true, 1)", "error: Wrong argument type, expected 'float', got 'bool'", 5},
    {5, "r.uint_noise3D(1, 2, [], 4)", "error: Wrong argument type, expected 'integer', got 'array'", 5},
  };
  for (const Case &c : cases)
  {
    korvel_random::set_rnd_seed(c.seed);
    EXPECT_EQ(vm.eval(std::string("return ") + c.call), c.expected) << c.call;
    EXPECT_EQ(korvel_random::rnd_seed, c.seedAfter) << c.call;
  }
}

TEST(RandomThunks, WrongArgumentCountsAreRefusedWithoutADraw)
{
  RandomVm vm;
  korvel_random::set_rnd_seed(99);
  for (const char *call : {"r.rnd_bound()", "r.rnd_bound(1, 2)", "r.rnd_range(1)", "r.uint_noise2D(1, 2)"})
  {
    EXPECT_NE(vm.eval(std::string("return ") + call).find("wrong number of parameters"), std::string::npos) << call;
    EXPECT_EQ(korvel_random::rnd_seed, 99u) << call;
  }
}

TEST(RandomThunks, TheFullSignedRangeNeverReachesItsUpperEnd)
{
  RandomVm vm;
  korvel_random::set_rnd_seed(1);
  EXPECT_EQ(vm.eval("local hi = false; for (local i = 0; i < 20000; i++) { let v = r.rnd_range(-2147483648, 2147483647);"
                    " if (v == 2147483647) hi = true }\n return hi"),
    "false");
  korvel_random::set_rnd_seed(1);
  EXPECT_EQ(vm.eval("local n = 0; for (local i = 0; i < 2000; i++) { if (r.rnd_bound(-1) < 0) n++ }\n return n > 800"), "true");
}
} // namespace
