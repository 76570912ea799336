/*
 * Checks the random number functions at three levels: the native thunks bound straight into a
 * table, the full script module, and the tables behind the Gaussian draw. The seed is one native
 * variable shared by all VMs, so tests set it before drawing and often read it afterwards to see
 * how many steps were taken. Expected values are exact, since the same seed must give the same
 * results.
 */
#include <velornTestVm.h>

#include "randomGauss.h"
#include "randomModule.h"
#include "randomNative.h"
#include "sysmodScriptRun.h"
#include "randomThunks.h"

#include <gtest/gtest.h>

namespace
{
// A VM with only the thunks, without the module system. The constructor fills a table and stores
// it in the root as r, the name the test scripts call through.
class RandomVm : public VelornTestVm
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
  // A draw scales 32 random bits by the bound, so bound 1000 gives 813 where bound -1, taken as
  // 4294967295, gives 3495891404, shown signed as -799075892. Bounds keep their low 32 bits:
  // 4294967306 acts as 10. In rnd_range(5, 3) the width -2 wraps to 4294967294, and 2052207687 + 5
  // gives 2052207692. Hash, noise and refused calls leave the seed at 5.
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
    // Set for each case, because the previous call may have moved the shared seed.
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
    // An unchanged seed shows that the call was refused before it drew anything.
    EXPECT_EQ(korvel_random::rnd_seed, 99u) << call;
  }
}

TEST(RandomThunks, TheFullSignedRangeNeverReachesItsUpperEnd)
{
  RandomVm vm;
  korvel_random::set_rnd_seed(1);
  // The width is 4294967295, too large for a signed 32-bit integer. The largest draw below it is
  // 4294967294, which added to -2147483648 gives 2147483646, one short of the upper end.
  EXPECT_EQ(vm.eval("local hi = false; for (local i = 0; i < 20000; i++) { let v = r.rnd_range(-2147483648, 2147483647);"
                    " if (v == 2147483647) hi = true }\n return hi"),
    "false");
  korvel_random::set_rnd_seed(1);
  // With the bound read as 4294967295 about half of the results have the top bit set and come out
  // negative, so roughly 1000 of 2000 are expected and 800 leaves room for chance.
  EXPECT_EQ(vm.eval("local n = 0; for (local i = 0; i < 2000; i++) { if (r.rnd_bound(-1) < 0) n++ }\n return n > 800"), "true");
}

// Each call builds a new VM, but the seed outlives it, so a test can set the seed before the call
// and read it after.
std::string run_random(const std::string &body)
{
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_korvel_random(m); });
  return run("let r = require(\"korvel.random\")\n" + body);
}

// Each line: a statement sequence and what it prints, from the given seed.
TEST(RandomModule, GivesTheKnownValuesAndStepsTheSeedOncePerDraw)
{
  // The seed is stored in 32 bits and shown signed: after one step from 0 it is 2654435769,
  // printed as -1640531527. An empty choice such as rnd_int(5, 5) still takes a step, while a
  // Gaussian call with a bad table number takes none.
  struct Case
  {
    uint32_t seed;
    const char *body, *expected;
  } cases[] = {
    {7, "r.set_rnd_seed(0); println(r.get_rnd_seed()); println(r.rnd()); println(r.get_rnd_seed())",
      "0\n1026103844\n-1640531527\n"},
    {7, "r.set_rnd_seed(0x1_0000_0005); println(r.get_rnd_seed())", "5\n"},
    {7, "r.set_rnd_seed(-1); println(r.get_rnd_seed())", "-1\n"},
    {7, "println(r.uint32_hash(0)); println(r.uint32_hash(1)); println(r.uint_noise1D(0, 0))",
      "2957163356\n2179289154\n2957163356\n"},
    {7, "println(r.KORVEL_RAND_MAX)", "2147483647\n"},
    // Results of one draw after seed 0: rnd, frnd, srnd from the same bits.
    {0, "println(r.rnd())", "1026103844\n"},
    {0, "println(r.frnd() == 0x3D291A / 8388608.0)", "true\n"},
    {0, "println(r.srnd() == 2 * (0x3D291A / 8388608.0) - 1)", "true\n"},
    {0, "println(r.rnd_int(5, 5)); println(r.get_rnd_seed())", "5\n-1640531527\n"},
    {0, "println(r.rnd_range(5, 5))", "5\n"},
    {0, "println(r.gauss_rnd(3)); println(r.get_rnd_seed())", "runtime error: Argument (lookup table number) must be in range [0..2]\n"},
    {0, "try r.gauss_rnd(-1) catch (e) println(e); println(r.get_rnd_seed())",
      "Argument (lookup table number) must be in range [0..2]\n0\n"},
    {0, "try r.gauss_rnd(\"1\") catch (e) println(e); println(r.get_rnd_seed())", "*integer*\n0\n"},
    // 12345 after one congruential step from 0: r = 0, entry 0, step 0.
    {0, "println(r.gauss_rnd(1.9)); println(r.get_rnd_seed())", "-1\n12345\n"},
  };
  for (const Case &c : cases)
  {
    korvel_random::set_rnd_seed(c.seed);
    const std::string out = run_random(c.body);
    // A leading star marks a case where the output need only contain the word integer, not match
    // in full.
    if (c.expected[0] == '*')
      EXPECT_NE(out.find("integer"), std::string::npos) << c.body << ": " << out;
    else
      EXPECT_EQ(out, c.expected) << c.body;
  }
}

TEST(RandomModule, SameSeedSameSequenceWhicheverFunctionsDraw)
{
  // Seven different functions, one draw each. The Gaussian function is left out because it moves
  // the seed by a different rule.
  const char *draws = "let s = []; s.append(r.rnd()); s.append(r.frnd()); s.append(r.rnd_int(0, 10));"
                      " s.append(r.rnd_range(0, 10)); s.append(r.rnd_bound(1000)); s.append(r.srnd());"
                      " s.append(r.rnd_float(1, 2)); println(\" \".join(s.map(@(x) x.tostring())))";
  korvel_random::set_rnd_seed(424242);
  const std::string first = run_random(draws);
  korvel_random::set_rnd_seed(424242);
  EXPECT_EQ(run_random(draws), first);
  // Each function consumes one step: the seed after seven draws.
  EXPECT_EQ(korvel_random::rnd_seed, 424242u + 7u * korvel_random::RND_STEP);
  // The upper end is excluded for rnd_range, included for rnd_int, and excluded for the Gaussian
  // value, which lies in [-1, 1). A violation throws, which changes the output and fails the
  // comparison.
  EXPECT_EQ(run_random("local lo = false; for (local i = 0; i < 5000; i++) { let a = r.rnd_range(0, 10), b = r.rnd_int(0, 10);"
                       " if (a == 10) throw \"range reached 10\"; if (b == 10) lo = true;"
                       " let g = r.gauss_rnd(2); if (g < -1 || g >= 1) throw $\"gauss {g}\" }\n println(lo)"),
    "true\n");
}

TEST(RandomGauss, TablesJoinAndEndAtTheClipBounds)
{
  for (int t = 0; t < korvel_random::GAUSS_TABLE_COUNT; t++)
  {
    const korvel_random::GaussEntry *e = korvel_random::gauss_table(t);
    EXPECT_EQ(e[0].base, -1.0f) << t;
    // Each entry is a straight piece covering 128 steps from its base, so the last piece must end
    // at the upper bound.
    EXPECT_NEAR(e[255].base + 128 * e[255].slope, 1.0f, 1e-5) << t;
    EXPECT_NEAR(e[128].base, 0.0f, 2e-4) << t;
    for (int i = 0; i + 1 < korvel_random::GAUSS_TABLE_ENTRIES; i++)
    {
      EXPECT_GT(e[i].slope, 0.0f) << t << " " << i;
      // The end of one piece must meet the start of the next, or the curve would jump between
      // entries. Together with the positive slopes this keeps the whole table rising.
      EXPECT_NEAR(e[i + 1].base, e[i].base + 128 * e[i].slope, 2e-6) << t << " " << i;
    }
  }
  // The quartiles of the three curves.
  EXPECT_NEAR(korvel_random::gauss_table(0)[64].base, -0.2024, 1e-4);
  // Entry 64 of 256 is a quarter of the way through the table. The values move toward 0 as the
  // table number grows, so a higher table gives a narrower spread.
  EXPECT_NEAR(korvel_random::gauss_table(1)[64].base, -0.1349, 1e-4);
  EXPECT_NEAR(korvel_random::gauss_table(2)[64].base, -0.0675, 1e-4);
}
} // namespace
