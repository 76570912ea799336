/*
 * Turns an array of instruction words into text, one line per instruction. For each opcode the
 * listing loop takes the name and a space-separated operand description from the opcode tables,
 * and hands each item of that description to a formatter that picks the matching argument field
 * and prints it according to its kind. Output is only ever appended to the caller's string, so
 * earlier text there is kept.
 */
#include "sqdisasm.h"

#include <charconv>
#include <string.h>

namespace
{
// `to_chars` writes no terminating zero, so the end pointer it returns bounds the append. The
// longest 64-bit value takes 20 characters.
void append_int(std::string &out, int64_t v)
{
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp), v);
  out.append(tmp, r.ptr);
}

// Without a precision argument `to_chars` yields the shortest text that reads back as the same
// float.
void append_float(std::string &out, float f)
{
  char tmp[32];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp), f);
  out.append(tmp, r.ptr);
}

// One operand as "X=value"; `kind` is the text after ':' in the operand table.
void append_operand(std::string &out, char reg, std::string_view kind, const SQInstruction &in, int index,
  SqLiteralText literal_text, void *ctx)
{
  int64_t raw = reg == 'A' ? in._arg0 : reg == 'B' ? in._arg1 : reg == 'C' ? in._arg2 : in._arg3;
  out += ' ';
  out += reg;
  out += '=';
  if (kind == "literal")
  {
    if (literal_text)
      literal_text(ctx, int(raw), out);
    else
    {
      out += '#';
      append_int(out, raw);
    }
  }
  else if (kind == "float")
    append_float(out, in.floatB());
  else if (kind == "jump" || kind == "jump8")
  {
    // Offsets count from the instruction after this one, past its cache word if it has one. At
    // index 5 an offset of -3 leads to 3 without a cache word and to 4 with one.
    int64_t offset = kind == "jump8" ? int64_t(int8_t(uint8_t(raw))) : raw;
    int next = index + 1 + (sq_opcode_has_cache_word(in.op) ? 1 : 0);
    if (offset >= 0)
      out += '+';
    append_int(out, offset);
    out += " (->";
    append_int(out, next + offset);
    out += ')';
  }
  else if (kind == "int8")
    append_int(out, int8_t(uint8_t(raw)));
  else if (kind == "char")
    out += char(raw);
  else if (kind == "pair")
  {
    // Two 16-bit values share the field, the high half printed first: 0x00030005 becomes 3/5.
    append_int(out, (uint32_t(raw) >> 16) & 0xFFFF);
    out += '/';
    append_int(out, uint32_t(raw) & 0xFFFF);
  }
  else if (kind == "mask")
  {
    char tmp[16];
    auto r = std::to_chars(tmp, tmp + sizeof(tmp), uint32_t(raw), 16);
    out += "0x";
    out.append(tmp, r.ptr);
  }
  else
    append_int(out, raw);
}
} // namespace

void sq_disassemble(const SQInstruction *code, int count, std::string &out, SqLiteralText literal_text, void *ctx)
{
  for (int i = 0; i < count; i++)
  {
    const SQInstruction &in = code[i];
    char head[16];
    auto r = std::to_chars(head, head + sizeof(head), i);
    // Pads the index to four columns; longer indexes are printed in full.
    out.append(size_t(r.ptr - head < 4 ? 4 - (r.ptr - head) : 0), ' ');
    out.append(head, r.ptr);
    out += ' ';
    const char *name = sq_opcode_name(in.op);
    if (!name)
    {
      out += "<op ";
      append_int(out, in.op);
      out += ">\n";
      continue;
    }
    out += name;
    std::string_view operands = sq_opcode_operands(in.op);
    while (!operands.empty())
    {
      size_t space = operands.find(' ');
      std::string_view item = operands.substr(0, space);
      // An item is a register letter, optionally followed by a colon and a kind; a bare letter
      // gives an empty kind and prints as a plain integer.
      std::string_view kind = item.size() > 2 ? item.substr(2) : std::string_view();
      append_operand(out, item[0], kind, in, i, literal_text, ctx);
      operands = space == std::string_view::npos ? std::string_view() : operands.substr(space + 1);
    }
    if (sq_opcode_has_cache_word(in.op))
    {
      out += " [cache]";
      // The cache word is data, not an instruction, so it is stepped over and the printed indexes
      // skip it.
      i++;
    }
    out += '\n';
  }
}
