// Line-break marking of Chinese and Japanese text: a copy of a UTF-8 text
// with a separator code point (below U+10000) inserted wherever a line may
// break. TAB and ZERO WIDTH SPACE already in the text count as separators.
// The text is not validated: a lead byte takes its continuation bytes
// unchecked, and a sequence cut short by the end yields what was read.
#pragma once

#include <stdint.h>
#include <string>

std::string processHypenationsCN(const char *text, uint32_t separator);
std::string processHypenationsJP(const char *text, uint32_t separator);
