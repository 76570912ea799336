// Texture names with options: "base?options", where the options after the
// last '?' are letters, most with an argument, that set how the texture is
// sampled (addressing, filters, border colour, mip levels ...).
#pragma once

#include <stdint.h>
#include <string>

struct TexNameOptions
{
  // Option flags (default FLAG_T | FLAG_Z).
  static constexpr uint8_t FLAG_P = 1, FLAG_T = 2, FLAG_Z = 4, FLAG_X = 8, FLAG_D = 16, FLAG_R = 32, FLAG_I = 64;
  // Flags of the extra byte.
  static constexpr uint8_t EXTRA_LT = 0x10, EXTRA_GT = 0x20;

  uint8_t addrU = 0, addrV = 0, addrW = 0; // index in "wmcbo"
  uint32_t borderColor = 0;
  uint8_t filter = 0, mipFilter = 0;       // index in "dsbnpl"
  uint16_t bias = 0;                       // 'L', low 16 bits
  uint8_t mipKind = 1;                     // 'N': index in "imda"
  uint16_t mipCount = 1;
  uint8_t levels[3] = {0, 1, 2};           // 'Q', each at least the one before
  uint8_t flags = FLAG_T | FLAG_Z;
  uint8_t extra = 0;
  uint8_t uValue = 0;
  bool hasU = false;
  uint16_t vValue = 0;
  std::string sText;                       // 'S': the rest of the name

  // Fills `opt` from the options of `name` (defaults without a '?') and
  // returns its base name: copied into `out_base`, or into a string of the
  // calling thread (valid until its next call) when none is given. Null,
  // logged, when the options are invalid.
  static const char *decode(TexNameOptions &opt, const char *name, std::string *out_base = nullptr);
};
