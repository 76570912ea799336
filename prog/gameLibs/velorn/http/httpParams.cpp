// The request parameter table of httpRequest and httpFetch to the client's
// request description.
#include "httpModuleState.h"
#include <velorn/korvelHttp.h>

#include <asyncHTTPClient.h>
#include <rapidjson/rapidjson_velorn.h>
#include <sqstdio.h>
#include <sqstdaux.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdio.h>
#include <strings.h>

namespace bindvelorn
{
namespace
{
// Used when timeout_ms is missing or is not an integer.
constexpr SQInteger DEFAULT_TIMEOUT_MS = 10000;
// Scripts may not hold a request longer than this.
constexpr SQInteger MAX_TIMEOUT_MS = 20000;

// The value of `key` in the table at idx pushed, or false with nothing pushed.
bool get_slot(HSQUIRRELVM vm, SQInteger idx, const char *key)
{
  sq_pushstring(vm, key, -1);
  // The key now lies on top of the table, so a relative index moves down by one: -1 becomes -2.
  // Absolute indexes stay as they are.
  if (sq_get(vm, idx < 0 ? idx - 1 : idx) < 0)
    return false;
  return true;
}

// RFC 3986 unreserved characters stay, every other byte is %XX.
void append_form_escaped(std::string &out, const char *s, SQInteger len)
{
  static const char hex[] = "0123456789ABCDEF";
  for (SQInteger i = 0; i < len; i++)
  {
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 in the shift below. A
    // space (0x20) becomes %20 and the byte 0xE9 becomes %E9.
    unsigned char c = (unsigned char)s[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~')
      out += char(c);
    else
    {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// Appends the text of the value on top (popped) to out; false when it has none.
bool append_tostring(HSQUIRRELVM vm, std::string &out, bool escape)
{
  // sq_tostring pushes the text above the value, so success pops two slots and failure one. Either
  // way the caller's value is gone, which is why callers push a copy first.
  if (sq_tostring(vm, -1) < 0)
  {
    sq_poptop(vm);
    return false;
  }
  const SQChar *s = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(vm, -1, &s, &len);
  if (escape)
    append_form_escaped(out, s, len);
  else
    out.append(s, size_t(len));
  sq_pop(vm, 2);
  return true;
}

// The slots of the container at idx as "key=value" pairs joined by "&",
// names and values URL-encoded.
bool form_body(HSQUIRRELVM vm, SQInteger idx, std::string &out)
{
  // Walks the container with sq_next, keeping the iterator on top between turns. {a = 1, b = "x
  // y"} gives "a=1&b=x%20y", in whatever order the container yields its slots.
  sq_pushnull(vm);
  while (sq_next(vm, idx < 0 ? idx - 1 : idx) >= 0)
  {
    // After the first pair out holds at least "=", even for an empty key and value, so each later
    // pair gets its separator.
    if (!out.empty())
      out += '&';
    sq_push(vm, -2);
    if (!append_tostring(vm, out, true))
    {
      // append_tostring has popped its copy, which leaves the iterator, key and value to remove.
      sq_pop(vm, 3);
      sq_throwerror(vm, "Failed to convert data object key to string");
      return false;
    }
    out += '=';
    sq_push(vm, -1);
    if (!append_tostring(vm, out, true))
    {
      sq_pop(vm, 3);
      sq_throwerror(vm, "Failed to convert data object value to string");
      return false;
    }
    sq_pop(vm, 2);
  }
  sq_poptop(vm);
  return true;
}

bool is_container(SQObjectType t) { return t == OT_TABLE || t == OT_CLASS || t == OT_INSTANCE; }

void throw_type(HSQUIRRELVM vm, const char *what, SQObjectType t)
{
  sqstd_throwerrorf(vm, "Unsupported '%s' type %s (%#X), only string, table, class and instance are supported", what,
    sq_objtypestr(t), unsigned(t));
}

// Turns the "data" value on top of the stack into the request body. The bytes go into texts and
// params.data only points at them, so texts must outlive the request. It is a deque because adding
// at its end leaves earlier strings where they are.
bool read_data(HSQUIRRELVM vm, httprequests::AsyncRequestParams &params, std::deque<std::string> &texts, bool &binary)
{
  SQObjectType t = sq_gettype(vm, -1);
  SQUserPointer blob = nullptr;
  // Blobs are instances too, so this test has to come before is_container, or a blob would be
  // walked as form fields. The binary flag later selects the default content type.
  if (t == OT_INSTANCE && sqstd_getblob(vm, -1, &blob) >= 0)
  {
    texts.emplace_back((const char *)blob, size_t(sqstd_getblobsize(vm, -1)));
    binary = true;
  }
  else if (is_container(t))
  {
    std::string body;
    if (!form_body(vm, -1, body))
      return false;
    texts.push_back(std::move(body));
  }
  else if (t == OT_STRING)
  {
    const SQChar *s = nullptr;
    SQInteger len = 0;
    sq_getstringandsize(vm, -1, &s, &len);
    texts.emplace_back(s, size_t(len));
  }
  else if (t == OT_NULL)
    return true;
  else
  {
    throw_type(vm, "data", t);
    return false;
  }
  params.data = std::span<const char>(texts.back().data(), texts.back().size());
  return true;
}

// Like read_data, but tables, classes and instances are serialized to JSON. A string is taken as
// finished JSON text and sent unchanged, without being parsed here.
bool read_json(HSQUIRRELVM vm, httprequests::AsyncRequestParams &params, std::deque<std::string> &texts)
{
  SQObjectType t = sq_gettype(vm, -1);
  if (is_container(t))
  {
    rapidjson::Document doc;
    String err;
    Vbind::Object body = Vbind::Var<Vbind::Object>(vm, -1).value;
    // The converter's own message becomes the script error when a value cannot be converted.
    if (!velorn_json::velorn_to_rapidjson(body, doc, velorn_json::NoJsonForm::REFUSE, err))
    {
      sq_throwerror(vm, err.c_str());
      return false;
    }
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    doc.Accept(w);
    texts.emplace_back(buf.GetString(), buf.GetSize());
  }
  else if (t == OT_STRING)
  {
    const SQChar *s = nullptr;
    SQInteger len = 0;
    sq_getstringandsize(vm, -1, &s, &len);
    texts.emplace_back(s, size_t(len));
  }
  else if (t == OT_NULL)
    return true;
  else
  {
    throw_type(vm, "json", t);
    return false;
  }
  params.data = std::span<const char>(texts.back().data(), texts.back().size());
  return true;
}

// The header texts as (name, value) entries of texts; true when one of them
// names the content type.
bool read_headers(HSQUIRRELVM vm, std::vector<std::pair<size_t, size_t>> &entries, std::deque<std::string> &texts,
  bool &has_content_type)
{
  sq_pushnull(vm);
  while (sq_next(vm, -2) >= 0)
  {
    // sq_next leaves the name at -2 and the value at -1. The name has to be a string already,
    // while the value is converted to text below.
    if (sq_gettype(vm, -2) != OT_STRING)
    {
      sq_pop(vm, 3);
      sq_throwerror(vm, "Header name is not a string");
      return false;
    }
    const SQChar *name = nullptr;
    sq_getstring(vm, -2, &name);
    has_content_type |= strcasecmp(name, "Content-Type") == 0;
    texts.emplace_back(name);
    // Records indexes, not pointers. The name was just added and the value goes in next: with only
    // the URL in texts, the name lands at 1, the value at 2, and the entry is (1, 2).
    entries.emplace_back(texts.size() - 1, texts.size());
    std::string value;
    sq_push(vm, -1);
    append_tostring(vm, value, false);
    texts.push_back(std::move(value));
    sq_pop(vm, 2);
  }
  sq_poptop(vm);
  return true;
}
} // namespace

// Fills params from the script's table. On false an error has been thrown and the stack is back at
// its entry height. What params refers to lives in texts, so the caller keeps texts until the
// request is over.
bool parse_http_params(HSQUIRRELVM vm, SQInteger idx, httprequests::AsyncRequestParams &params,
  std::deque<std::string> &texts)
{
  SQInteger top = sq_gettop(vm);
  // Made absolute because the lookups below push onto the stack: with top at 3, -1 becomes 3.
  idx = idx < 0 ? top + idx + 1 : idx;
  // For failures where the reader has already thrown. It only restores the stack and leaves the
  // message alone.
  auto fail = [&] {
    sq_settop(vm, top);
    return false;
  };
  const SQChar *url = nullptr;
  SQInteger urlLen = 0;
  // The type is read only if the lookup pushed something. The comma expression fetches the text
  // and then tests its length, so an empty string counts as no url.
  if (!get_slot(vm, idx, "url") || sq_gettype(vm, -1) != OT_STRING ||
      (sq_getstringandsize(vm, -1, &url, &urlLen), urlLen == 0))
  {
    sq_settop(vm, top);
    sq_throwerror(vm, "No url provided");
    return false;
  }
  texts.emplace_back(url, size_t(urlLen));
  params.url = texts.back().c_str();
  sq_settop(vm, top);
  // The first URL is checked here, and the later hops by the redirect filter set next.
  if (check_http_url(vm, params.url) < 0)
    return false;
  params.redirectFilter = http_redirect_filter(vm);
  // Bodies are held in memory: a larger one (a packed answer that unpacks
  // without end) fails the request instead.
  params.maxDownloadSize = module_state().maxBodyBytes;

  params.reqType = httprequests::ReqType::POST;
  // A missing or non-string method leaves POST. Matching is case-sensitive, so "get" is refused
  // like any unknown method.
  if (get_slot(vm, idx, "method") && sq_gettype(vm, -1) == OT_STRING)
  {
    const SQChar *m = nullptr;
    sq_getstring(vm, -1, &m);
    if (strcmp(m, "GET") == 0)
      params.reqType = httprequests::ReqType::GET;
    else if (strcmp(m, "HEAD") == 0)
      params.reqType = httprequests::ReqType::HEAD;
    else if (strcmp(m, "POST") != 0)
    {
      sq_settop(vm, top);
      sq_throwerror(vm, "Only GET, POST and HEAD methods are supported");
      return false;
    }
  }
  sq_settop(vm, top);

  if (get_slot(vm, idx, "userAgent") && sq_gettype(vm, -1) == OT_STRING)
  {
    const SQChar *ua = nullptr;
    sq_getstring(vm, -1, &ua);
    texts.emplace_back(ua);
    params.userAgent = texts.back().c_str();
  }
  sq_settop(vm, top);

  SQInteger timeout = DEFAULT_TIMEOUT_MS;
  if (get_slot(vm, idx, "timeout_ms") && sq_gettype(vm, -1) == OT_INTEGER)
  {
    sq_getinteger(vm, -1, &timeout);
    // Clamped before the cast to int, so a huge script integer cannot wrap: -5 becomes 0 and 60000
    // becomes 20000.
    timeout = timeout < 0 ? 0 : timeout > MAX_TIMEOUT_MS ? MAX_TIMEOUT_MS : timeout;
  }
  params.reqTimeoutMs = int(timeout);
  sq_settop(vm, top);

  params.needResponseHeaders = true;
  // Null counts as not given and keeps the default of true. Other values go by their truth value.
  if (get_slot(vm, idx, "needResponseHeaders") && sq_gettype(vm, -1) != OT_NULL)
  {
    SQBool b = SQTrue;
    sq_tobool(vm, -1, &b);
    params.needResponseHeaders = b;
  }
  sq_settop(vm, top);

  // Both slots are probed before either is converted, so giving both fails without building a
  // body. A null slot counts as absent.
  bool hasData = get_slot(vm, idx, "data") && sq_gettype(vm, -1) != OT_NULL;
  sq_settop(vm, top);
  bool hasJson = get_slot(vm, idx, "json") && sq_gettype(vm, -1) != OT_NULL;
  sq_settop(vm, top);
  if (hasData && hasJson)
  {
    sq_throwerror(vm, "Only one of 'data' and 'json' arguments can be provided");
    return false;
  }
  bool binary = false;
  // The probe above dropped the value from the stack, so it is fetched again for read_data, which
  // expects it on top.
  if (hasData && (!get_slot(vm, idx, "data") || !read_data(vm, params, texts, binary)))
    return fail();
  sq_settop(vm, top);
  if (hasJson && (!get_slot(vm, idx, "json") || !read_json(vm, params, texts)))
    return fail();
  sq_settop(vm, top);

  bool hasContentType = false;
  std::vector<std::pair<size_t, size_t>> entries;
  if (get_slot(vm, idx, "headers") && sq_gettype(vm, -1) == OT_TABLE && !read_headers(vm, entries, texts, hasContentType))
    return fail();
  sq_settop(vm, top);
  // A content type is added only for JSON and blob bodies, and only if the script named none in
  // any letter case. String and form bodies get no default here.
  if (!hasContentType && (hasJson || binary))
  {
    texts.emplace_back("Content-Type");
    texts.emplace_back(hasJson ? "application/json" : "application/octet-stream");
    // Both texts are already in, hence -2 and -1: with the URL and the body before them they sit
    // at 2 and 3.
    entries.emplace_back(texts.size() - 2, texts.size() - 1);
  }
  params.headers.clear();
  for (const auto &[name, value] : entries)
    params.headers.emplace_back(texts[name].c_str(), texts[value].c_str());
  return true;
}
} // namespace bindvelorn
