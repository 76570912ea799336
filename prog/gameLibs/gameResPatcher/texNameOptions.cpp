// The decoder of texture-name options (see texNameOptions.h). The option
// text is read left to right; each option letter is accepted in either case,
// its argument letters only as listed.
#include "texNameOptions.h"

#include <util/kvl_log.h>

#include <string.h>

namespace
{
// A name is split at its last '?' by decode, and OptionParser reads what follows into the record,
// one option at a time. Its helpers share the position `pos`: they start at the option's argument,
// move past what they accept, and note the place of a failure. Once the whole text is read,
// combinationValid checks what depends on several options. The letter tables double as encodings,
// since a letter's index is the value stored.
constexpr char ADDRESSING_LETTERS[] = "wmcbo";
constexpr char FILTER_LETTERS[] = "dsbnpl";
constexpr char MIP_KIND_LETTERS[] = "imda";
constexpr uint8_t FILTER_LINEAR_ONLY = 5;            // 'l': no texture filter of its own
// These are the places of 's' and 'b' in FILTER_LETTERS and have to follow it if its order
// changes.
constexpr uint8_t MIP_FILTER_S = 1, MIP_FILTER_B = 2; // no mip filter of these kinds
constexpr uint8_t MIP_KIND_D = 2;
// Mip chains are at most 16 levels long.
constexpr uint16_t MAX_MIP_COUNT = 16;

// strchr also finds the terminating zero. Without the test for it, the end of the text would count
// as a valid letter and the callers would step past it.
int letter_index(const char *set, char c)
{
  const char *at = c ? strchr(set, c) : nullptr;
  return at ? int(at - set) : -1;
}

int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Good for a single parse, as `pos` and `failAt` are not reset. Fields are written while reading,
// so after an error the record holds the options read up to there.
class OptionParser
{
public:
  OptionParser(TexNameOptions &o, const char *t) : opt(o), text(t) {}

  // options: { option }
  // Returns the position of the first error, or -1 when the text is valid.
  int parse()
  {
    // Kept until the end, because U may come before or after I.
    bool sawI = false;
    while (text[pos])
    {
      const int start = pos;
      const char c = text[pos++];
      bool ok = true;
      // Just the option letter is folded to lower case. Argument letters are not, so in
      // "AwBff00ff80" the capital B starts a border colour, while a small b would be read as the
      // second addressing letter.
      switch (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c)
      {
        case '<': opt.extra |= TexNameOptions::EXTRA_LT; break;
        case '>': opt.extra |= TexNameOptions::EXTRA_GT; break;
        case 'a': ok = addressing(); break;
        case 'b': ok = hex(8, opt.borderColor); break;
        case 'd': opt.flags |= TexNameOptions::FLAG_D; break;
        case 'f': ok = letter(FILTER_LETTERS, opt.filter); break;
        case 'i':
          opt.flags |= TexNameOptions::FLAG_I;
          sawI = true;
          break;
        case 'l': ok = bias(); break;
        case 'm': ok = letter(FILTER_LETTERS, opt.mipFilter); break;
        case 'n': ok = letter(MIP_KIND_LETTERS, opt.mipKind) && number16(opt.mipCount); break;
        case 'p': ok = flag(TexNameOptions::FLAG_P); break;
        case 'q': ok = levels(); break;
        case 'r': opt.flags |= TexNameOptions::FLAG_R; break;
        case 's':
          opt.sText = text + pos;
          // Moves to the terminating zero, which ends the loop: all text after S belongs to it,
          // even if it looks like options.
          pos += int(strlen(text + pos));
          break;
        case 't': ok = flag(TexNameOptions::FLAG_T); break;
        case 'u': ok = uValue(); break;
        case 'v':
        {
          uint32_t v = 0;
          ok = hex(4, v);
          opt.vValue = uint16_t(v);
          break;
        }
        case 'x': ok = flag(TexNameOptions::FLAG_X); break;
        case 'z': ok = flag(TexNameOptions::FLAG_Z); break;
        default: ok = false;
      }
      // Helpers fail behind the option letter, so their position wins: "Aq" gives 1. An unknown
      // letter leaves failAt at -1, and its own position is reported.
      if (!ok)
        return failAt > start ? failAt : start;
    }
    return combinationValid(sawI) ? -1 : pos;
  }

private:
  bool fail()
  {
    failAt = pos;
    return false;
  }

  // addressing: 'A' letter [letter [letter]], a missing letter repeats the one before
  bool addressing()
  {
    uint8_t *axes[3] = {&opt.addrU, &opt.addrV, &opt.addrW};
    int n = 0;
    for (int idx; n < 3 && (idx = letter_index(ADDRESSING_LETTERS, text[pos])) >= 0; n++, pos++)
      *axes[n] = uint8_t(idx);
    if (!n)
      return fail();
    // With "Amc" the loop above sets U to 1 and V to 2, and W then repeats the 2.
    for (; n < 3; n++)
      *axes[n] = *axes[n - 1];
    return true;
  }

  // one letter of `set`, stored as its index
  bool letter(const char *set, uint8_t &out)
  {
    const int idx = letter_index(set, text[pos]);
    if (idx < 0)
      return fail();
    out = uint8_t(idx);
    pos++;
    return true;
  }

  // exactly `digits` hexadecimal digits
  bool hex(int digits, uint32_t &out)
  {
    uint32_t v = 0;
    for (int i = 0; i < digits; i++, pos++)
    {
      // The terminating zero is no hex digit, so a text that is too short fails here before it is
      // overrun.
      const int d = hex_value(text[pos]);
      if (d < 0)
        return fail();
      v = v << 4 | uint32_t(d);
    }
    out = v;
    return true;
  }

  // number: digit { digit }; the value wraps, only its low bits are kept
  bool number(uint32_t &out)
  {
    if (text[pos] < '0' || text[pos] > '9')
      return fail();
    uint32_t v = 0;
    for (; text[pos] >= '0' && text[pos] <= '9'; pos++)
      v = v * 10 + uint32_t(text[pos] - '0');
    out = v;
    return true;
  }

  bool number16(uint16_t &out)
  {
    uint32_t v;
    if (!number(v))
      return false;
    out = uint16_t(v);
    return true;
  }

  // bias: 'L' ['-'] number
  bool bias()
  {
    const bool negative = text[pos] == '-';
    pos += negative;
    uint32_t v;
    if (!number(v))
      return false;
    // The negation wraps as well: for "-2", 0 - 2 is 0xFFFFFFFE and its low half 0xFFFE is stored.
    opt.bias = uint16_t(negative ? 0u - v : v);
    return true;
  }

  // flag: '0' | '1'
  bool flag(uint8_t bit)
  {
    if (text[pos] != '0' && text[pos] != '1')
      return fail();
    // A 0 has to clear the bit, since T and Z are already set in a fresh record.
    opt.flags = text[pos++] == '1' ? uint8_t(opt.flags | bit) : uint8_t(opt.flags & ~bit);
    return true;
  }

  // levels: 'Q' number ['-' number ['-' number]]
  bool levels()
  {
    for (int i = 0; i < 3; i++)
    {
      // Levels not given keep their earlier values here; combinationValid raises them afterwards.
      if (i && text[pos] != '-')
        break;
      pos += i > 0;
      uint32_t v;
      if (!number(v))
        return false;
      opt.levels[i] = uint8_t(v & 15);
    }
    return true;
  }

  // u_value: 'U' number
  bool uValue()
  {
    uint32_t v;
    if (!number(v))
      return false;
    opt.uValue = uint8_t(v & 15);
    opt.hasU = true;
    return true;
  }

  // Must run after the last option, as options come in any order. It also changes the record: "Q3"
  // leaves 3, 1, 2 and the loop turns it into 3, 3, 3.
  bool combinationValid(bool saw_i)
  {
    for (int i = 1; i < 3; i++)
      if (opt.levels[i] < opt.levels[i - 1])
        opt.levels[i] = opt.levels[i - 1];
    if (opt.mipCount > MAX_MIP_COUNT || (opt.mipCount == 0 && opt.mipKind == MIP_KIND_D))
      return false;
    if (saw_i && opt.hasU)
      return false;
    return opt.filter != FILTER_LINEAR_ONLY && opt.mipFilter != MIP_FILTER_S && opt.mipFilter != MIP_FILTER_B;
  }

  TexNameOptions &opt;
  const char *text;
  int pos = 0;
  int failAt = -1;
};
} // namespace

// Returns the base name, or null after logging an error. The pointer belongs to out_base if one is
// given, otherwise to the thread string, where the next such call on the same thread replaces it.
// On an error the base string is left as it was.
const char *TexNameOptions::decode(TexNameOptions &opt, const char *name, std::string *out_base)
{
  static thread_local std::string threadBase;
  std::string &base = out_base ? *out_base : threadBase;
  opt = TexNameOptions();
  // The last '?' counts, so a base name may itself contain one: "a?b?" has the base "a?b" and no
  // options.
  const char *mark = strrchr(name, '?');
  if (!mark)
  {
    base = name;
    return base.c_str();
  }
  const int errorAt = OptionParser(opt, mark + 1).parse();
  if (errorAt >= 0)
  {
    logerr("invalid file string <%s> at %d", mark + 1, errorAt);
    logerr("error while decoding string %s", name);
    return nullptr;
  }
  base.assign(name, size_t(mark - name));
  return base.c_str();
}
