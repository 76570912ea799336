// The .blk text writer: prints a tree so that the parser reads back the same
// tree (names, types, values, children, stored includes and, with
// parseCommentsAsParams, preserved comments).
//
// All output goes through one write buffer in front of a sink; the layouts
// are the normal one (level >= 0: indentation, empty lines between params
// and children) and the compact one (negative level). The limited form used
// for display counts line ends against a budget and stops when it is spent.
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_genIo.h>
#include "blkTextValues.h"
#include "blk_shared.h"

#include <util/kvl_log.h>
#include <charconv>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
// Stands in when a caller passes a buffer size of zero or less, as to_text does with 0, so the
// buffer is never empty.
constexpr int DEFAULT_BUFFER_BYTES = 1024;

// Gathers small pieces in a buffer and hands them to the sink in larger writes. Bytes still held
// when the object goes are lost, so whoever owns one must end with flush() and take the result
// from it.
class TextOut
{
public:
  TextOut(dblk::ITextSink &s, int size) : sink(s), buf(size_t(size > 0 ? size : DEFAULT_BUFFER_BYTES)) {}

  void put(const char *p, size_t n)
  {
    if (failed)
      return;
    if (used + n > buf.size())
    {
      // What is buffered goes out first, so a piece too large for the buffer can go straight to
      // the sink and still land in order. A piece of exactly the buffer's size is still copied.
      flush();
      if (n > buf.size())
      {
        failed = !sink.write(p, int(n));
        return;
      }
    }
    memcpy(buf.data() + used, p, n);
    used += n;
  }
  void put(const char *s) { put(s, strlen(s)); }
  void put(char c) { put(&c, 1); }
  template <class T>
  void putInt(T v)
  {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars adds no NUL,
    // so the length comes from r.ptr.
    char tmp[24];
    const std::to_chars_result r = std::to_chars(tmp, tmp + sizeof(tmp), v);
    put(tmp, size_t(r.ptr - tmp));
  }
  void putReal(float v)
  {
    char tmp[32];
    put(tmp, size_t(dblk::write_real_text(v, tmp)));
  }
  bool flush()
  {
    if (!failed && used)
      failed = !sink.write(buf.data(), int(used));
    // The count is cleared after a failed write too: those bytes are dropped, not tried again.
    used = 0;
    return !failed;
  }
  bool ok() const { return !failed; }

private:
  dblk::ITextSink &sink;
  std::vector<char> buf;
  size_t used = 0;
  bool failed = false;
};

// Tells whether a name can stand without quotes. "a.b-c~1" can; an empty name, one with a space or
// one starting with '@' cannot, and put_name quotes it.
bool is_plain_name(const char *s)
{
  if (!*s)
    return false;
  for (; *s; s++)
  {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '~'))
      return false;
  }
  return true;
}

// Comments live in the tree under a name made of '@', a form feed and a kind byte. The tests run
// left to right, so a shorter name is not read past its NUL, and after a match s[2] can be read,
// at worst as that NUL.
bool is_comment_name(const char *s) { return s && s[0] == '@' && s[1] == '\x0C'; }

// Quoted text in the form the parser reads back exactly. A CR is written as
// "~r" so that it survives the multi-line form, where bare CRs are dropped.
void put_quoted(TextOut &out, const char *s)
{
  if (!s || !*s)
  {
    out.put("\"\"");
    return;
  }
  bool multi = false, escapes = false, dq = false, sq = false;
  for (const char *p = s; *p; p++)
  {
    const char c = *p;
    multi |= c == '\n' || c == '\r';
    escapes |= c == '"' || c == '\'' || c == '~' || c == '\t' || c == '\n' || c == '\r';
    dq |= c == '"';
    sq |= c == '\'';
  }
  // Single quotes are chosen only when the text has double quotes and no single ones, which saves
  // escaping: say "hi" is put between single quotes as it stands. With both kinds present, double
  // quotes delimit and those inside are escaped.
  const char q = dq && !sq ? '\'' : '"';
  const char triple[4] = {q, q, q, 0};
  if (multi)
  {
    out.put(triple);
    // This line feed and the one before the closing quotes belong to the form, not to the text.
    // The closing one also keeps a quote that ends the text apart from the delimiter.
    out.put('\n');
  }
  else
    out.put(q);
  if (!escapes)
    out.put(s);
  else
    for (const char *p = s; *p; p++)
    {
      const char c = *p;
      if (c == '~')
        out.put("~~");
      else if (c == q && (!multi || p[1] == q))
      {
        out.put('~');
        out.put(q);
      }
      else if (c == '\t')
        out.put("~t");
      else if (c == '\r')
        out.put("~r");
      else
        out.put(c);
    }
  if (multi)
  {
    out.put('\n');
    out.put(triple);
  }
  else
    out.put(q);
}

void put_name(TextOut &out, const char *name)
{
  if (!name)
    put_quoted(out, "@null");
  else if (is_plain_name(name))
    out.put(name);
  else
    put_quoted(out, name);
}

void put_comment(TextOut &out, char kind, const char *text)
{
  // The low four bits tell the style: 0x02 and 0x12 are block comments, 0x01 and 0x11 line
  // comments. The high bits, which mark a comment that trails a param, do not matter here.
  const bool block = (kind & 0x0F) == 0x02;
  out.put(block ? "/*" : "//");
  out.put(text ? text : "");
  if (block)
    out.put("*/");
}

// Walks the tree depth first, each block's params before its children. Every false it returns
// comes from lineEnd(), so it means the line budget is spent and says nothing about the sink,
// whose failures TextOut keeps. A negative level is passed down unchanged, so indent() writes
// nothing in the whole compact tree.
class Writer
{
public:
  Writer(TextOut &o, const char *line_end, bool compact_layout, bool group_arrays, bool include_ban, int *line_budget) :
    out(o), eol(line_end), compact(compact_layout), group(group_arrays), includeBan(include_ban), budget(line_budget)
  {}

  // False when the line budget ran out.
  bool writeBlock(const DataBlock &b, int level, int depth_limit)
  {
    int written = 0;
    if (!writeParams(b, level, written))
      return false;
    return writeChildren(b, level, depth_limit, written > 0);
  }

private:
  bool lineEnd()
  {
    out.put(eol);
    // The line end is written before the budget is tested, so a cut always falls at the start of a
    // fresh line. With a budget of 3, the third line end still goes out and then false unwinds the
    // walk.
    return !budget || --*budget > 0;
  }
  void indent(int level)
  {
    for (int i = 0; i < level; i++)
      out.put("  ");
  }

  void putValue(const DataBlock &b, uint32_t i, int type)
  {
    switch (type)
    {
      case DataBlock::TYPE_STRING: put_quoted(out, b.getStrAt(i)); break;
      case DataBlock::TYPE_INT: out.putInt(b.getIntAt(i)); break;
      case DataBlock::TYPE_INT64: out.putInt(b.getInt64At(i)); break;
      case DataBlock::TYPE_REAL: out.putReal(b.getRealAt(i)); break;
      case DataBlock::TYPE_BOOL: out.put(b.getBoolAt(i) ? "yes" : "no"); break;
      case DataBlock::TYPE_POINT2:
      {
        const Point2 v = b.getPoint2At(i);
        putReals(&v.x, 2);
        break;
      }
      case DataBlock::TYPE_POINT3:
      {
        const Point3 v = b.getPoint3At(i);
        putReals(&v.x, 3);
        break;
      }
      case DataBlock::TYPE_POINT4:
      {
        const Point4 v = b.getPoint4At(i);
        putReals(&v.x, 4);
        break;
      }
      case DataBlock::TYPE_IPOINT2:
      {
        const IPoint2 v = b.getIPoint2At(i);
        putInts(&v.x, 2);
        break;
      }
      case DataBlock::TYPE_IPOINT3:
      {
        const IPoint3 v = b.getIPoint3At(i);
        putInts(&v.x, 3);
        break;
      }
      case DataBlock::TYPE_IPOINT4:
      {
        const IPoint4 v = b.getIPoint4At(i);
        putInts(&v.x, 4);
        break;
      }
      case DataBlock::TYPE_E3DCOLOR:
      {
        const E3DCOLOR c = b.getE3dcolorAt(i);
        // Alpha is written even when it is 255, though the reader would accept three components.
        // The widening to int32_t makes the bytes print as numbers.
        const int32_t v[4] = {int32_t(c.r()), int32_t(c.g()), int32_t(c.b()), int32_t(c.a())};
        putInts(v, 4);
        break;
      }
      case DataBlock::TYPE_TM:
      {
        const TMatrix m = b.getTmAt(i);
        out.put('[');
        for (int r = 0; r < 4; r++)
        {
          out.put(r ? " [" : "[");
          putReals(m.m[r], 3);
          out.put(']');
        }
        out.put(']');
        break;
      }
      default:
        logerr("DataBlock::writeText: %u[%s]:%u=%u (%s)", b.getParamNameId(i), b.getName(b.getParamNameId(i)), type,
          b.getParam(i).v, "<null>");
    }
  }
  template <class T>
  void putReals(const T *v, int n)
  {
    for (int k = 0; k < n; k++)
    {
      if (k)
        out.put(", ");
      out.putReal(v[k]);
    }
  }
  void putInts(const int32_t *v, int n)
  {
    for (int k = 0; k < n; k++)
    {
      if (k)
        out.put(", ");
      out.putInt(v[k]);
    }
  }

  // Takes an index one past the last param, so the caller can ask about i + 1 without a check of
  // its own. It accepts only kinds that writeParams does print; otherwise the space written in
  // place of a line end would be left with nothing after it.
  bool isTrailingComment(const DataBlock &b, uint32_t i) const
  {
    if (i >= b.paramCount() || b.getParamType(i) != DataBlock::TYPE_STRING)
      return false;
    const char *n = b.getName(b.getParamNameId(i));
    return is_comment_name(n) && (n[2] == 0x11 || n[2] == 0x12);
  }

  // Prints the params in order, joining neighbours of one name and type into an array when
  // grouping is on. `written` counts what was really printed: a block whose params are all skipped
  // comments gets no empty line before its children.
  bool writeParams(const DataBlock &b, int level, int &written)
  {
    const uint32_t n = b.paramCount();
    // A compact block with a single param and no children stays on one line, closed by ';' instead
    // of a line end. writeChildren makes the same test to leave out the line end after '{', so the
    // two must change together.
    const bool one_line = compact && n == 1 && b.blockCount() == 0;
    int64_t run_start = -1, run_end = -1;
    bool after_trailing_space = false;
    for (uint32_t i = 0; i < n; i++)
    {
      const int type = b.getParamType(i);
      const int id = b.getParamNameId(i);
      const char *name = b.getName(id);
      const bool comment = type == DataBlock::TYPE_STRING && is_comment_name(name);
      if (comment && !dblk::parseCommentsAsParams)
        continue;
      if (comment && name[2] != 0x01 && name[2] != 0x02 && name[2] != 0x11 && name[2] != 0x12)
        continue;
      // A new run is looked for only past the end of the last one. Names starting with '@' stay
      // out, so every include keeps a statement of its own. Three int params of one name holding
      // 1, 2 and 3 give run_start 0 and run_end 2, and print after the name and type tag as []=[1;
      // 2; 3;] while a lone param gets a plain '='.
      if (int64_t(i) > run_end && group && !comment && !(name && name[0] == '@'))
      {
        uint32_t j = i + 1;
        while (j < n && b.getParamNameId(j) == id && b.getParamType(j) == type)
          j++;
        if (j - i >= 2)
          run_start = i, run_end = j - 1;
      }
      const bool in_run = int64_t(i) >= run_start && int64_t(i) <= run_end;
      const bool continues_run = in_run && int64_t(i) > run_start;
      if (!continues_run && level > 0 && !after_trailing_space)
        indent(level);
      after_trailing_space = false;
      if (comment)
        put_comment(out, name[2], b.getStrAt(i));
      else if (type == DataBlock::TYPE_STRING && name && strcmp(name, "@include") == 0 && !includeBan)
      {
        out.put("include ");
        put_quoted(out, b.getStrAt(i));
      }
      else
      {
        if (!continues_run)
        {
          put_name(out, name);
          out.put(':');
          out.put(DataBlock::typeTag(type));
          out.put(in_run ? "[]=[" : "=");
        }
        putValue(b, i, type);
      }
      written++;
      if (in_run)
      {
        out.put(';');
        if (int64_t(i) < run_end)
        {
          out.put(' ');
          continue;
        }
        out.put(']');
      }
      if (one_line)
        out.put(';');
      else if (dblk::parseCommentsAsParams && isTrailingComment(b, i + 1))
      {
        // The comment that follows belongs on this line: a space replaces the line end, and the
        // flag keeps the next pass from indenting.
        out.put(' ');
        after_trailing_space = true;
      }
      else if (!lineEnd())
        return false;
    }
    return true;
  }

  // separator_due asks for one empty line between the params and the first child printed; it is
  // cleared once used and ignored in the compact layout.
  bool writeChildren(const DataBlock &b, int level, int depth_limit, bool separator_due)
  {
    const uint32_t n = b.blockCount();
    for (uint32_t k = 0; k < n; k++)
    {
      const DataBlock &c = *b.getBlock(k);
      const char *name = c.getBlockName();
      if (is_comment_name(name))
      {
        if (!dblk::parseCommentsAsParams)
          continue;
        if (level >= 0 && separator_due)
        {
          separator_due = false;
          if (!lineEnd())
            return false;
        }
        indent(level);
        // A comment kept as a child block holds its text in its first param.
        put_comment(out, name[2], c.getStrAt(0));
        if (!lineEnd())
          return false;
        continue;
      }
      if (level >= 0 && separator_due)
      {
        separator_due = false;
        if (!lineEnd())
          return false;
      }
      indent(level);
      put_name(out, name);
      if (c.paramCount() == 0 && c.blockCount() == 0)
      {
        out.put("{}");
        if (!lineEnd())
          return false;
        continue;
      }
      out.put('{');
      // The limit drops by one per level and acts only at exactly 1, so a start of 0 goes negative
      // and never cuts. With a limit of 1 the root's params print in full and each child that is
      // not empty shows as name{ ... }.
      if (budget && depth_limit == 1)
      {
        out.put(" ... }");
        if (!lineEnd())
          return false;
        continue;
      }
      if (!(compact && c.paramCount() == 1 && c.blockCount() == 0) && !lineEnd())
        return false;
      if (!writeBlock(c, level >= 0 ? level + 1 : level, depth_limit - 1))
        return false;
      indent(level);
      out.put('}');
      if (!lineEnd())
        return false;
      // Separates siblings with an empty line in the normal layout, but not after the last child.
      // Empty blocks and comments have left the loop body earlier and get none.
      if (k + 1 < n && level >= 0 && !lineEnd())
        return false;
    }
    return true;
  }

  TextOut &out;
  const char *eol;
  bool compact, group, includeBan;
  int *budget;
};

bool include_ban(const DataBlock &blk) { return blk.getSharedFlags() & dblk::FLAG_INCLUDE_BAN; }

class StringSink final : public dblk::ITextSink
{
public:
  String text;
  bool write(const void *p, int n) override
  {
    text.append(static_cast<const char *>(p), size_t(n));
    return true;
  }
};

// Turns the stream's SaveException into the false that TextOut understands; other exceptions pass
// through.
class GenSaveSink final : public dblk::ITextSink
{
public:
  explicit GenSaveSink(IGenSave &s) : cb(s) {}
  bool write(const void *p, int n) override
  {
    try
    {
      cb.write(p, n);
      return true;
    }
    catch (const IGenSave::SaveException &)
    {
      return false;
    }
  }

private:
  IGenSave &cb;
};
} // namespace

namespace dblk
{
bool save_to_text_sink(const DataBlock &blk, ITextSink &sink, int buf_size, bool group_arrays, bool compact)
{
  return blk.writeText(sink, compact ? -1 : 0, group_arrays, buf_size);
}

bool save_to_text_stream(const DataBlock &blk, IGenSave &cb, int buf_size, bool group_arrays)
{
  GenSaveSink sink(cb);
  if (!save_to_text_sink(blk, sink, buf_size, group_arrays))
    return false;
  // The stream's own flush can throw as well, so success is reported only after it.
  try
  {
    cb.flush();
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}

// Returns false when the output was cut as well as when the sink failed. A negative max_lines
// means practically no limit, while 0 prints nothing but the "..." line. A max_depth of zero or
// less, or one too large, becomes the deepest level allowed.
bool print_to_text_limited(const DataBlock &blk, ITextSink &sink, int max_lines, int max_depth, int level, int buf_size,
  bool group_arrays)
{
  TextOut out(sink, buf_size);
  int budget = max_lines < 0 ? 2147483647 : max_lines;
  Writer w(out, "\n", level < 0, group_arrays, include_ban(blk), &budget);
  // Blocks below the depth the loaders read show as " ... }", as under a
  // depth limit: the display of any tree stays within that depth.
  const int deepest = int(DataBlock::maxNestingDepth) + 1;
  const bool whole = budget > 0 && w.writeBlock(blk, level, max_depth <= 0 || max_depth > deepest ? deepest : max_depth);
  if (!whole)
    out.put("...\n");
  return out.flush() && whole;
}

// A tree nested too deep for the loaders gives an empty string, since writeText refuses it before
// writing and the result is not looked at here.
String to_text(const DataBlock &blk, bool group_arrays, bool compact)
{
  StringSink sink;
  save_to_text_sink(blk, sink, 0, group_arrays, compact);
  return static_cast<String &&>(sink.text);
}
} // namespace dblk

// The nesting check comes before any output, so a refused tree leaves the sink untouched. The
// normal layout ends lines with CR LF, the compact one with LF alone.
bool DataBlock::writeText(dblk::ITextSink &sink, int level, bool group_arrays, int buf_size) const
{
  if (!dblk::nesting_fits_loaders(*this))
    return false;
  TextOut out(sink, buf_size);
  Writer w(out, level < 0 ? "\n" : "\r\n", level < 0, group_arrays, include_ban(*this), nullptr);
  // Without a budget lineEnd() cannot fail, so the result carries nothing; the depth limit of 0 is
  // idle too. Sink errors come out of the flush below.
  w.writeBlock(*this, level, 0);
  return out.flush();
}

bool DataBlock::saveToTextStream(IGenSave &cwr, int buf_size, bool group_arrays) const
{
  return dblk::save_to_text_stream(*this, cwr, buf_size, group_arrays);
}

bool DataBlock::printToTextLimited(IGenSave &cwr, int max_lines, int max_depth, int level, int buf_size,
  bool group_arrays) const
{
  GenSaveSink sink(cwr);
  return dblk::print_to_text_limited(*this, sink, max_lines, max_depth, level, buf_size, group_arrays);
}
