// The session's status codes and the tables that turn the services' answer
// words and the transfer's error codes into them. One code space serves the
// entry methods, the answers and the actions.
#pragma once

#include "ov_text.h"

#include <stdint.h>
#include <string>

enum : uint32_t
{
  OV_ST_OK = 0,
  OV_ST_BUSY = 1,          // an action of the kind runs already
  OV_ST_BAD_ARGS = 2,      // also the plain-text "WRONG"
  OV_ST_LOGIN_ERROR = 3,
  OV_ST_NEED_LOGIN = 4,
  OV_ST_NO_ITEM = 5,
  OV_ST_ALREADY = 6,
  OV_ST_NOT_FOUND = 7,     // also a missing local package description
  OV_ST_FORBIDDEN = 8,
  OV_ST_EXPIRED = 9,
  OV_ST_FROZEN = 11,
  OV_ST_BRUTEFORCE = 12,   // frozen for too many password attempts
  OV_ST_PSN_RESTRICTED = 16,
  OV_ST_TWO_STEP = 18,
  OV_ST_NO_PROXY = 20,     // the Tencent proxy library is absent
  OV_ST_PROXY_INIT = 21,
  OV_ST_TWO_STEP_ERROR = 22,
  OV_ST_TIMEOUT = 23,
  OV_ST_RETRY = 33,
  OV_ST_FAIL = 0xffff,
};

struct OvStatusWord
{
  const char *word;
  uint32_t code;
};

// The "status" words of JSON answers, matched whole and with case.
extern const OvStatusWord ov_json_status_words[26];
// The leading words of plain-text answers.
extern const OvStatusWord ov_plain_status_words[9];

// The code of a JSON answer's status text; 0xffff for a word no row holds.
uint32_t ov_json_status(const std::string &word);
// The first row whose word begins the body; `fallback` for an empty body or
// no match.
uint32_t ov_plain_status(const OvBytes &body, uint32_t fallback);
// libcurl's result code (as IHttpCallback::onError reports it) as a status.
uint32_t ov_curl_status(int code);

// The status as text for logs: the long form ("Wrong parameter") or the
// short one ("WRONG_PARAMETER"); "Unknown error code" / "CODE_UNKNOWN" for a
// status no row holds.
const char *ov_status_text(uint32_t status, bool short_form);
