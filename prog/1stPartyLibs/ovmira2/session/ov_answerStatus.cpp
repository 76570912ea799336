#include "ov_answerStatus.h"

#include <string.h>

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
    if (body.size() >= n && memcmp(body.data(), row.word, n) == 0)
      return row.code;
  }
  return fallback;
}

uint32_t ov_curl_status(int code)
{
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
