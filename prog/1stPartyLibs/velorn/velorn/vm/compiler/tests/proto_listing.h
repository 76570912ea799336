// Text of a prototype for tests: its instructions with literal operands
// written as values, then each nested prototype's listing, indented.
#pragma once

#include <sqdisasm.h>
#include <sqfuncproto.h>
#include <sqstring.h>

#include <charconv>
#include <string>

// Callback for sq_disassemble, whose ctx is the prototype being listed. An index outside its
// literals is written as the number itself, so -1 becomes "#-1", and no literal is read.
inline void proto_literal_text(void *ctx, int index, std::string &out)
{
  const SQFunctionProto *f = static_cast<const SQFunctionProto *>(ctx);
  if (index < 0 || index >= f->_nliterals)
  {
    out += '#';
    out += std::to_string(index);
    return;
  }
  const SQObjectPtr &v = f->_literals[index];
  switch (sq_type(v))
  {
    case OT_STRING:
      out += '"';
      out += _stringval(v);
      out += '"';
      break;
    case OT_INTEGER: out += std::to_string(_integer(v)); break;
    case OT_FLOAT:
    {
      char tmp[32];
      // Writes the shortest digits that read back as the same float and no terminating zero, so
      // the text is appended up to r.ptr: 1.5 becomes "1.5f".
      auto r = std::to_chars(tmp, tmp + sizeof(tmp), _float(v));
      out.append(tmp, r.ptr);
      out += 'f';
      break;
    }
    case OT_BOOL: out += _integer(v) ? "true" : "false"; break;
    case OT_NULL: out += "null"; break;
    default:
      out += '<';
      out += GetTypeName(v);
      out += '>';
      break;
  }
}

inline std::string proto_listing(const SQFunctionProto *f, const std::string &indent = "")
{
  std::string code;
  sq_disassemble(f->Instructions(), int(f->_ninstructions), code, proto_literal_text, const_cast<SQFunctionProto *>(f));
  std::string out;
  size_t pos = 0;
  while (pos < code.size())
  {
    size_t nl = code.find('\n', pos);
    // Takes the line with its newline, hence the + 1, so that each line gets the indent.
    out += indent + code.substr(pos, nl - pos + 1);
    pos = nl + 1;
  }
  for (SQInteger i = 0; i < f->_nfunctions; i++)
  {
    out += indent + "function " + std::to_string(i) + ":\n";
    // Nested prototypes recurse with two more spaces, and their literals are looked up in their
    // own prototype.
    out += proto_listing(_funcproto(f->_functions[i]), indent + "  ");
  }
  return out;
}
