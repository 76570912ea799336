// The string delegate. Positions and lengths are byte counts.
#include "sqbaselib_callback.h"

#include "sqarray.h"
#include "sqtable.h"
#include "sqvalueops.h"

#include <cstring>
#include <string>

namespace
{
// Implements the script methods of strings: the natives read the receiver from slot 1 and their
// arguments from slot 2 upward, then push a new value. Text is not edited in place; changed text
// is built in the scratch pad, a std::string or a reserved string and then turned into a string
// object. Ranges, substring searches and joining each go through one shared helper. The sq_string_
// functions take stack indexes instead of fixed slots, and thin wrappers here call them with slots
// 1 and 2. The list at the end binds script names to the natives and states the argument counts
// they may rely on.
SQString *self_string(HSQUIRRELVM v) { return _string(sqbl_arg(v, 1)); }

// The length is passed explicitly, so zero bytes inside the text are kept and `s` may point into
// the middle of another string.
SQInteger push_text(HSQUIRRELVM v, const SQChar *s, SQInteger len)
{
  return sqbl_push(v, SQObjectPtr(SQString::Create(_ss(v), s, len)));
}

// Negative bounds count from the end once; both are clamped to the text.
void clamp_range(SQInteger len, SQInteger &start, SQInteger &end)
{
  // With a length of 5, -1 becomes 4, while -9 becomes -4 and is then clamped to 0. The two bounds
  // are handled independently, so `start` can still end up past `end` and the caller has to test
  // for that.
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  start = start < 0 ? 0 : (start > len ? len : start);
  end = end < 0 ? 0 : (end > len ? len : end);
}

// Slot 1 is ignored and slot 2 is converted. A failed conversion is reported with this method's
// own message.
SQInteger string_constructor(HSQUIRRELVM v)
{
  SQObjectPtr res;
  if (!v->ToString(sqbl_arg(v, 2), res))
    return sq_throwerror(v, "cannot convert to String");
  return sqbl_push(v, res);
}

SQInteger string_hash(HSQUIRRELVM v)
{
  SQString *s = self_string(v);
  SQInteger h = SQInteger(HashString(s->_val, s->_len));
  // Scripts get a non-negative hash. The complement is used because it is defined for each
  // negative value: -1 becomes 0 and the smallest integer becomes the largest, whereas negating
  // the smallest would overflow.
  return sqbl_push(v, SQObjectPtr(h < 0 ? ~h : h));
}

SQInteger string_slice(HSQUIRRELVM v)
{
  SQString *s = self_string(v);
  // The count includes the receiver, so n > 1 means a start was given and n > 2 an end as well.
  SQInteger n = sqbl_nargs(v);
  SQInteger start = n > 1 ? sqbl_tointeger(sqbl_arg(v, 2)) : 0;
  SQInteger end = n > 2 ? sqbl_tointeger(sqbl_arg(v, 3)) : s->_len;
  clamp_range(s->_len, start, end);
  // Crossed or equal bounds give an empty string, not an error. For "hello", slice(1, -1) turns
  // the end into 4 and yields "ell", while slice(3, 1) ends here.
  if (end <= start)
    return push_text(v, "", 0);
  return push_text(v, s->_val + start, end - start);
}

// The position of `sub` at or after `start`, or -1; false with the error set.
bool find_sub(HSQUIRRELVM v, SQInteger &pos)
{
  // RaiseError sets the message and its result is returned as false, so callers only have to pass
  // SQ_ERROR on.
  if (sq_type(sqbl_arg(v, 2)) != OT_STRING)
    return v->RaiseError("invalid param");
  SQString *s = self_string(v), *sub = _string(sqbl_arg(v, 2));
  if (sub->_len == 0)
    return v->RaiseError("empty substring");
  // Unlike in slice, a negative start does not count from the end. A start outside the text skips
  // the search and leaves -1, which means not found and is no error.
  SQInteger start = sqbl_nargs(v) > 2 ? sqbl_tointeger(sqbl_arg(v, 3)) : 0;
  pos = -1;
  if (start >= 0 && start < s->_len)
    if (const SQChar *hit = strstr(s->_val + start, sub->_val))
      pos = hit - s->_val;
  return true;
}

SQInteger string_indexof(HSQUIRRELVM v)
{
  SQInteger pos = -1;
  if (!find_sub(v, pos))
    return SQ_ERROR;
  // Returning 0 pushes nothing, so the script sees null for a missing substring and position 0
  // stays distinct from it.
  return pos < 0 ? 0 : sqbl_push(v, SQObjectPtr(pos));
}

SQInteger string_contains(HSQUIRRELVM v)
{
  SQInteger pos = -1;
  if (!find_sub(v, pos))
    return SQ_ERROR;
  return sqbl_push(v, SQObjectPtr(pos >= 0));
}

SQInteger string_hasindex(HSQUIRRELVM v)
{
  SQInteger i = sqbl_tointeger(sqbl_arg(v, 2));
  // Negative indexes are reported as absent, even though slice accepts them.
  return sqbl_push(v, SQObjectPtr(i >= 0 && i < self_string(v)->_len));
}

// Changes ASCII letters within [start, end) and returns the whole text, not just the range. For
// "hello", toupper(0, -4) makes the end 1 and gives "Hello".
SQInteger change_case(HSQUIRRELVM v, bool upper)
{
  SQString *s = self_string(v);
  SQInteger len = s->_len, n = sqbl_nargs(v);
  SQInteger start = n > 1 ? sqbl_tointeger(sqbl_arg(v, 2)) : 0;
  SQInteger end = n > 2 ? sqbl_tointeger(sqbl_arg(v, 3)) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  // Bounds that are still wrong after the adjustment are errors here, where slice would clamp
  // them. Together the two tests ensure 0 <= start <= end <= len, which the loop over the buffer
  // depends on.
  if (start > end)
    return sq_throwerror(v, "wrong indexes");
  if (start < 0 || end > len)
    return sq_throwerror(v, "slice out of range");
  SQChar *buf = sq_getscratchpad(v, len + 1);
  memcpy(buf, s->_val, size_t(len));
  // Upper and lower case ASCII letters differ only in bit 0x20, so flipping it converts both ways.
  // The range test must come first, since flipping that bit in any other byte would corrupt it.
  for (SQInteger i = start; i < end; i++)
    if (upper ? (buf[i] >= 'a' && buf[i] <= 'z') : (buf[i] >= 'A' && buf[i] <= 'Z'))
      buf[i] ^= 0x20;
  return push_text(v, buf, len);
}

// The text of a value as the VM's string conversion gives it.
bool text_of(HSQUIRRELVM v, const SQObjectPtr &o, SQObjectPtr &out) { return v->ToString(o, out); }

// Replaces {n} with the n-th argument and {name} with a slot of a table argument, so "{0}-{x}"
// with the arguments 7 and {x = 1} gives "7-1". The work is done on a copy that grows or shrinks
// as placeholders are replaced, hence the repeated reads of s.size().
SQInteger string_subst(HSQUIRRELVM v)
{
  std::string s(self_string(v)->_val, size_t(self_string(v)->_len));
  SQInteger nargs = sqbl_nargs(v) - 1;
  size_t i = 0;
  while (i < s.size())
  {
    // A placeholder needs at least three characters, such as "{x}", so a brace too near the end is
    // plain text.
    if (s[i] != '{' || i + 2 >= s.size())
    {
      i++;
      continue;
    }
    // Finds the brace that closes this one by counting depth, so in "{a{b}c}" the name is "a{b}c".
    size_t j = i + 1;
    int depth = 1;
    for (; j < s.size(); j++)
    {
      if (s[j] == '{')
        depth++;
      else if (s[j] == '}' && --depth == 0)
        break;
    }
    // An unclosed brace or an empty pair is left as it is. Only one character is skipped, so a
    // placeholder further inside is still found.
    if (j >= s.size() || j == i + 1)
    {
      i++;
      continue;
    }
    std::string name = s.substr(i + 1, j - i - 1);
    // At most 18 digits count as a number, which keeps std::stoll within 64 bits. The name cannot
    // be empty here, because "{}" was skipped above.
    bool numeric = name.find_first_not_of("0123456789") == std::string::npos && name.size() < 19;
    SQObjectPtr value;
    bool found = false;
    if (numeric && std::stoll(name) < nargs)
    {
      // Placeholder numbers start at 0 and the arguments at slot 2, so {0} reads slot 2.
      value = sqbl_arg(v, 2 + SQInteger(std::stoll(name)));
      found = true;
    }
    else
    {
      // Names, and also numbers beyond the argument count, are looked up as string keys. The
      // tables are tried in argument order and the first one that has the key wins.
      SQObjectPtr key(SQString::Create(_ss(v), name.c_str(), SQInteger(name.size())));
      for (SQInteger a = 2; a <= nargs + 1 && !found; a++)
        if (sq_type(sqbl_arg(v, a)) == OT_TABLE)
          found = _table(sqbl_arg(v, a))->Get(key, value);
    }
    if (!found)
    {
      i++;
      continue;
    }
    SQObjectPtr text;
    if (!text_of(v, value, text))
      return sq_throwerror(v, "subst: Failed to convert value to string");
    s.replace(i, j - i + 1, _stringval(text), size_t(_string(text)->_len));
    // Continues behind the inserted text, so braces that came in with a value are not expanded
    // again.
    i += size_t(_string(text)->_len);
  }
  return push_text(v, s.data(), SQInteger(s.size()));
}

SQInteger string_replace(HSQUIRRELVM v)
{
  SQString *s = self_string(v), *from = _string(sqbl_arg(v, 2)), *to = _string(sqbl_arg(v, 3));
  // An empty search text would match everywhere without advancing `i`, so the loop would never
  // end; the receiver is returned unchanged instead.
  if (from->_len == 0)
    return sqbl_push(v, sqbl_arg(v, 1));
  std::string res;
  for (SQInteger i = 0; i < s->_len;)
  {
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again: replacing "aa" with "b" in "aaa" gives "ba".
    if (i + from->_len <= s->_len && memcmp(s->_val + i, from->_val, size_t(from->_len)) == 0)
    {
      res.append(to->_val, size_t(to->_len));
      i += from->_len;
    }
    else
      res.push_back(s->_val[i++]);
  }
  return push_text(v, res.data(), SQInteger(res.size()));
}

// The texts joined by the string; `parts` hold converted strings.
SQInteger join_texts(HSQUIRRELVM v, const sqvector<SQObjectPtr> &parts)
{
  SQString *sep = self_string(v);
  // The first pass measures the result so that it can be reserved once at its exact size. The
  // parts "a", "bc" and "d" with the separator ", " need 1 + 2 + 1 + 2 * 2 = 8 bytes. The second
  // pass has to add the same lengths, or it would write past the reservation.
  SQInteger res_len = 0;
  for (SQUnsignedInteger i = 0; i < parts.size(); i++)
    res_len += _string(parts[i])->_len + (i ? sep->_len : 0);
  SQStringTable *st = _ss(v)->_string_table;
  SQString *joined = st->Reserve(res_len);
  SQChar *buf = joined->_val;
  SQInteger out_pos = 0;
  for (SQUnsignedInteger i = 0; i < parts.size(); i++)
  {
    if (i)
    {
      memcpy(buf + out_pos, sep->_val, size_t(sep->_len));
      out_pos += sep->_len;
    }
    memcpy(buf + out_pos, _stringval(parts[i]), size_t(_string(parts[i])->_len));
    out_pos += _string(parts[i])->_len;
  }
  // The pushed value is what Intern returns, so `joined` must not be used after this.
  return sqbl_push(v, SQObjectPtr(st->Intern(joined)));
}

SQInteger string_join(HSQUIRRELVM v)
{
  // The method list states only a minimum argument count, so the upper limit is enforced here.
  if (sqbl_nargs(v) > 3)
    return sq_throwerror(v, "Too many arguments");
  SQObjectPtr arr = sqbl_arg(v, 2);
  SQObjectPtr filter = sqbl_nargs(v) > 2 ? sqbl_arg(v, 3) : SQObjectPtr(false);
  // The optional argument has two meanings: true drops nulls and empty strings, and a function
  // keeps the elements for which it returns a true value. With false or no argument, each element
  // is kept.
  bool skip_empty = sq_type(filter) == OT_BOOL && _integer(filter);
  bool call = sq_type(filter) == OT_CLOSURE || sq_type(filter) == OT_NATIVECLOSURE;
  sqvector<SQObjectPtr> parts(_ss(v)->_alloc_ctx);
  // The size is read again on each pass because the filter function may change the array while it
  // is being walked.
  for (SQInteger i = 0; i < _array(arr)->Size(); i++)
  {
    SQObjectPtr e(sq_realval(_array(arr)->_values[i]));
    if (skip_empty && (sq_type(e) == OT_NULL || (sq_type(e) == OT_STRING && _string(e)->_len == 0)))
      continue;
    if (call)
    {
      SQObjectPtr fn = filter, keep;
      // The filter is called with the receiver string as its environment and the element as its
      // one argument. Both are popped before the result is tested, so the stack is balanced on the
      // error path too.
      v->Push(sqbl_arg(v, 1));
      v->Push(e);
      bool ok = v->Call(fn, 2, v->_top - 2, keep, SQTrue);
      v->Pop(2);
      if (!ok)
        return SQ_ERROR;
      if (IsFalse(keep))
        continue;
    }
    // Conversion comes after filtering, so a rejected element is not converted and cannot make the
    // join fail.
    SQObjectPtr text;
    if (!text_of(v, e, text))
      return sq_throwerror(v, "Failed to convert array item to string");
    parts.push_back(text);
  }
  return join_texts(v, parts);
}

// Like join, but the parts are the arguments themselves and nothing is filtered: ", ".concat(1, 2)
// gives "1, 2".
SQInteger string_concat(HSQUIRRELVM v)
{
  sqvector<SQObjectPtr> parts(_ss(v)->_alloc_ctx);
  for (SQInteger i = 2, n = sqbl_nargs(v); i <= n; i++)
  {
    SQObjectPtr text;
    if (!text_of(v, sqbl_arg(v, i), text))
      return sq_throwerror(v, "Failed to convert array item to string");
    parts.push_back(text);
  }
  return join_texts(v, parts);
}

// With a separator, empty pieces are kept, so "a,,b" gives "a", "" and "b". Without one, runs of
// blanks separate the words and no empty piece arises, so a blank text gives an empty array.
SQInteger string_split(HSQUIRRELVM v)
{
  SQString *s = self_string(v);
  SQArray *res = SQArray::Create(_ss(v), 0);
  SQObjectPtr hold(res);
  auto piece = [&](SQInteger from, SQInteger to) {
    res->Append(SQObjectPtr(SQString::Create(_ss(v), s->_val + from, to - from)));
  };
  if (sqbl_nargs(v) > 1)
  {
    SQString *sep = _string(sqbl_arg(v, 2));
    // An empty separator would match at each position without moving `i` forward.
    if (sep->_len == 0)
      return sq_throwerror(v, "empty separator");
    SQInteger from = 0;
    for (SQInteger i = 0; i + sep->_len <= s->_len;)
    {
      if (memcmp(s->_val + i, sep->_val, size_t(sep->_len)) == 0)
      {
        piece(from, i);
        i += sep->_len;
        from = i;
      }
      else
        i++;
    }
    // The rest is added even when it is empty, so an empty text split by a separator gives one
    // empty piece.
    piece(from, s->_len);
  }
  else
  {
    for (SQInteger i = 0; i < s->_len;)
    {
      while (i < s->_len && sqbl_is_blank(s->_val[i]))
        i++;
      SQInteger from = i;
      while (i < s->_len && !sqbl_is_blank(s->_val[i]))
        i++;
      if (i > from)
        piece(from, i);
    }
  }
  return sqbl_push(v, hold);
}

SQInteger strip_impl(HSQUIRRELVM v, bool left, bool right) { return sq_string_strip(v, 1, left, right); }

SQInteger affix_impl(HSQUIRRELVM v, bool prefix)
{
  return sq_string_affix(v, 1, 2, prefix);
}

SQInteger string_split_by_chars(HSQUIRRELVM v)
{
  bool skip_empty = sqbl_nargs(v) > 2 && _integer(sqbl_arg(v, 3));
  return sq_string_split_by_chars(v, 1, 2, skip_empty);
}

SQInteger string_escape(HSQUIRRELVM v) { return sq_string_escape(v, 1); }
} // namespace

SQInteger sq_string_strip(HSQUIRRELVM v, SQInteger idx, SQBool left, SQBool right)
{
  const SQString *s = _string(sq_stackslot(v, idx));
  SQInteger from = 0, to = s->_len;
  if (left)
  {
    // The scan from the start stops at a zero byte, and so does a text
    // that is only cut on the left.
    while (s->_val[from] && sqbl_is_blank(s->_val[from]))
      from++;
    if (!right)
      to = from + SQInteger(strlen(s->_val + from));
  }
  // Stops at `from`, so a text made only of blanks becomes empty and the scan cannot run below the
  // start.
  while (right && to > from && sqbl_is_blank(s->_val[to - 1]))
    to--;
  return push_text(v, s->_val + from, to > from ? to - from : 0);
}

SQInteger sq_string_affix(HSQUIRRELVM v, SQInteger idx, SQInteger affix_idx, SQBool prefix)
{
  const SQString *s = _string(sq_stackslot(v, idx)), *affix = _string(sq_stackslot(v, affix_idx));
  // The length test has to come first: with a longer affix the suffix offset would be negative and
  // memcmp would read outside the text. An empty affix matches any string.
  bool hit = affix->_len <= s->_len &&
             memcmp(s->_val + (prefix ? 0 : s->_len - affix->_len), affix->_val, size_t(affix->_len)) == 0;
  return sqbl_push(v, SQObjectPtr(hit));
}

// Each character of the separators string separates on its own, so "a,b;c" with ",;" gives three
// pieces. That differs from string_split, where the separator matches as a whole.
SQInteger sq_string_split_by_chars(HSQUIRRELVM v, SQInteger idx, SQInteger separators_idx, SQBool skip_empty)
{
  const SQString *str = _string(sq_stackslot(v, idx)), *separators = _string(sq_stackslot(v, separators_idx));
  if (separators->_len == 0)
    return sq_throwerror(v, "empty separators string");
  SQArray *res = SQArray::Create(_ss(v), 0);
  SQObjectPtr hold(res);
  const SQChar *p = str->_val, *start = p;
  for (; *p; p++)
  {
    if (!memchr(separators->_val, *p, size_t(separators->_len)))
      continue;
    if (!skip_empty || p > start)
      res->Append(SQObjectPtr(SQString::Create(_ss(v), start, p - start)));
    start = p + 1;
  }
  // An empty last piece is left out even when empty pieces are kept: "a,b," gives "a" and "b",
  // while ",a" gives "" and "a".
  if (p > start)
    res->Append(SQObjectPtr(SQString::Create(_ss(v), start, p - start)));
  return sqbl_push(v, hold);
}

SQInteger sq_string_escape(HSQUIRRELVM v, SQInteger idx)
{
  static const char hex[] = "0123456789abcdef";
  const SQObjectPtr &str = sq_stackslot(v, idx);
  const SQString *s = _string(str);
  // The longest escape is four characters, a backslash, an x and two digits, so four times the
  // length is enough for any input.
  SQChar *buf = sq_getscratchpad(v, s->_len * 4 + 1);
  SQInteger n = 0;
  bool changed = false;
  for (SQInteger i = 0; i < s->_len; i++)
  {
    // The byte is made unsigned so that values above 127 neither fail the range tests as negatives
    // nor index `hex` out of bounds.
    unsigned char c = (unsigned char)s->_val[i];
    char esc = 0;
    switch (c)
    {
      case 0: esc = '0'; break;
      case 7: esc = 'a'; break;
      case 8: esc = 'b'; break;
      case 9: esc = 't'; break;
      case 10: esc = 'n'; break;
      case 11: esc = 'v'; break;
      case 12: esc = 'f'; break;
      case 13: esc = 'r'; break;
      case '"':
      case '\'':
      case '\\': esc = char(c); break;
      default: break;
    }
    // Zero means that no short escape exists. Byte 0 still gets through, since its escape is the
    // digit character '0' and not the value 0.
    if (esc)
    {
      buf[n++] = '\\';
      buf[n++] = esc;
      changed = true;
    }
    else if (c >= 32 && c <= 126)
      buf[n++] = SQChar(c);
    else
    {
      // The remaining bytes are written as two hex digits, high half first, so 200 becomes \xc8.
      buf[n++] = '\\';
      buf[n++] = 'x';
      buf[n++] = hex[c >> 4];
      buf[n++] = hex[c & 15];
      changed = true;
    }
  }
  // When nothing needed escaping, the original value is pushed and no new string is created.
  if (!changed)
    return sqbl_push(v, str);
  return push_text(v, buf, n);
}

// Argument counts include the receiver; a positive count is exact and a negative one a minimum, so
// -2 means the receiver and at least one argument. Natives that read slot 2 unchecked depend on
// these counts and on the type masks beside them. The null entry ends the list.
const SQRegBuiltinMethod sqbaselib_string_methods[] = {
  {"constructor", string_constructor, 2, nullptr, nullptr, 0, 0},
  {"len", sqbl_len, 1, "s", nullptr, 1, 0},
  {"tointeger", sqbl_tointeger_method, -1, "sn", nullptr, 1, 0},
  {"tofloat", sqbl_tofloat_method, 1, "s", nullptr, 1, 0},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 1, 0},
  {"hash", string_hash, 1, "s", nullptr, 1, 0},
  {"slice", string_slice, -1, "s n  n", nullptr, 1, 0},
  {"indexof", string_indexof, -2, "s s n", nullptr, 1, 0},
  {"contains", string_contains, -2, "s s n", nullptr, 1, 0},
  {"hasindex", string_hasindex, -2, "s n", nullptr, 1, 0},
  {"tolower", [](HSQUIRRELVM v) { return change_case(v, false); }, -1, "s n n", nullptr, 1, 0},
  {"toupper", [](HSQUIRRELVM v) { return change_case(v, true); }, -1, "s n n", nullptr, 1, 0},
  {"subst", string_subst, -2, "s", nullptr, 1, 0},
  {"replace", string_replace, 3, "s s s", nullptr, 1, 0},
  {"join", string_join, -2, "s a b|c", nullptr, 1, 0},
  {"concat", string_concat, -2, "s.", nullptr, 1, 0},
  {"split", string_split, -1, "s s", nullptr, 1, 0},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  {"strip", [](HSQUIRRELVM v) { return strip_impl(v, true, true); }, 1, "s", nullptr, 1, 0},
  {"lstrip", [](HSQUIRRELVM v) { return strip_impl(v, true, false); }, 1, "s", nullptr, 1, 0},
  {"rstrip", [](HSQUIRRELVM v) { return strip_impl(v, false, true); }, 1, "s", nullptr, 1, 0},
  {"split_by_chars", string_split_by_chars, -2, "ssb", nullptr, 0, 1},
  {"escape", string_escape, 1, "s", nullptr, 1, 0},
  {"startswith", [](HSQUIRRELVM v) { return affix_impl(v, true); }, 2, "ss", nullptr, 1, 0},
  {"endswith", [](HSQUIRRELVM v) { return affix_impl(v, false); }, 2, "ss", nullptr, 1, 0},
  {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
