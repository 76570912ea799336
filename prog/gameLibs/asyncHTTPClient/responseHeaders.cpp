// Response header lines to the sorted, case-blind (name, value) map.
#include "asyncHTTPClient.h"

#include <algorithm>
#include <strings.h>

namespace httprequests
{
namespace
{
// When one name is the start of the other, the shorter sorts first: "Accept" comes before
// "accept-ranges".
int compare_names(std::string_view a, std::string_view b)
{
  size_t n = std::min(a.size(), b.size());
  int c = n ? strncasecmp(a.data(), b.data(), n) : 0;
  if (c != 0)
    return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool name_less(const ResponseHeaders::Pair &p, std::string_view name) { return compare_names(p.first, name) < 0; }
} // namespace

void ResponseHeaders::parse(const std::string_view *lines, size_t count)
{
  // pairs is kept sorted by compare_names throughout, as the binary searches here and in find rely
  // on it. It holds views into the given lines, whose text must outlive it.
  pairs.clear();
  for (size_t i = 0; i < count; i++)
  {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    value = value.substr(0, value.find("\r\n"));
    // A value of nothing but spaces drops the line, and an earlier value of that name stays.
    size_t start = value.find_first_not_of(' ');
    if (start == std::string_view::npos)
      continue;
    value = value.substr(start);
    auto it = std::lower_bound(pairs.begin(), pairs.end(), name, name_less);
    // A repeated name keeps its place and takes the later value.
    if (it != pairs.end() && compare_names(it->first, name) == 0)
      it->second = value;
    else
      pairs.insert(it, Pair(name, value));
  }
}

const std::string_view *ResponseHeaders::find(std::string_view name) const
{
  auto it = std::lower_bound(pairs.begin(), pairs.end(), name, name_less);
  // The pointer leads into pairs, so the next parse makes it stale.
  return it != pairs.end() && compare_names(it->first, name) == 0 ? &it->second : nullptr;
}
} // namespace httprequests
