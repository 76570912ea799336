/*
 * Checks the parser for function type declarations together with the printer that turns its record
 * back into text. Most cases go text to record to text, which shows both what is accepted and
 * which spelling is the normal one; rejected input gives its message and position instead. Further
 * tests look at the masks and counts inside the record, the nesting limit for default values, and
 * the printer's limit on length.
 */
#include "sqtypeparser.h"
#include "vm_state_fixture.h"

#include <string>

namespace
{
class TypeStringTest : public VMStateTest
{
protected:
  // The parsed record printed back, or the error with its position.
  std::string roundTrip(const char *decl)
  {
    // The record is filled only for this call. On failure the text is the message followed by the
    // position, so one string comparison covers both outcomes.
    SqFunctionType ft(ctx);
    SQInteger pos = 0;
    SQObjectPtr err;
    if (!sq_parse_function_type_string(ss, decl, ft, pos, err))
      return std::string(_stringval(err)) + " @" + std::to_string(pos);
    SQObjectPtr s = sq_stringify_function_type(ss, ft);
    return _stringval(s);
  }
};

// `expected` is either the normal spelling of the declaration or an error ending in " @" and its
// position.
struct DeclCase
{
  const char *decl;
  const char *expected;
};

// Positions count from 1. An unknown type name is reported just after the name: in "f(x: zz)" the
// name takes characters 6 and 7, hence @8. Printing normalizes: arguments with defaults are
// gathered into one optional block, "[...]" loses its brackets, and qualifiers come out in a fixed
// order. A word such as "pure" directly before '(' is the function's own name. Commas inside
// brackets or strings do not end a default value.
const DeclCase kCases[] = {
  {"pure fastcall min(x: number, y: number, ...: number): number",
    "pure fastcall min(x: number, y: number, ...: number): number"},
  {"printf(fmt: string, ...)", "printf(fmt: string, ...)"},
  {"instance.slice(from: int, [to: int]): string", "instance.slice(from: int, [to: int]): string"},
  {"(table|class).keys()", "(table|class).keys()"},
  {"f(a, b: int = 1)", "f(a, [b: int = 1])"},
  {"f(a = 1, [b])", "f([a = 1, b])"},
  {"f(a = [1, (2, 3)], b = \"x, y\")", "f([a = [1, (2, 3)], b = \"x, y\"])"},
  {"f([...])", "f(...)"},
  {"pure(x)", "pure(x)"},
  {"nodiscard  pure  g(): bool|null", "pure nodiscard g(): bool|null"},
  {"f(x: object)", "Invalid type name 'object', did you mean 'instance'? @12"},
  {"Table.f()", "Invalid type name 'Table', did you mean 'table'? @6"},
  {"f(x: integer)", "Invalid type name 'integer', did you mean 'int'? @13"},
  {"f(x: zz)", "Invalid type name 'zz' @8"},
  {"", "Empty function type string @1"},
  {"(int) f()", "Expected '.' after object type @7"},
  {"(int).()", "Expected function name after '.' @7"},
  {"1f()", "Expected function name @1"},
  {"f x", "Expected '(' after function name @3"},
  {"f .g()", "Expected '(' after function name @3"},
  {"f(a", "Unterminated argument list @4"},
  {"f([a, [b]])", "Nested optional blocks are not allowed @7"},
  {"f([a], [b])", "Optional block must be the last argument @8"},
  {"f(a])", "Unmatched ']' @4"},
  {"f(, a)", "Argument expected before ',' @3"},
  {"f([...] ...)", "Multiple ellipsis arguments @9"},
  {"f([..., a])", "Expected ')' after ellipsis argument @7"},
  {"f(..., a)", "Expected ')' after ellipsis argument @6"},
  {"f([a], b)", "Argument after optional block @8"},
  {"f(1)", "Expected argument name @3"},
  {"f(a b)", "Expected ':' after argument name @5"},
  {"f(a: int b)", "Expected ',' or ')' @10"},
  {"f(a = \"x\\", "Unterminated string in default value @9"},
  {"f(a = (])", "Unmatched ']' in default value @8"},
  {"f(a = [)", "Unmatched ')' in default value @8"},
  {"f(a = })", "Unmatched '}' in default value @7"},
  {"f(a = (1", "Unfinished default value, unmatched brackets @9"},
  {"f(a = 1", "Unterminated function type string @8"},
  {"f(a = )", "Expected default value after '=' @7"},
  {"f(a = 1, b)", "Default value expected after optional argument @11"},
  {"f(a) x", "Unexpected characters after function type string @6"},
  {"f(a: (int|float)", "Unterminated argument list @17"},
  {"f(a: (int x)", "Expected ')' after type list @11"},
  {"f(a: )", "Expected type name @6"},
};

TEST_F(TypeStringTest, ParseAndPrintDeclarations)
{
  for (const DeclCase &c : kCases)
    EXPECT_EQ(roundTrip(c.decl), c.expected) << c.decl;
}

TEST_F(TypeStringTest, RecordFields)
{
  SqFunctionType ft(ctx);
  SQInteger pos;
  SQObjectPtr err;
  ASSERT_TRUE(sq_parse_function_type_string(ss, "pure fastcall min(x: number, y: number, ...: number): number", ft, pos, err));
  EXPECT_STREQ(_stringval(ft.functionName), "min");
  EXPECT_TRUE(ft.pure);
  EXPECT_TRUE(ft.fastcall);
  EXPECT_FALSE(ft.nodiscard);
  ASSERT_EQ(ft.argNames.size(), 2u);
  // "number" is not a bit of its own but int (0x2) together with 0x4.
  EXPECT_EQ(ft.argTypeMask[0], 0x6u);
  EXPECT_EQ(ft.requiredArgs, 2);
  EXPECT_EQ(ft.ellipsisArgTypeMask, 0x6u);
  EXPECT_EQ(ft.returnTypeMask, 0x6u);
  // With no object type written before the name, the mask has all bits set and accepts any object.
  EXPECT_EQ(ft.objectTypeMask, ~0u);

  SqFunctionType p(ctx);
  ASSERT_TRUE(sq_parse_function_type_string(ss, "printf(fmt: string, ...)", p, pos, err));
  // An ellipsis without a type accepts anything, while a missing return type means null, bit 0x1,
  // and not "any".
  EXPECT_EQ(p.ellipsisArgTypeMask, ~0u);
  EXPECT_EQ(p.returnTypeMask, 0x1u);

  SqFunctionType o(ctx);
  ASSERT_TRUE(sq_parse_function_type_string(ss, "(table | class).f(a = 1, [b])", o, pos, err));
  EXPECT_EQ(o.objectTypeMask, 0x4020u);
  // Both the argument with a default and the bracketed one are optional, so none is required. The
  // default is kept as its source text "1", and `b`, which has none, holds null.
  EXPECT_EQ(o.requiredArgs, 0);
  EXPECT_STREQ(_stringval(o.defaultValues[0]), "1");
  EXPECT_EQ(sq_type(o.defaultValues[1]), OT_NULL);
}

// 38 nested brackets pass and 40 do not. The prefix "f(a = " has 6 characters, so the 40th bracket
// is character 6 + 40 = 46, the position reported.
TEST_F(TypeStringTest, NestingOfDefaultValuesIsBounded)
{
  std::string ok = "f(a = " + std::string(38, '[') + std::string(38, ']') + ")";
  std::string deep = "f(a = " + std::string(40, '[') + std::string(40, ']') + ")";
  EXPECT_EQ(roundTrip(ok.c_str()), "f([a = " + std::string(38, '[') + std::string(38, ']') + "])");
  EXPECT_EQ(roundTrip(deep.c_str()), "Default value too complex. Too many nested structures @46");
}

TEST_F(TypeStringTest, MaskTexts)
{
  char buf[160];
  struct Case
  {
    SQUnsignedInteger32 mask;
    const char *text;
  };
  // Bits that make up a wider name are joined: 0x6 within 0x1E prints as "number", whereas 0x2
  // alone prints as "int". Null goes last although its bit is the lowest, and 0x2000 has no name
  // and adds no text.
  const Case cases[] = {{0x200, "function"}, {0x1E, "bool|number|string"}, {~0u, "any"}, {0, ""},
    {0x2, "int"}, {0x2000, ""}, {0x10001, "weakref|null"}};
  for (const Case &c : cases)
  {
    SQChar *end = sq_stringify_type_mask(buf, sizeof(buf), c.mask);
    EXPECT_STREQ(buf, c.text) << c.mask;
    // The returned pointer stands on the terminator, so a caller can go on writing from there.
    EXPECT_EQ(*end, 0);
  }
}

TEST_F(TypeStringTest, LongDeclarationIsCutWhenPrinted)
{
  std::string decl = "f(";
  // Each argument adds at least 16 characters, so the text passes 4800, far more than the printer
  // keeps. The final `z` follows the last comma, which would otherwise be an error.
  for (int i = 0; i < 300; i++)
    decl += "argument" + std::to_string(i) + ": int, ";
  decl += "z)";
  SQObjectPtr s;
  SqFunctionType ft(ctx);
  SQInteger pos;
  SQObjectPtr err;
  ASSERT_TRUE(sq_parse_function_type_string(ss, decl.c_str(), ft, pos, err));
  s = sq_stringify_function_type(ss, ft);
  // Parsing has no trouble with the length; it is the printed form that stops at 2047 characters.
  EXPECT_EQ(strlen(_stringval(s)), 2047u);
}
} // namespace
