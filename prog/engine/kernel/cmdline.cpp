// The stored arguments and the used-argument bits.
#include <startup/kvl_cmdline.h>

#include <string.h>
#include <strings.h>
#include <vector>

namespace
{
// Finds options among the process arguments, which are kept by pointer and must outlive the
// lookups. A lookup walks forward from a cursor, ignores letter case, and marks the argument that
// matched as used. Once a vector is stored, later calls to set_cmdline_args change nothing.
int arg_count = 0;
char **arg_vector = nullptr;
std::vector<bool> used_args;

// The switch name of an argument, or null when it is no switch.
const char *switch_name(const char *arg)
{
  const char *name = nullptr;
  if (arg[0] == '-')
    name = arg[1] == '-' ? arg + 2 : arg + 1;
  else if (arg[0] == '/')
  {
    name = arg + 1;
    // Tells paths from switches: in /usr/lib the slash at 3 comes before the head ends at 7, while
    // in /out:/tmp the head ends at 3, before the slash.
    size_t head = strcspn(name, ":=");
    const char *slash = strchr(name, '/');
    if (slash && size_t(slash - name) < head)
      return nullptr;
  }
  return (name && *name) ? name : nullptr;
}
} // namespace

void set_cmdline_args(int argc, char **argv)
{
  if (arg_vector)
    return;
  arg_count = argc;
  arg_vector = argv;
  used_args.assign(size_t(argc > 0 ? argc : 0), false);
}

int get_cmdline_arg_count() { return arg_count; }
const char *get_cmdline_arg(int i) { return (i >= 0 && i < arg_count) ? arg_vector[i] : nullptr; }
bool is_cmdline_arg_used(int i) { return i >= 0 && i < arg_count && used_args[size_t(i)]; }

const char *get_cmdline_option_value(const char *name, int &cursor, const char *def)
{
  size_t len = strlen(name);
  for (int i = cursor < 0 ? 0 : cursor; i < arg_count; i++)
  {
    const char *sw = switch_name(arg_vector[i]);
    if (!sw || strncasecmp(sw, name, len) != 0)
      continue;
    // Keeps -foobar from matching the name foo.
    char next = sw[len];
    if (next != '\0' && next != ':' && next != '=')
      continue;
    used_args[size_t(i)] = true;
    if (next != '\0')
    {
      cursor = i + 1;
      return sw + len + 1;
    }
    cursor = i + 2;
    if (i + 1 < arg_count && !switch_name(arg_vector[i + 1]))
      return arg_vector[i + 1];
    return "";
  }
  cursor = arg_count;
  return def;
}

const char *get_cmdline_option_value(const char *name, const char *def)
{
  int cursor = 1;
  return get_cmdline_option_value(name, cursor, def);
}

// A bare switch yields an empty string, so null can only mean that it is absent.
bool has_cmdline_switch(const char *name) { return get_cmdline_option_value(name, nullptr) != nullptr; }
