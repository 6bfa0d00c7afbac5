#pragma once

#include "platform/text/text.h"

namespace platform::detail {

// The system's conversions of code page 936 that the portable decode and
// encode stand on (cp936.cpp). Each may throw MissingPiece where the system
// has none.

// The text of `bytes` as a whole; true only when it converts back to exactly
// the same bytes.
bool decodeWhole(BytesView bytes, Text &text);
// The one character that `bytes` (one byte or a pair) are in the code page,
// when it converts back to the same bytes; 0 otherwise.
char16_t characterOf(BytesView bytes);
// Appends the bytes of `run`, which holds no escape (possibly nothing); a
// character that the code page lacks, or a lone surrogate, becomes "?".
void encodeRun(TextView run, Bytes &out);

} // namespace platform::detail
