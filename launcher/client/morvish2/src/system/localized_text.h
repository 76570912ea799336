// Localization references in texts the launcher reads: "@loc:<key>@" stands
// for the key's text in the loaded localization table, or for the key itself
// when the table lacks it. One process-wide output text holds the result;
// main thread only.
#pragma once

#include <ioSys/kvl_memIo.h>

#include <memory>
#include <string>

// The text (up to its first zero byte; null reads as empty) with every
// reference replaced. An "@loc:" without a closing "@" and the rest after
// it are copied unchanged. The result is the output text, valid until the
// next call.
const std::string &load_localized_text(const char *text);

// The stream's bytes from its current position on, replaced as above: a
// stream over the output text, so its bytes change with the next call of
// either function. An empty stream, or one whose first byte is zero, gives
// an empty text.
std::unique_ptr<InPlaceMemLoadCB> load_localized_text_stream(IGenLoad &stream);
