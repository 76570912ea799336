// Two passes over the text: the first collects directives, instructions and
// label positions, the second resolves jumps and fills the prototype.
#include "bytecode_assembler.h"

#include <sqstate.h>

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace
{
// `kind` tells which field counts: `i` for INT and BOOL, `f` for FLOAT, `s` for STRING, and none
// for NUL.
struct Value
{
  enum Kind
  {
    NUL,
    INT,
    FLOAT,
    BOOL,
    STRING
  } kind = NUL;
  long long i = 0;
  float f = 0;
  std::string s;
};

// The text stays unparsed until the second pass, because a label it names may be defined further
// down. `given` tells an absent operand from a written 0.
struct Operand
{
  std::string text;
  bool given = false;
};

struct Instr
{
  unsigned op;
  Operand args[4]; // A B C D
  int line;        // of the text, for errors
  int srcline;     // line entry it opens; 0 none
  // This can run ahead of the position in Program::code, since a cache word takes an index of its
  // own.
  int index;       // position in the instruction array
};

struct Outer
{
  SQOuterType type;
  int src;
  std::string name;
};

struct Local
{
  std::string name;
  int slot, first, last;
};

struct Program
{
  int params = 1;
  // -1 means that no .stack was read, and the frame size then comes from the registers used.
  int stack = -1;
  bool varparams = false, generator = false;
  std::string name, source = "test.nut";
  // Tells a name set to the empty text from no .name at all.
  bool named = false;
  std::vector<Value> literals;
  std::vector<unsigned> masks;
  std::vector<Outer> outers;
  std::vector<int> defaults;
  int functions = 0;
  std::vector<Local> locals;
  std::vector<Instr> code;
  std::map<std::string, int> labels;
  // Instruction words so far, cache words included; labels and instruction indexes are taken from
  // it.
  int words = 0;
};

std::string trim(const std::string &s)
{
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Splits on blanks, keeping quoted texts whole.
std::vector<std::string> words_of(const std::string &line)
{
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      i++;
    if (i >= line.size())
      break;
    size_t start = i;
    bool quoted = false;
    // A blank ends the word only outside quotes, so "a b" stays one word with its quotes on. An
    // unclosed quote runs to the end of the line.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
    {
      if (line[i] == '"')
        quoted = !quoted;
      i++;
    }
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parse_value(const std::string &w, Value &v)
{
  if (w == "null")
    v.kind = Value::NUL;
  else if (w == "true" || w == "false")
  {
    v.kind = Value::BOOL;
    v.i = w == "true";
  }
  else if (w.size() >= 2 && w.front() == '"' && w.back() == '"')
  {
    v.kind = Value::STRING;
    v.s = w.substr(1, w.size() - 2);
  }
  else
  {
    char *end = nullptr;
    // A point, an exponent letter or an n (as in nan and inf) marks a float. The 0x test keeps
    // 0x1e an integer, 30, although it holds an e.
    bool is_float = w.find_first_of(".eEn") != std::string::npos && w.rfind("0x", 0) != 0;
    if (is_float)
    {
      v.kind = Value::FLOAT;
      v.f = strtof(w.c_str(), &end);
    }
    else
    {
      v.kind = Value::INT;
      v.i = strtoll(w.c_str(), &end, 0);
    }
    // The number must use up the whole word: 12x stops at the x and is rejected.
    return end && *end == 0 && !w.empty();
  }
  return true;
}

// Returns false so that a caller can report and leave in one statement.
bool fail(std::string *error, int line, const std::string &why)
{
  if (error)
    *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

bool find_opcode(const std::string &name, unsigned &op)
{
  bool prefixed = name.rfind("OP_", 0) == 0;
  // A name written without OP_ is compared with the table's name from its fourth character on.
  for (unsigned i = 0; i < SQ_OPCODE_COUNT; i++)
    if (name == sq_opcode_name(i) + (prefixed ? 0 : 3))
    {
      op = i;
      return true;
    }
  return false;
}

bool read_program(const char *text, Program &p, std::string *error)
{
  int lineno = 0, pending_line = 0;
  const char *s = text;
  while (*s)
  {
    const char *nl = strchr(s, '\n');
    std::string line(s, nl ? size_t(nl - s) : strlen(s));
    s = nl ? nl + 1 : s + line.size();
    lineno++;
    size_t semi = std::string::npos;
    bool quoted = false;
    // Finds the first semicolon outside quotes, so a quoted text may hold one. With none found,
    // `semi` stays npos and substr keeps the whole line.
    for (size_t i = 0; i < line.size() && semi == std::string::npos; i++)
      if (line[i] == '"')
        quoted = !quoted;
      else if (line[i] == ';' && !quoted)
        semi = i;
    line = trim(line.substr(0, semi));
    if (line.empty())
      continue;
    std::vector<std::string> w = words_of(line);
    const std::string &head = w[0];
    if (head.back() == ':' && w.size() == 1)
    {
      // A label takes the index of the next instruction to be read, or one past the last when it
      // ends the text. A repeated label overwrites the earlier position.
      p.labels[head.substr(0, head.size() - 1)] = p.words;
      continue;
    }
    if (head[0] == '.')
    {
      // A missing argument reads as an empty text, which `num` turns into 0.
      auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
      auto num = [&](size_t i) { return int(strtol(arg(i).c_str(), nullptr, 0)); };
      auto unquote = [&](size_t i) {
        std::string q = arg(i);
        return q.size() >= 2 ? q.substr(1, q.size() - 2) : q;
      };
      if (head == ".params")
        p.params = num(1);
      else if (head == ".stack")
        p.stack = num(1);
      else if (head == ".varparams")
        p.varparams = true;
      else if (head == ".generator")
        p.generator = true;
      else if (head == ".name")
      {
        p.name = unquote(1);
        p.named = true;
      }
      else if (head == ".source")
        p.source = unquote(1);
      else if (head == ".literal")
      {
        Value v;
        if (w.size() != 2 || !parse_value(w[1], v))
          return fail(error, lineno, "bad literal");
        p.literals.push_back(v);
      }
      else if (head == ".masks")
        for (size_t i = 1; i < w.size(); i++)
          p.masks.push_back(unsigned(strtoul(w[i].c_str(), nullptr, 0)));
      else if (head == ".outer")
      {
        std::string k = arg(1);
        // Any other word falls to otCOPY here, but the check below rejects it before the value is
        // used.
        SQOuterType t = k == "local" ? otLOCAL : k == "outer" ? otOUTER : otCOPY;
        if (k != "local" && k != "outer" && k != "copy")
          return fail(error, lineno, "outer kind is local, outer or copy");
        p.outers.push_back({t, num(2), unquote(3)});
      }
      else if (head == ".default")
        p.defaults.push_back(num(1));
      else if (head == ".functions")
        p.functions = num(1);
      else if (head == ".local")
        p.locals.push_back({unquote(1), num(2), num(3), num(4)});
      else if (head == ".line")
        pending_line = num(1);
      else
        return fail(error, lineno, "unknown directive " + head);
      continue;
    }
    Instr in;
    if (!find_opcode(head, in.op))
      return fail(error, lineno, "unknown opcode " + head);
    in.line = lineno;
    in.srcline = pending_line;
    // Cleared so that one .line marks a single instruction; labels and directives in between leave
    // it waiting.
    pending_line = 0;
    in.index = p.words;
    for (size_t i = 1; i < w.size(); i++)
    {
      const std::string &op = w[i];
      // Needs a letter from A to D, an equals sign and at least one character of value.
      // encode_operand relies on this when it looks at the first character of a given operand. If
      // a letter is repeated, the last value wins.
      if (op.size() < 3 || op[1] != '=' || op[0] < 'A' || op[0] > 'D')
        return fail(error, lineno, "operand " + op + " is not X=value");
      Operand &slot = in.args[op[0] - 'A'];
      slot.text = op.substr(2);
      slot.given = true;
    }
    p.code.push_back(in);
    // Must match the words the second pass emits, or every label after a cached instruction would
    // be off by one.
    p.words += sq_opcode_has_cache_word(in.op) ? 2 : 1;
  }
  return true;
}

// The operand's kind as the opcode table names it ("literal", "jump", ...).
std::string operand_kind(unsigned op, char reg)
{
  std::string operands = sq_opcode_operands(op);
  // An item is a register letter, one separator and the kind. A bare letter, or a letter the
  // opcode does not list, gives an empty kind, which sq_test_assemble counts as a plain register.
  for (const std::string &item : words_of(operands))
    if (item[0] == reg)
      return item.size() > 2 ? item.substr(2) : std::string();
  return std::string();
}

// The written form is tested before the kind: a label or a quoted character is encoded the same
// way for any operand.
bool encode_operand(const Program &p, const Instr &in, int reg, int64_t &out, std::string *error)
{
  const Operand &o = in.args[reg];
  if (!o.given)
  {
    out = 0;
    return true;
  }
  std::string kind = operand_kind(in.op, char('A' + reg));
  const std::string &t = o.text;
  if (t[0] == '@')
  {
    auto it = p.labels.find(t.substr(1));
    if (it == p.labels.end())
      return fail(error, in.line, "unknown label " + t);
    // Jumps count from the word after the instruction and its cache word. A jump at index 4
    // without a cache word has `next` 5, so a label at 9 gives 4 and a label at 2 gives -3.
    int next = in.index + 1 + (sq_opcode_has_cache_word(in.op) ? 1 : 0);
    out = it->second - next;
    return true;
  }
  if (t.size() == 3 && t[0] == '\'' && t[2] == '\'')
  {
    out = t[1];
    return true;
  }
  if (kind == "pair")
  {
    size_t slash = t.find('/');
    if (slash == std::string::npos)
      return fail(error, in.line, "register pair is x/y");
    // The first register goes to the high 16 bits and the second to the low 16: 3/5 gives 196613.
    // The first strtoll stops at the slash by itself.
    out = (strtoll(t.c_str(), nullptr, 0) << 16) | (strtoll(t.c_str() + slash + 1, nullptr, 0) & 0xFFFF);
    return true;
  }
  if (kind == "float")
  {
    float f = strtof(t.c_str(), nullptr);
    int32_t bits;
    // The operand carries the float's bit pattern, not its rounded value: 1.0 becomes 0x3F800000.
    memcpy(&bits, &f, sizeof(bits));
    out = bits;
    return true;
  }
  char *end = nullptr;
  // Base 0 accepts decimal, 0x and leading-zero octal forms.
  out = strtoll(t.c_str(), &end, 0);
  if (*end)
    return fail(error, in.line, "bad operand value " + t);
  return true;
}

SQObjectPtr literal_value(SQSharedState *ss, const Value &v)
{
  switch (v.kind)
  {
  case Value::INT: return SQObjectPtr(SQInteger(v.i));
  case Value::FLOAT: return SQObjectPtr(SQFloat(v.f));
  case Value::BOOL: return SQObjectPtr(v.i != 0);
  case Value::STRING: return SQObjectPtr::FromString(ss, v.s.c_str(), SQInteger(v.s.size()));
  default: return SQObjectPtr();
  }
}
} // namespace

SQFunctionProto *sq_test_assemble(SQSharedState *ss, const char *text, std::string *error)
{
  Program p;
  if (!read_program(text, p, error))
    return nullptr;

  std::vector<SQInstruction> words;
  std::vector<std::pair<int, int>> lines; // instruction index, source line
  // Starts at the last parameter, so parameters get slots even when no instruction names them.
  int highest = p.params - 1;
  for (const Instr &in : p.code)
  {
    int64_t v[4];
    for (int r = 0; r < 4; r++)
      if (!encode_operand(p, in, r, v[r], error))
        return nullptr;
    // B keeps 32 bits, while A, C and D are cut to their low 8.
    words.push_back(SQInstruction(SQOpcode(in.op), uint8_t(v[0]), int32_t(v[1]), uint8_t(v[2]), uint8_t(v[3])));
    if (sq_opcode_has_cache_word(in.op))
      words.push_back(SQInstruction());
    if (in.srcline)
      lines.push_back({in.index, in.srcline});
    // Raises the frame size for plain registers only. B is left out, as are operands with a named
    // kind, absent ones and the value 255.
    for (int r : {0, 2, 3})
      if (in.args[r].given && operand_kind(in.op, char('A' + r)).empty() && v[r] != 255 && v[r] > highest)
        highest = int(v[r]);
  }

  // The counts size the arrays that are filled below, so each must equal the number of entries
  // written there.
  SQFuncProtoCounts c;
  c.ninstructions = SQInteger(words.size());
  c.nliterals = SQInteger(p.literals.size());
  c.nparameters = p.params;
  c.nfunctions = p.functions;
  c.noutervalues = SQInteger(p.outers.size());
  c.nlineinfos = SQInteger(lines.size());
  c.nlocalvarinfos = SQInteger(p.locals.size());
  c.ndefaultparams = SQInteger(p.defaults.size());
  c.typed_params = !p.masks.empty();
  // The last check that can fail: the prototype is created only after it, so an error return
  // leaves no half-built one behind.
  if (c.typed_params && SQInteger(p.masks.size()) != p.params)
  {
    if (error)
      *error = ".masks needs one mask per parameter";
    return nullptr;
  }
  SQFunctionProto *f = SQFunctionProto::Create(ss, c);
  memcpy(f->Instructions(), words.data(), words.size() * sizeof(SQInstruction));
  for (size_t i = 0; i < p.literals.size(); i++)
    f->_literals[i] = literal_value(ss, p.literals[i]);
  // Parameters get made-up names: slot 0 is "this", then p1, p2 and so on.
  for (int i = 0; i < p.params; i++)
  {
    char pname[16];
    snprintf(pname, sizeof(pname), "p%d", i);
    f->_parameters[i] = SQObjectPtr::FromString(ss, i == 0 ? "this" : pname);
  }
  for (size_t i = 0; i < p.outers.size(); i++)
  {
    f->_outervalues[i]._type = p.outers[i].type;
    f->_outervalues[i]._src = p.outers[i].src;
    f->_outervalues[i]._name = SQObjectPtr::FromString(ss, p.outers[i].name.c_str());
  }
  for (size_t i = 0; i < p.defaults.size(); i++)
    f->_defaultparams[i] = p.defaults[i];
  for (size_t i = 0; i < p.masks.size(); i++)
    f->_param_type_masks[i] = p.masks[i];
  for (size_t i = 0; i < p.locals.size(); i++)
  {
    f->_localvarinfos[i]._name = SQObjectPtr::FromString(ss, p.locals[i].name.c_str());
    f->_localvarinfos[i]._start_op = p.locals[i].first;
    f->_localvarinfos[i]._end_op = p.locals[i].last;
    f->LocalVarPositions()[i] = SQUnsignedInteger8(p.locals[i].slot);
  }
  if (!lines.empty())
  {
    f->_lineinfos->_word |= SQUnsignedInteger32(lines[0].second);
    for (size_t i = 0; i < lines.size(); i++)
      f->FullLineInfos()[i] = {SQUnsignedInteger32(lines[i].first),
        SQUnsignedInteger32(lines[i].second - lines[0].second) | 0x80000000u};
  }
  // A written .stack wins even when it is smaller than the registers need. Otherwise a highest
  // register of 6 gives 7 slots.
  f->_stacksize = SQUnsignedInteger32(p.stack >= 0 ? p.stack : highest + 1);
  f->_varparams = p.varparams;
  if (p.generator)
    f->_flags |= SQ_FUNC_FLAG_GENERATOR;
  f->_sourcename = SQObjectPtr::FromString(ss, p.source.c_str());
  if (p.named)
    f->_name = SQObjectPtr::FromString(ss, p.name.c_str());
  return f;
}
