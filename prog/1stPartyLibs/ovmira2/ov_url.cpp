/*
 * Edits and slices URLs held in plain strings by searching for separators; no state is kept
 * between calls. The functions that deal with the host share host_span, which builds on
 * host_start, so they agree on where a host begins and ends. The editing functions change the
 * caller's string in place and return it, so calls can be chained; the reading ones leave it
 * untouched.
 */
#include "ov_url.h"

namespace
{
size_t host_start(const std::string &url)
{
  const size_t marker = url.find("://");
  return marker == std::string::npos ? 0 : marker + 3;
}

// [start, end) of the host; false for an empty URL.
bool host_span(const std::string &url, size_t &start, size_t &end)
{
  if (url.empty())
    return false;
  start = host_start(url);
  const size_t slash = url.find('/', start), colon = url.find(':', start);
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
    end = colon;
  else
    end = slash == std::string::npos ? url.size() : slash;
  return true;
}
} // namespace

std::string &ov_url_append_path(std::string &url, const std::string &piece)
{
  if (piece.empty())
    return url;
  // A slash goes in only when neither side brings one: "a" and "b" give "a/b". An empty url gets
  // none, so a relative piece stays relative.
  if (!url.empty() && url.back() != '/' && piece[0] != '/')
    url += '/';
  url += piece;
  return url;
}

std::string &ov_url_append_query(std::string &url, const std::string &parameter)
{
  if (parameter.empty())
    return url;
  // The first parameter is introduced by '?', later ones by '&'; a url already ending in either
  // gets no second separator.
  if (!url.empty() && url.back() != '?' && url.back() != '&')
    url += url.find('?') == std::string::npos ? '?' : '&';
  url += parameter;
  return url;
}

std::string &ov_url_replace_host(std::string &url, const std::string &host)
{
  size_t start, end;
  if (host_span(url, start, end))
    url.replace(start, end - start, host);
  return url;
}

std::string &ov_url_set_scheme(std::string &url, const std::string &scheme)
{
  std::string prefix = scheme;
  if (prefix.size() < 3 || prefix.compare(prefix.size() - 3, 3, "://") != 0)
    prefix += "://";
  const size_t marker = url.find("://");
  if (marker == std::string::npos)
    url.insert(0, prefix);
  else
    url.replace(0, marker + 3, prefix);
  return url;
}

std::string ov_url_join(const std::string &first, const std::string &second)
{
  std::string out = first;
  return ov_url_append_path(out, second);
}

std::string ov_url_host(const std::string &url)
{
  size_t start, end;
  return host_span(url, start, end) ? url.substr(start, end - start) : std::string();
}

std::string ov_url_scheme(const std::string &url)
{
  const size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

std::string ov_url_scheme_and_host(const std::string &url)
{
  size_t start, end;
  return host_span(url, start, end) ? url.substr(0, end) : std::string();
}

std::string ov_url_path(const std::string &url)
{
  if (url.empty())
    return std::string();
  const size_t slash = url.find('/', host_start(url));
  return slash == std::string::npos ? std::string() : url.substr(slash);
}

void ov_url_host_span(const std::string &url, int &start, int &end)
{
  size_t s, e;
  if (!host_span(url, s, e))
  {
    start = end = -1;
    return;
  }
  start = int(s);
  end = int(e);
}

std::string ov_url_encode(const std::string &text)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps bytes above 127 positive, so both digit indexes stay within 0 to 15;
  // '/' (0x2f) becomes "%2f".
  for (unsigned char c : text)
  {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
    {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}
