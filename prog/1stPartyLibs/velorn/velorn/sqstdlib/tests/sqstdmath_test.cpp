// The math library as scripts see it.
#include "math_script_runner.h"

namespace
{
// Short scripts call the math library, and what they print, or the error they end with, is
// compared with fixed text. Tables of StdMathCase go through run_cases, which gives each script to
// run_math_script; TYPED wraps an expression so that the result's type is compared along with its
// value. Tests of the random sequence seed and draw within one script, and the registration test
// reads the random state straight from a VM.
struct StdMathCase
{
  const char *src;
  const char *out;
};

void run_cases(const StdMathCase *cases, size_t n)
{
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the source in the
  // message tells which one failed.
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(run_math_script(cases[i].src), cases[i].out) << cases[i].src;
}

// Each value printed with its type, so that a kept or lost type shows.
// Calls whose arguments are all constants fold at compile time, so the
// error cases pass one argument through a local.
#define TYPED(expr) "let r = " expr "; print(typeof r, r)"

TEST(MathLib, FloatFunctionsRoundToScriptFloats)
{
  // Integer arguments still give a float. asin and acos treat an argument outside -1..1 as the
  // nearest limit, and halves round away from zero: 2.5 to 3, -2.5 to -3. sqrt(-1) is not a
  // number, which is why it differs from itself.
  static const StdMathCase cases[] = {
    {TYPED("sqrt(16)"), "float 4"},
    {TYPED("asin(2)"), "float 1.5708"},
    {"print(asin(2) == asin(1), acos(-5) == PI)", "true true"},
    {TYPED("round(2.5)"), "float 3"},
    {TYPED("round(-2.5)"), "float -3"},
    {TYPED("floor(-1.5)"), "float -2"},
    {TYPED("ceil(1.25)"), "float 2"},
    {TYPED("pow(2, 10)"), "float 1024"},
    {TYPED("atan2(1, -1)"), "float 2.35619"},
    {TYPED("fabs(-3)"), "float 3"},
    {"print(log(0) < -FLT_MAX, sqrt(-1) != sqrt(-1))", "true true"},
  };
  run_cases(cases, std::size(cases));
}

TEST(MathLib, ConstantsHoldTheirExactBits)
{
  // The floats are compared inside the script because printing shortens them, as in 1.5708, and
  // would hide a difference in the last bits. Nine significant digits are enough to name one
  // 32-bit float.
  static const StdMathCase cases[] = {
    {TYPED("RAND_MAX"), "integer 2147483647"},
    {"print(PI == 3.14159274, FLT_MAX == 3.40282347e+38, FLT_MIN == 1.17549435e-38)", "true true true"},
  };
  run_cases(cases, std::size(cases));
}

TEST(MathLib, AbsMinMaxClampKeepTheChosenArgumentsType)
{
  // The result is the chosen argument itself, unconverted. On a tie the first one stays: max(1,
  // 1.0) is an integer and max(1.0, 1) a float, and clamp keeps its value when it equals a limit.
  // The lowest integer has no positive counterpart in 64 bits, so abs returns it unchanged; it is
  // written as a subtraction because its digits alone exceed the largest integer.
  static const StdMathCase cases[] = {
    {TYPED("abs(-3)"), "integer 3"},
    {TYPED("abs(-3.5)"), "float 3.5"},
    {TYPED("abs(-9223372036854775807 - 1)"), "integer -9223372036854775808"},
    {TYPED("min(3, 1.5, 1.5)"), "float 1.5"},
    {TYPED("min(1, 2.0)"), "integer 1"},
    {TYPED("max(1, 1.0)"), "integer 1"},
    {TYPED("max(1.0, 1)"), "float 1"},
    {TYPED("max(1, 7, 3)"), "integer 7"},
    {TYPED("clamp(5, 0, 3)"), "integer 3"},
    {TYPED("clamp(-1, 0.0, 3)"), "float 0"},
    {TYPED("clamp(2, 0.0, 3.0)"), "integer 2"},
    {TYPED("clamp(3, 0.0, 3.0)"), "integer 3"},
    {"local x = 1; clamp(x, 3, 0)", "error: Invalid clamp range: min>max"},
    {"local x = \"x\"; min(1, 2, x)",
      "error: parameter 3 of 'min' has an invalid type 'string' ; expected: 'integer|float'"},
  };
  run_cases(cases, std::size(cases));
}

TEST(MathLib, RandFollowsTheSeededSequence)
{
  // These numbers pin down the generator, so any change to its steps or to the seeding shows here.
  EXPECT_EQ(run_math_script("srand(0); print(rand(), rand(), rand())"), "1013894961 1196453474 1372333861");
  EXPECT_EQ(run_math_script("srand(0x1_0000_0000); print(rand())"), "1013894961"); // low 32 bits only
  // Both values are stored before the second srand, so the later draws are compared with the first
  // run of the same seed.
  EXPECT_EQ(run_math_script("srand(77); let a = [rand(), rand()]; srand(77); print(a[0] == rand() && a[1] == rand())"),
    "true");
  // A value is printed only when it is out of range, so the bare "in range" means that all 2000
  // draws passed.
  EXPECT_EQ(run_math_script("srand(-1); for (local i = 0; i < 2000; i++) { let r = rand(); if (r < 0 || r > RAND_MAX) "
                            "print(r) } print(\"in range\")"),
    "in range");
}

TEST(MathLib, RegistrationReseedsTheSharedState)
{
  HSQUIRRELVM v = sq_open(64);
  // Registration changes the state each time, the second time too, so a seed set earlier does not
  // survive it.
  SQInt32 before = sq_getrandomstate(v);
  sq_newtable(v);
  sqstd_register_mathlib(v);
  SQInt32 once = sq_getrandomstate(v);
  sqstd_register_mathlib(v);
  EXPECT_NE(once, before);
  EXPECT_NE(sq_getrandomstate(v), once);
  sq_close(v);
}

TEST(MathLib, HashTellsValuesApartToTheGivenDepth)
{
  // hash looks at a container's kind and not its contents, while deep_hash goes down as many
  // levels as its depth allows: depth 1 misses the inner b and depth 3 finds it. That limit also
  // ends the walk of a table holding itself. Depths 0 and 201 lie just outside the accepted range.
  static const StdMathCase cases[] = {
    {"print(hash({a = 1}) == hash({b = 2}))", "true"},
    {"print(hash({}) == hash([]))", "false"},
    {"print(deep_hash({a = 1}) == deep_hash({a = 2}))", "false"},
    {"print(deep_hash({a = {b = 1}}, 1) == deep_hash({a = {b = 2}}, 1))", "true"},
    {"print(deep_hash({a = {b = 1}}, 3) == deep_hash({a = {b = 2}}, 3))", "false"},
    {"print(deep_hash([1, \"x\", 2.5]) == deep_hash([1, \"x\", 2.5]), hash(1) == hash(1.0))", "true false"},
    {"print(hash(\"abc\") == hash(\"abd\"), hash(\"abc\") == hash(\"ab\" + \"c\"))", "false true"},
    {"let t = {}; t.self <- t; print(type(deep_hash(t)))", "integer"},
    {"local d = 0; deep_hash({}, d)", "error: hashing depth must be between 1 and 200"},
    {"local d = 201; deep_hash({}, d)", "error: hashing depth must be between 1 and 200"},
    {"local f = @() 1; hash(f)", "error: unsupported type for hashing"},
    {"print(hash(1) >= 0)", "true"},
    // The walk goes on as a foreach loop does, and stops with its error.
    {"class Bad { function _nexti(p) { throw \"bad _nexti\" } }; deep_hash([1, Bad()])", "error: bad _nexti"},
  };
  run_cases(cases, std::size(cases));
}

// Values fixed by the algorithm: a change of the mixing shows here even
// when every value still differs from every other.
TEST(MathLib, HashValuesAreStableAcrossRuns)
{
  // Two separate runs must agree, so a hash may not depend on anything that changes from one run
  // to the next.
  EXPECT_EQ(run_math_script("print(hash(1), hash(null))"), run_math_script("print(hash(1), hash(null))"));
  EXPECT_EQ(run_math_script("print(hash(\"velorn\"))"), run_math_script("print(hash(\"velorn\"))"));
  // Values of containers whose walk order is the same in every run.
  static const StdMathCase fixed[] = {
    {"print(hash(\"velorn\"))", "5404473122496542066"},
    {"print(deep_hash({a = [1, 2.5, \"x\", null, true]}))", "2305143760419862528"},
    {"class It { function _nexti(p) { return p == null ? 0 : p < 2 ? p + 1 : null } function _get(k) { return k * 10 } }; "
     "print(deep_hash([It()]))",
      "561051027818188277"},
  };
  // In the last case _nexti yields the keys 0, 1 and 2 and then null, and _get turns them into 0,
  // 10 and 20, so an instance is hashed through its own iteration.
  run_cases(fixed, std::size(fixed));
}
} // namespace
