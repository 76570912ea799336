// File-name normalisation, name parts, case folding and mount-point
// references. Nothing here allocates: all work is in the caller's buffer or
// in fixed stack buffers.
#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_log.h>

#include <ctype.h>
#include <string.h>

namespace
{
unsigned char upper_table[256];
unsigned char lower_table[256];

struct CaseTablesInit
{
  CaseTablesInit() { init_case_tables(); }
} case_tables_init;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Closes the gap in place; the extra byte moves the terminator too.
void erase_chars(char *s, size_t at, size_t n) { memmove(s + at, s + at + n, strlen(s + at + n) + 1); }

// Leading and trailing blanks go, then one pair of double quotes; repeated
// until nothing changes, so '" "a"' style wrapping unwraps completely.
void trim_blanks_and_quotes(char *s)
{
  for (bool changed = true; changed;)
  {
    changed = false;
    size_t len = strlen(s);
    size_t lead = 0;
    while (lead < len && is_blank(s[lead]))
      lead++;
    while (len > lead && is_blank(s[len - 1]))
      len--;
    s[len] = 0;
    if (lead)
      erase_chars(s, 0, lead);
    char *q1 = strchr(s, '"');
    char *q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
    if (q2)
    {
      // The later quote goes first, so that q1 still points at its own character.
      erase_chars(s, q2 - s, 1);
      erase_chars(s, q1 - s, 1);
      changed = true;
    }
  }
}

void unify_slashes(char *s)
{
  // Starts at the second character because out[-1] is read, so the string must not be empty.
  // "a\b//c" becomes "a/b/c".
  char *out = s + 1;
  for (char *in = s + 1; *in; in++)
  {
    char c = *in == '\\' ? '/' : *in;
    if (c == '/' && out[-1] == '/')
      continue;
    *out++ = c;
  }
  *out = 0;
  while (strlen(s) > 1 && s[0] == '.' && s[1] == '/')
    erase_chars(s, 0, 2);
}

void drop_single_dots(char *s)
{
  if (!s[0])
    return;
  for (size_t i = 1; s[i];)
  {
    // The position does not advance after an erase, so a following dot is seen as well: "a/././b"
    // becomes "a/b", and "a/." becomes "a/".
    if (s[i] == '.' && (s[i - 1] == '/' || s[i - 1] == ':') && (s[i + 1] == '/' || s[i + 1] == 0))
      erase_chars(s, i, s[i + 1] ? 2 : 1);
    else
      i++;
  }
}

void fold_double_dots(char *s)
{
  for (size_t i = 2; s[0] && i < strlen(s);)
  {
    if (s[i] == '.' && s[i + 1] == '.' && s[i - 1] == '/' && (s[i + 2] == '/' || s[i + 2] == 0))
    {
      size_t segEnd = i - 1, segStart = segEnd;
      while (segStart > 0 && s[segStart - 1] != '/' && s[segStart - 1] != ':')
        segStart--;
      size_t segLen = segEnd - segStart;
      // A ".." with no real folder before it is kept, so "../../x" stays as it is.
      if (segLen > 0 && !(segLen == 2 && s[segStart] == '.' && s[segStart + 1] == '.'))
      {
        // For "a/b/../c", i is 4 and segStart 2, so five characters go and "a/c" remains.
        erase_chars(s, segStart, i + 2 + (s[i + 2] ? 1 : 0) - segStart);
        // Going back to the segment start lets a following ".." fold too: "a/b/../../c" becomes
        // "a/../c", then "c".
        i = segStart < 2 ? 2 : segStart;
        continue;
      }
    }
    i++;
  }
}
} // namespace

void init_case_tables()
{
  upper_table[0] = lower_table[0] = 0;
  for (int c = 1; c < 256; c++)
  {
    // Only ASCII letters are folded; bytes from 128 up map to themselves, so UTF-8 sequences are
    // never altered.
    upper_table[c] = c < 128 ? (unsigned char)toupper(c) : (unsigned char)c;
    lower_table[c] = c < 128 ? (unsigned char)tolower(c) : (unsigned char)c;
  }
}

int str_icmp_fast(const char *a, const char *b)
{
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  for (;; x++, y++)
  {
    // Unsigned bytes index the tables. At the end of the shorter string the difference is
    // non-zero, so neither string is read past its terminator.
    int d = upper_table[*x] - upper_table[*y];
    if (d || !*x)
      return d;
  }
}

int str_nicmp_fast(const char *a, const char *b, size_t n)
{
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  for (; n; n--, x++, y++)
  {
    int d = upper_table[*x] - upper_table[*y];
    if (d || !*x)
      return d;
  }
  return 0;
}

char *str_lower_fast(char *text)
{
  if (text)
    for (unsigned char *p = (unsigned char *)text; *p; p++)
      *p = lower_table[*p];
  return text;
}

void normalize_path_in_place(char *s)
{
  if (!s)
    return;
  size_t len = strlen(s);
  for (size_t k = 0; k < 8 && k < len; k++)
    if (s[k] == ':')
    {
      // Moving s past "://" keeps the scheme out of the later steps, which would otherwise merge
      // its two slashes. The "%name/" prefix below is skipped in the same way.
      if (len > k + 3 && s[k + 1] == '/' && s[k + 2] == '/')
        s += k + 3;
      break;
    }
  if (s[0] == '%')
  {
    char *slash = strchr(s, '/');
    if (!slash)
      return;
    s = slash + 1;
  }
  // The order matters: the dot passes look only for '/', and single dots must go before double
  // ones. "a/./../b" gives "b"; folded first, the ".." would take the "." instead of "a".
  trim_blanks_and_quotes(s);
  if (strlen(s) > 1)
    unify_slashes(s);
  drop_single_dots(s);
  fold_double_dots(s);
}

void append_slash(char *name)
{
  if (!name || !name[0])
    return;
  size_t len = strlen(name);
  // The buffer needs room for one more character. A name that already ends in either kind of slash
  // is unchanged.
  if (name[len - 1] != '/' && name[len - 1] != '\\')
    name[len] = '/', name[len + 1] = 0;
}

const char *get_file_name(const char *name)
{
  if (!name || !name[0])
    return name;
  if (const char *p = strrchr(name, '\\'))
    name = p + 1;
  if (const char *p = strrchr(name, '/'))
    name = p + 1;
  return name;
}

const char *get_file_ext(const char *name)
{
  if (!name || !name[0])
    return nullptr;
  // Searching only the file name ignores dots in folders: "a.b/c" has no extension and gives null.
  // The result includes the dot and points into name.
  return strrchr(get_file_name(name), '.');
}

char *get_file_location(char *dest, const char *name)
{
  if (strncmp(name, "b64://", 6) == 0 || strlen(name) >= size_t(KVL_MAX_PATH))
  {
    dest[0] = 0;
    return dest;
  }
  // dest may be name itself or overlap it, hence memmove; it needs room for the full name, not
  // just the folder.
  if (dest != name)
    memmove(dest, name, strlen(name) + 1);
  normalize_path_in_place(dest);
  // The separator is kept: "a/b.txt" gives "a/", "c:x" gives "c:", and a bare name gives an empty
  // string.
  if (char *slash = strrchr(dest, '/'))
    slash[1] = 0;
  else if (char *colon = strchr(dest, ':'))
    colon[1] = 0;
  else
    dest[0] = 0;
  return dest;
}

bool paths_equal(const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  char x[KVL_MAX_PATH], y[KVL_MAX_PATH];
  // Names too long for the stack buffers are compared byte by byte, without normalising or case
  // folding.
  if (strlen(a) >= sizeof(x) || strlen(b) >= sizeof(y))
    return strcmp(a, b) == 0;
  strcpy(x, a);
  strcpy(y, b);
  normalize_path_in_place(x);
  normalize_path_in_place(y);
  return str_icmp_fast(x, y) == 0;
}

const char *resolve_named_mount(const char *name, const char **folder)
{
  if (folder)
    *folder = "";
  if (!name || name[0] != '%')
    return name;
  // No mount is ever found here: a name starting with '%' is logged and returned unchanged, with
  // an empty folder. The length leaves out the '%' and the slash.
  if (const char *slash = strchr(name, '/'))
    logerr("named mount <%.*s> not set for %s", int(slash - name - 1), name + 1, name);
  else
    logerr("named mount <%s> not set", name + 1);
  return name;
}

bool is_named_mount_path_valid(const char *name) { return !name || name[0] != '%'; }
