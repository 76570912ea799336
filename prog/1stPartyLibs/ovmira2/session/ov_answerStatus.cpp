/*
 * Maps the services' answer words and libcurl's result codes to the session's status codes, and
 * those codes to text for logs. Each lookup scans a small constant table from the top and takes
 * the first match, with a fixed or caller-given result when no row fits. The tables are never
 * written, so the functions share no changing state.
 */
#include "ov_answerStatus.h"

#include <string.h>

// Several words may share a code: ALREADY and LOGININUSE both give 6. The size is repeated in the
// header's declaration, so a new row means changing both.
const OvStatusWord ov_json_status_words[26] = {
  {"OK", 0},
  {"ERROR", 0xffff},
  {"LOGINERROR", 3},
  {"EXPIRED", 9},
  {"NOMONEY", 10},
  {"NOITEM", 5},
  {"FROZEN", 11},
  {"NOTOWNER", 13},
  {"ERASED", 14},
  {"PSNUNKNOWN", 15},
  {"PSN_RESTRICTED", 16},
  {"NOEULA", 17},
  {"2STEP", 18},
  {"BADPAYMENT", 19},
  {"2STEPERROR", 22},
  {"ALREADY", 6},
  {"PAYLIMIT", 28},
  {"NOTFOUND", 7},
  {"BADDOMAIN", 29},
  {"WRONGEMAIL", 30},
  {"LOGININUSE", 6},
  {"DOIINCOMPLETE", 31},
  {"NEED_2STEP", 32},
  {"RETRY", 33},
  {"UPDATE", 34},
  {"FORBIDDEN", 8},
};

// These words are compared as prefixes, so a new word that begins with an existing one, such as a
// longer form of "ERROR", must stand before it or it is never reached.
const OvStatusWord ov_plain_status_words[9] = {
  {"DONE", 0},
  {"ERROR", 0xffff},
  {"LOGINERROR", 3},
  {"WRONG", 2},
  {"EMPTY", 5},
  {"ALREADY", 6},
  {"FORBIDDEN", 8},
  {"FROZEN", 11},
  {"NOITEM", 5},
};

uint32_t ov_json_status(const std::string &word)
{
  for (const OvStatusWord &row : ov_json_status_words)
    if (word == row.word)
      return row.code;
  return OV_ST_FAIL;
}

uint32_t ov_plain_status(const OvBytes &body, uint32_t fallback)
{
  for (const OvStatusWord &row : ov_plain_status_words)
  {
    const size_t n = strlen(row.word);
    // The length test comes first so that memcmp does not read past a short body: "DONE 12" gives
    // 0, while "DON" matches nothing and yields the fallback.
    if (body.size() >= n && memcmp(body.data(), row.word, n) == 0)
      return row.code;
  }
  return fallback;
}

uint32_t ov_curl_status(int code)
{
  // Pairs of libcurl code and status: 28, libcurl's timeout, becomes 23, OV_ST_TIMEOUT. Success,
  // 0, has no row and would come out as OV_ST_FAIL, so only failed transfers belong here.
  static const struct
  {
    int curl;
    uint32_t status;
  } rows[] = {{60, 25}, {28, 23}, {35, 27}, {77, 26}, {6, 24}, {78, 5}};
  for (const auto &row : rows)
    if (row.curl == code)
      return row.status;
  return OV_ST_FAIL;
}

const char *ov_status_text(uint32_t status, bool short_form)
{
  // Rows need no numeric order, since the scan compares each status. The texts are string
  // literals, so callers may keep the pointer and must not free it.
  static const struct
  {
    uint32_t status;
    const char *longText, *shortText;
  } rows[] = {
    {0, "OK", "OK"},
    {65535, "Fail", "FAIL"},
    {1, "Busy", "BUSY"},
    {2, "Wrong parameter", "WRONG_PARAMETER"},
    {3, "Authentication failed", "WRONG_LOGIN"},
    {4, "Not logged in", "NOT_LOGGED_IN"},
    {5, "Empty", "EMPTY"},
    {6, "Operation is already done", "ALREADY"},
    {7, "Not found", "NOT_FOUND"},
    {8, "Forbidden", "FORBIDDEN"},
    {9, "Token expired", "EXPIRED"},
    {10, "Not enough money", "NO_MONEY"},
    {11, "Account is frozen", "FROZEN"},
    {12, "Account is frozen due to bruteforce", "FROZEN_BRUTEFORCE"},
    {13, "Not owner", "NOT_OWNER"},
    {14, "Profile erased", "PROFILE_DELETED"},
    {15, "Unknown PSN user", "PSN_UNKNOWN"},
    {16, "Disabled for PSN users", "PSN_RESTRICTED"},
    {17, "Must accept EULA first", "NO_EULA_ACCEPTED"},
    {18, "Two-step authentication code needed", "2STEP_AUTH"},
    {19, "Wrong payment method", "WRONG_PAYMENT"},
    {65534, "Unknown error", "UNKNOWN"},
    {20, "Tencent client DLL lost", "TENCENT_CLIENT_DLL_LOST"},
    {21, "Tencent client isn't running", "TENCENT_CLIENT_NOT_RUNNING"},
    {22, "Wrong 2-step verification code", "WRONG_2STEP_CODE"},
    {25, "Server CA cert check failed", "SSL_CACERT"},
    {23, "Operation timed out", "TIMEOUT"},
    {27, "SSL error", "SSL_ERROR"},
    {26, "CA cert file error", "SSL_CACERT_FILE"},
    {24, "Couldn't resolve host", "HOST_RESOLVE"},
    {28, "Purchase limit reached", "PAYMENT_LIMIT"},
    {29, "Prohibited domain", "BAD_DOMAIN"},
    {30, "Wrong e-mail", "WRONG_EMAIL"},
    {31, "Registration not complete, verify e-mail first", "DOI_INCOMPLETE"},
    {32, "Requires account with two-step authentication", "FORBIDDEN_NEED_2STEP"},
    {34, "Update required", "UPDATE"},
  };
  for (const auto &row : rows)
    if (row.status == status)
      return short_form ? row.shortText : row.longText;
  return short_form ? "CODE_UNKNOWN" : "Unknown error code";
}
