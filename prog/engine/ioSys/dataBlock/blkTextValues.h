// Readers of the value texts of the .blk text form.
//
// Every reader takes one NUL-terminated value token [s, e) (e points at the
// terminating NUL) and either fills its output and returns true, or leaves
// the output zeroed and returns false. Nothing here touches a DataBlock, so
// the parser, the loaders and tests share one definition of the syntax.
//
// Integers: optional '+' or '-'; then "0x" and hexadecimal digits (not after
// '-'), or decimal digits. A value that does not fit the width is refused
// rather than wrapped; hexadecimal texts are bit patterns of the width, so
// 0xFFFFFFFF is -1 as a 32-bit value.
// Reals: optional '+', then fast_float's general format with '.'; inf and
// nan are accepted, a finite text beyond the float range gives infinity.
// Tuples: components separated by ',' with spaces (0x20 only) around it;
// after the last component any text is ignored.
#pragma once

#include <generic/kvl_mathTypes.h>
#include <stdint.h>


namespace dblk
{
bool read_int_text(const char *s, const char *e, int32_t &out);
bool read_int64_text(const char *s, const char *e, int64_t &out);
bool read_real_text(const char *s, const char *e, float &out);
bool read_bool_text(const char *s, const char *e, bool &out);
// count is 2, 3 or 4 floats.
bool read_point_text(const char *s, const char *e, float *out, int count);
// count is 2, 3 or 4 signed 32-bit integers.
bool read_ipoint_text(const char *s, const char *e, int32_t *out, int count);
// "r, g, b" or "r, g, b, a", every component 0..255; alpha defaults to 255.
bool read_color_text(const char *s, const char *e, E3DCOLOR &out);
// "[[x, y, z] [x, y, z] [x, y, z] [x, y, z]]", four rows of three reals.
bool read_tm_text(const char *s, const char *e, TMatrix &out);

// Writes the text of a real that read_real_text reads back as the same
// value: the six-digit "%g" text when that is exact, otherwise the fewest
// digits (at most nine) that are. Returns the length; buf needs 32 bytes.
int write_real_text(float v, char *buf);
} // namespace dblk
